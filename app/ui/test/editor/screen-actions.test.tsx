import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import { setLang } from "../../src/i18n";
import type { PreviewResult } from "../../src/render";
import { Toolbar } from "../../src/editor/Toolbar";
import { screenActions } from "../../src/editor/screen/screen-actions";
import type { ActionName, ScreenActions, ScreenHost } from "../../src/editor/screen/screen-actions";
import { useScreenKeys } from "../../src/editor/screen/screen-keys";
import { newScreenState, useScreenState } from "../../src/editor/screen/screen-store";
import { useToolbarProps } from "../../src/editor/screen/use-toolbar-props";
import { stackForPreset } from "../../src/editor/stack";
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
    endToolPicks: () => false,
    colorPicking: () => false,
    endColorPick: note("endColorPick"),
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
    act(() => void h.actions.dispatch("zoomStep", 1));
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
      ["page", { key: "=" }, "zoomStep"],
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

  it("Escape ends a pick on the photo first, and leaves focus mode only when none was on", () => {
    let picking = true;
    const h = harness({ endToolPicks: () => picking });
    h.actions.dispatch("toggleFocus");
    h.actions.dispatch("escape");
    assert.deepEqual([h.reached, h.store.get().view.focus], [["endColorPick"], true]);
    picking = false;
    h.actions.dispatch("escape");
    assert.deepEqual([h.reached, h.store.get().view.focus], [["endColorPick"], false]);
  });
});
