import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import { setLang } from "../../src/i18n";
import type { PreviewResult } from "../../src/render";
import { Toolbar } from "../../src/editor/Toolbar";
import { NO_PICKS } from "../../src/editor/screen/picks";
import type { Picks } from "../../src/editor/screen/picks";
import { actionsOfKey, screenActions } from "../../src/editor/screen/screen-actions";
import type { ActionName, ScreenActions, ScreenHost } from "../../src/editor/screen/screen-actions";
import { useScreenKeys } from "../../src/editor/screen/screen-keys";
import { INITIAL_VIEW, newScreenState, useScreenState } from "../../src/editor/screen/screen-store";
import type { ViewState } from "../../src/editor/screen/screen-store";
import { useToolbarProps } from "../../src/editor/screen/use-toolbar-props";
import { defaultStep, stackForPreset } from "../../src/editor/stack";
import { NO_HOST } from "./no-host";
import { FIRST_PRESET } from "../../src/editor/preset-flows";

// The screen's store and action table as the editing screen wires them: the keys and the toolbar
// run the table's actions, a test dispatches them itself. `ran` lists the actions the keys ran,
// `host` what reached beyond the store.
function harness(host: Partial<ScreenHost> = {}) {
  const reached: string[] = [];
  const note = (name: string) => () => {
    reached.push(name);
  };
  const actions = screenActions(newScreenState(), {
    liveChange: () => undefined,
    requestPreview: note("requestPreview"),
    open: note("open"),
    ...host,
  });
  const { store } = actions;
  const ran: ActionName[] = [];
  const keys: ScreenActions = {
    ...actions,
    key: (e) => {
      const name = actions.key(e);
      if (name) ran.push(name);
      return name;
    },
  };
  let renders = 0;
  function Screen() {
    renders += 1;
    const { view } = useScreenState(store);
    useScreenKeys(keys);
    const props = useToolbarProps({
      view,
      canUndo: store.canUndo(),
      canRedo: store.canRedo(),
      actions,
      setStatus: (status) => actions.dispatch("showStatus", status),
    });
    return <Toolbar {...props} />;
  }
  return { store, actions, ran, reached, Screen, renders: () => renders };
}

type Key = { key: string; ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean; altKey?: boolean };
const CTRL_Z: Key = { key: "z", ctrlKey: true };
const CTRL_SHIFT_Z: Key = { key: "Z", ctrlKey: true, shiftKey: true };
const CTRL_Y: Key = { key: "y", ctrlKey: true };

// Presses a key on `target` as the window's key handler sees it (outside React's own events);
// true when the screen took it from the browser.
function press(key: Key, target: HTMLElement = document.body): boolean {
  const event = new window.KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(event);
  });
  return event.defaultPrevented;
}

const button = (root: HTMLElement, title: string) => {
  const found = root.querySelector<HTMLElement>(`[role="button"][title="${title}"]`);
  assert.ok(found, `the toolbar's "${title}" button`);
  return found;
};

const off = (el: HTMLElement) => el.getAttribute("aria-disabled") === "true";

// Where the key is pressed: the page itself, or a field of it.
const TARGETS: Record<string, () => HTMLElement> = {
  page: () => document.body,
  "text field": () => Object.assign(document.createElement("input"), { type: "text" }),
  "search field": () => Object.assign(document.createElement("input"), { type: "search" }),
  "text area": () => document.createElement("textarea"),
  list: () => document.createElement("select"),
  slider: () => Object.assign(document.createElement("input"), { type: "range" }),
  "check box": () => Object.assign(document.createElement("input"), { type: "checkbox" }),
};

beforeEach(() => setLang("en"));

describe("editing screen actions", () => {
  it("run the same from a key, a toolbar button and a dispatch, and only while enabled", async (t) => {
    const h = harness();
    const { root, unmount } = await mount(<h.Screen />);
    t.after(unmount);
    const view = () => h.store.get().view;

    assert.equal(press({ key: "1" }), true);
    assert.deepEqual([view().zoom, view().fill], [100, false]);
    act(() => Simulate.click(button(root, "Fill view")));
    assert.deepEqual([view().zoom, view().fill], [null, true], "the toolbar's Fill ends the zoom");
    act(() => void h.actions.dispatch("fitPercent", 40));
    act(() => void h.actions.dispatch("zoomIn"));
    assert.deepEqual([view().zoom, view().fill], [50, false], "a zoom step goes on from the fit percent");
    assert.equal(press({ key: "-" }), true);
    assert.equal(view().zoom, 25);
    act(() => Simulate.click(button(root, "Actual pixels (1)")));
    assert.equal(view().zoom, 100);
    assert.equal(press({ key: "0" }), true);
    assert.deepEqual([view().zoom, view().fill], [null, false]);
    act(() => Simulate.click(button(root, "Hide side panels (F)")));
    assert.equal(view().focus, true);
    assert.equal(press({ key: "F", shiftKey: true }), true);
    assert.equal(view().focus, false, "the key and the button toggle the same focus mode");

    // Side by side: the zoom keys are left to the browser, the toolbar's zoom is off, a dispatch
    // is refused; fit still works.
    press({ key: "c" });
    press({ key: "c" });
    assert.equal(view().compare, "side");
    assert.equal(press({ key: "1" }), false);
    assert.equal(press({ key: "+" }), false);
    assert.equal(off(button(root, "Actual pixels (1)")), true);
    assert.equal(h.actions.dispatch("zoom", 200), false);
    assert.equal(h.actions.enabled("fill"), false);
    assert.equal(view().zoom, null);
    press({ key: "c" });
    assert.equal(view().compare, "single", "compare goes round");

    // The toolbar's Open reaches the window; Batch opens its dialog.
    act(() => Simulate.click(button(root, "Open a photo (Ctrl+O) — or drop one on the window")));
    assert.deepEqual(h.reached, ["open"]);
    act(() => Simulate.click(button(root, "Batch: one look for many photos, saved to a folder")));
    assert.equal(h.store.get().batchOpen, true);
  });

  it("take keys from the page and its controls, once per press, and leave text fields their own keys", async (t) => {
    const h = harness();
    const { unmount } = await mount(<h.Screen />);
    t.after(unmount);
    // [where, key, the action it runs]: a key that runs one is taken from the browser too.
    const cases: Array<[string, Key, ActionName | null]> = [
      ["page", CTRL_Z, "undo"],
      ["page", { key: "z", metaKey: true }, "undo"],
      ["page", { key: "Z", ctrlKey: true }, "undo"],
      ["page", CTRL_SHIFT_Z, "redo"],
      ["page", CTRL_Y, "redo"],
      ["page", { key: "y", metaKey: true }, "redo"],
      ["page", { key: "z", ctrlKey: true, altKey: true }, null],
      ["page", { key: "z" }, null],
      ["page", { key: "x", ctrlKey: true }, null],
      ["slider", CTRL_Z, "undo"],
      ["check box", CTRL_SHIFT_Z, "redo"],
      ["text field", CTRL_Z, null],
      ["text field", CTRL_SHIFT_Z, null],
      ["text field", CTRL_Y, null],
      ["search field", CTRL_Z, null],
      ["text area", CTRL_Z, null],
      ["text area", CTRL_Y, null],
      ["list", CTRL_Z, null],
      // The view's keys follow the same rule: typed letters stay in the field.
      ["page", { key: "f" }, "toggleFocus"],
      ["page", { key: "f", ctrlKey: true }, null],
      ["text field", { key: "f" }, null],
      ["slider", { key: "b" }, "toggleBypass"],
      ["page", { key: "h" }, "toggleGuides"],
      ["page", { key: "Escape" }, "escape"],
      ["page", { key: "=" }, "zoomIn"],
      ["page", { key: "_", shiftKey: true }, "zoomOut"],
    ];
    for (const [where, key, action] of cases) {
      const target = TARGETS[where]();
      if (target !== document.body) document.body.appendChild(target);
      h.ran.length = 0;
      const taken = press(key, target);
      if (target !== document.body) target.remove();
      const what = `${JSON.stringify(key)} on the ${where}`;
      assert.deepEqual(h.ran, action ? [action] : [], what);
      assert.equal(taken, action !== null, `${what}: taken from the browser`);
    }
    unmount();
    h.ran.length = 0;
    press(CTRL_Z);
    assert.deepEqual(h.ran, [], "no key acts once the screen is gone");
  });

  it("undo and redo a preset replace as one step from the keys, the toolbar and a dispatch; another photo starts afresh", async (t) => {
    const h = harness();
    const { root, unmount } = await mount(<h.Screen />);
    t.after(unmount);
    const first = h.store.get();
    const undo = () => button(root, "Undo (Ctrl+Z)");
    const redo = () => button(root, "Redo (Ctrl+Shift+Z)");
    assert.deepEqual([off(undo()), off(redo())], [true, true]);

    // A replace sets the stack and then the preset: one undo step, shown in one screen update.
    const replaced = stackForPreset(FIRST_PRESET).slice(0, 1);
    const before = h.renders();
    act(() => {
      h.actions.dispatch("editSteps", () => replaced);
      h.actions.dispatch("activePreset", "spotlight");
    });
    assert.equal(h.renders() - before, 1);
    assert.deepEqual([off(undo()), off(redo())], [false, true]);

    // Undo as the window's key handler runs it, outside React's own events.
    press(CTRL_Z);
    assert.deepEqual(
      [h.store.get().steps, h.store.get().activePresetId],
      [first.steps, first.activePresetId],
    );
    assert.deepEqual([off(undo()), off(redo())], [true, false]);
    act(() => Simulate.click(redo()));
    assert.deepEqual([h.store.get().steps, h.store.get().activePresetId], [replaced, "spotlight"]);
    assert.deepEqual([off(undo()), off(redo())], [false, true]);
    // Live preview renders what undo brings back by itself; without it, the undo asks for a render.
    assert.deepEqual(h.reached, []);
    act(() => void h.actions.dispatch("toggleLive"));
    act(() => void h.actions.dispatch("undo"));
    assert.equal(h.store.get().steps, first.steps);
    assert.deepEqual(h.reached, ["requestPreview"]);

    act(() => void h.actions.dispatch("redo"));
    act(
      () =>
        void h.actions.dispatch("previewShown", {
          result: { documentId: 2 } as PreviewResult,
          fresh: true,
          ms: 1,
        }),
    );
    assert.deepEqual([off(undo()), off(redo())], [true, true], "another photo starts a new history");
    assert.equal(h.store.get().steps, replaced);
  });

  it("change the stack as the cards and the filter menu ask, each change one undo step apart", () => {
    const h = harness();
    const steps = () => h.store.get().steps;
    const initial = steps();
    const before = initial.length;
    h.actions.dispatch("addFilter", "core.structure");
    const added = steps()[steps().length - 1];
    assert.deepEqual(
      [steps().length, added.effectId, h.store.get().selected, h.store.get().recentFilters[0]],
      [before + 1, "core.structure", added.id, "core.structure"],
    );
    assert.equal(h.store.get().status.text, "Added {name} to the stack");
    h.actions.dispatch("selectStep", null);
    h.actions.dispatch("stepParams", { id: added.id, values: { amount: 7 } });
    assert.deepEqual([steps().at(-1)!.parameters.amount, h.store.get().selected], [7, added.id]);
    h.actions.dispatch("toggleStep", added.id);
    h.actions.dispatch("stepOpacity", { id: added.id, opacity: 0.5 });
    assert.deepEqual([steps().at(-1)!.enabled, steps().at(-1)!.opacity], [false, 0.5]);
    h.actions.dispatch("moveStep", { id: added.id, by: -1 });
    assert.equal(steps()[before - 1].id, added.id);
    h.actions.dispatch("removeStep", added.id);
    assert.equal(steps().length, before);
    // Quick successive changes are one step: one undo brings back the stack before the filter.
    h.actions.dispatch("undo");
    assert.equal(steps(), initial);
    assert.equal(h.store.canUndo(), false);
  });

  it("are the only way to change the screen's store", () => {
    const h = harness();
    const writers = ["set", "setView", "undo", "redo"].filter((name) => name in h.store);
    assert.deepEqual(writers, [], "the store the screen holds can only be read");
    const heard: string[] = [];
    h.store.subscribe(() => heard.push(h.store.get().status.text));
    h.actions.dispatch("showStatus", { text: "Saved", tone: "ok" });
    assert.deepEqual(heard, ["Saved"]);
  });

  it("Escape ends every pick on the photo at once, and leaves focus mode only when none was on", () => {
    // The picks on when Escape is pressed: each alone, and the colour pick beside a card's pick.
    const cases: Array<Array<[ActionName, unknown]>> = [
      [["togglePick", { mode: "color", id: "basic" }]],
      [["togglePick", { mode: "spots", id: "dust" }]],
      [["pointPick", { id: "mask", kind: "minus" }]],
      [["togglePick", { mode: "push", id: "body" }]],
      [
        ["togglePick", { mode: "spots", id: "dust" }],
        ["togglePick", { mode: "color", id: "basic" }],
      ],
      [
        ["togglePick", { mode: "zone", id: "zones" }],
        ["togglePick", { mode: "area", id: "skin" }],
      ],
      [
        ["togglePick", { mode: "color", id: "basic" }],
        ["togglePick", { mode: "push", id: "body" }],
        ["togglePick", { mode: "area", id: "skin" }],
      ],
    ];
    for (const picks of cases) {
      const h = harness();
      const dispatch = h.actions.dispatch as (name: ActionName, arg?: unknown) => boolean;
      h.actions.dispatch("toggleFocus");
      for (const [name, arg] of picks) dispatch(name, arg);
      const on = Object.entries(h.store.get().picks).filter(([, v]) => v !== null);
      assert.equal(on.length, picks.length, `${JSON.stringify(picks)} are all on`);
      // The key as the screen's key handler passes it on.
      h.actions.key(new window.KeyboardEvent("keydown", { key: "Escape" }));
      assert.deepEqual(h.store.get().picks, NO_PICKS, `Escape ends ${on.map(([k]) => k).join(" and ")}`);
      assert.equal(h.store.get().view.focus, true, "focus mode stays while a pick ends");
      h.actions.key(new window.KeyboardEvent("keydown", { key: "Escape" }));
      assert.equal(h.store.get().view.focus, false);
    }
  });

  it("keep to each tool's rule which other picks its button ends", () => {
    // [the picks on before, the button pressed, the picks on after].
    type On = Partial<Record<keyof Picks, string>>;
    const all: On = { point: "m", area: "a", push: "p", spots: "s", zone: "z", color: "c" };
    const cases: Array<[On, [ActionName, unknown], On]> = [
      [all, ["togglePick", { mode: "color", id: "b" }], { spots: "s", zone: "z", color: "b" }],
      [all, ["togglePick", { mode: "color", id: "c" }], { spots: "s", zone: "z" }],
      [all, ["togglePick", { mode: "spots", id: "d" }], { zone: "z", spots: "d" }],
      [all, ["togglePick", { mode: "zone", id: "l" }], { zone: "l" }],
      [all, ["togglePick", { mode: "push", id: "p" }], { area: "a", spots: "s", zone: "z", color: "c" }],
      [all, ["togglePick", { mode: "area", id: "k" }], { ...all, area: "k" }],
      [all, ["pointPick", { id: "n", kind: "plus" }], { point: "n", color: "c" }],
      [all, ["pointPick", { id: "n", kind: null }], all],
      [all, ["pointPick", { id: "m", kind: null }], { ...all, point: undefined }],
      [all, ["endPicks", undefined], {}],
    ];
    const steps = ["m", "a", "p", "s", "z", "c", "b", "d", "l", "k", "n"].map((id) => ({
      ...defaultStep("filter.dust-removal"),
      id,
    }));
    const picksOf = (on: On): Picks => ({
      ...NO_PICKS,
      ...Object.fromEntries(Object.entries(on).filter(([, v]) => v !== undefined)),
      point: on.point ? { id: on.point, minus: false } : null,
    });
    for (const [before, [name, arg], after] of cases) {
      const { store, dispatch } = screenActions(
        { ...newScreenState(), steps, picks: picksOf(before) },
        NO_HOST,
      );
      (dispatch as (name: ActionName, arg?: unknown) => boolean)(name, arg);
      assert.deepEqual(store.get().picks, picksOf(after), `${name} ${JSON.stringify(arg)}`);
    }
  });

  it("end the picks of a step that goes or is switched off", () => {
    const [dust, zones, mask] = ["filter.dust-removal", "filter.light-zones", "filter.center-focus"].map(
      defaultStep,
    );
    const on: Picks = { ...NO_PICKS, spots: dust.id, zone: zones.id, point: { id: mask.id, minus: false } };
    const { store, dispatch } = screenActions(
      { ...newScreenState(), steps: [dust, zones, mask], picks: on },
      NO_HOST,
    );
    dispatch("toggleStep", zones.id);
    assert.deepEqual(store.get().picks, { ...on, zone: null }, "zone adding ends with its step switched off");
    dispatch("removeStep", mask.id);
    dispatch("removeStep", dust.id);
    assert.deepEqual(store.get().picks, NO_PICKS);
  });

  it("give each zoom button the enabled state of its action, so that its key keeps to the same limits", async (t) => {
    const h = harness();
    const { root, unmount } = await mount(<h.Screen />);
    t.after(unmount);
    const view = () => h.store.get().view;
    // [what, the view, [the key, its action], the button, the zoom after the key (or unchanged)].
    const ZOOM_OUT = "Zoom out 25% (−)";
    const ZOOM_IN = "Zoom in 25% (+)";
    const cases: Array<[string, Partial<ViewState>, Key, string, number | null, boolean]> = [
      ["a fit of 13 %", { fitPercent: 13 }, { key: "-" }, ZOOM_OUT, null, false],
      ["a fit of 13 %", { fitPercent: 13 }, { key: "_", shiftKey: true }, ZOOM_OUT, null, false],
      ["a fit of 13 %", { fitPercent: 13 }, { key: "+", shiftKey: true }, ZOOM_IN, 25, true],
      ["fill at a fit of 13 %", { fitPercent: 13, fill: true }, { key: "-" }, ZOOM_OUT, null, false],
      ["a fit of 40 %", { fitPercent: 40 }, { key: "-" }, ZOOM_OUT, 25, true],
      ["25 %", { zoom: 25 }, { key: "-" }, ZOOM_OUT, 25, false],
      ["400 %", { zoom: 400 }, { key: "=" }, ZOOM_IN, 400, false],
      ["400 %", { zoom: 400 }, { key: "-" }, ZOOM_OUT, 375, true],
      ["side by side", { compare: "side", zoom: 100 }, { key: "+" }, ZOOM_IN, 100, false],
      ["side by side", { compare: "side", zoom: 100 }, { key: "-" }, ZOOM_OUT, 100, false],
      ["side by side", { compare: "side" }, { key: "1" }, "Actual pixels (1)", null, false],
      ["side by side", { compare: "side" }, { key: "2" }, "200% (2)", null, false],
      ["a fit of 13 %", { fitPercent: 13 }, { key: "2" }, "200% (2)", 200, true],
    ];
    for (const [what, at, key, title, zoomAfter, enabled] of cases) {
      const start: ViewState = { ...INITIAL_VIEW, ...at };
      act(() => {
        h.actions.dispatch("compare", "single");
        h.actions.dispatch("fitPercent", start.fitPercent);
        if (start.fill) h.actions.dispatch("fill");
        else if (start.zoom === null) h.actions.dispatch("fit");
        else h.actions.dispatch("zoom", start.zoom);
        h.actions.dispatch("compare", start.compare);
      });
      assert.deepEqual([view().zoom, view().fill], [start.zoom, start.fill], what);
      const label = `${what}: ${JSON.stringify(key)}`;
      assert.equal(
        off(button(root, title)),
        !enabled,
        `${label}: the button is ${enabled ? "enabled" : "disabled"}`,
      );
      assert.equal(press(key), enabled, `${label}: the key runs exactly when the button is enabled`);
      assert.equal(view().zoom, zoomAfter ?? start.zoom, label);
    }
    const fill = button(root, "Fill view");
    act(() => void h.actions.dispatch("compare", "side"));
    assert.deepEqual([off(fill), h.actions.enabled("fill")], [true, false], "Fill in side by side");
    act(() => void h.actions.dispatch("compare", "single"));
    assert.deepEqual([off(fill), h.actions.enabled("fill")], [false, true]);
  });

  it("match every key to one action at most", () => {
    const named = ["Escape", "Enter", "Tab", "Backspace", "Delete", "Home", "End", "PageUp", "PageDown", " "];
    const arrows = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"];
    const printable = Array.from({ length: 0x7f - 0x21 }, (_, i) => String.fromCharCode(0x21 + i));
    const keys = [
      ...named,
      ...arrows,
      ...printable,
      "−",
      ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
    ];
    const shared: string[] = [];
    for (const key of keys)
      for (let m = 0; m < 16; m++) {
        const mods = { ctrlKey: !!(m & 1), metaKey: !!(m & 2), altKey: !!(m & 4), shiftKey: !!(m & 8) };
        const names = actionsOfKey(new window.KeyboardEvent("keydown", { key, ...mods }));
        if (names.length > 1) shared.push(`${JSON.stringify({ key, ...mods })}: ${names.join(", ")}`);
      }
    assert.deepEqual(shared, []);
  });
});
