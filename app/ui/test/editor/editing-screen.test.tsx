import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { until } from "./screen-window";
import React from "react";
import { deferred, fakeShell, memoryStorage } from "../fake-shell";
import { act, mount, Simulate } from "../react";
import { freshRenders, rawReply } from "../render/canvas";
import { openImage } from "../../src/bridge";
import { setLang } from "../../src/i18n";
import { App } from "../../src/editor/App";
import type { WindowGuard } from "../../src/start/entry";
import { AREA_EVENT } from "../../src/tools/restore-text";
import { MIN_PREVIEW_WIDTH } from "../../src/editor/view-math";

// The editing screen itself, as the page start mounts it, over a fake shell: the tests press keys
// on the window and click its controls, and read the screen they draw.

// What a test adds to the screen: the back end's answers it gives itself (undefined leaves a call
// to the fake below), the window's guard, and the close and open handlers.
interface ScreenOptions {
  answer?: (name: string, args: Record<string, unknown>) => unknown;
  windowGuard?: WindowGuard;
  onClose?: () => void;
  onOpen?: (path?: string) => void;
}

// The screen, with a photo of `width` × `height` open when a size is given.
async function openScreen(photo?: { width: number; height: number }, options: ScreenOptions = {}) {
  const shell = fakeShell((name, args) => {
    const given = options.answer?.(name, args);
    if (given !== undefined) return given;
    if (name === "open_image")
      return {
        id: 1,
        name: "big.jpg",
        path: "/p/big.jpg",
        returnTo: null,
        filter: false,
        startPreset: null,
        colorNote: null,
        ...photo,
      };
    if (name === "native_effects") return ["core.basic", "core.structure", "filter.center-focus"];
    if (name === "render_native" || name === "preview_pixels") {
      const w = Math.round(Number(args.width) / 10);
      return rawReply(w, Math.round((w * (photo?.height ?? 2)) / (photo?.width ?? 3)));
    }
    return null;
  });
  if (photo) await openImage("/p/big.jpg");
  const screen = await mount(
    <App
      mode="desktop"
      onOpen={options.onOpen ?? (() => undefined)}
      onClose={options.onClose ?? (() => undefined)}
      onCloseAtOnce={() => undefined}
      windowGuard={options.windowGuard ?? {}}
      statusExtras={[]}
    />,
  );
  unmountScreen = screen.unmount;
  const { root } = screen;
  if (photo)
    await until("the photo's preview is on the stage", () => root.querySelector(".preview-frame") !== null);
  return { root, shell };
}

let unmountScreen: (() => void) | null = null;
beforeEach(() => {
  memoryStorage();
  freshRenders();
  setLang("en");
});
afterEach(() => {
  unmountScreen?.();
  unmountScreen = null;
});

// A key pressed on the page, as the window's key handler sees it.
function press(key: string) {
  act(() => {
    document.body.dispatchEvent(
      new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
    );
  });
}

const byTitle = (within: ParentNode, title: string) => {
  const found = within.querySelector<HTMLElement>(`[role="button"][title="${title}"]`);
  assert.ok(found, `the "${title}" button`);
  return found;
};
const off = (el: HTMLElement) => el.getAttribute("aria-disabled") === "true";
const click = (el: HTMLElement) => act(() => Simulate.click(el));

const card = (root: HTMLElement, effect: string) => {
  const found = root.querySelector<HTMLElement>(`.filter-card[data-effect="${effect}"]`);
  assert.ok(found, `the ${effect} card`);
  return found;
};

function slider(root: HTMLElement, effect: string, label: string) {
  const found = [...card(root, effect).querySelectorAll<HTMLElement>(".slider")].find(
    (s) => s.querySelector(".slider-label")?.textContent === label,
  );
  assert.ok(found, `the ${label} slider`);
  return found;
}
const sliderValue = (root: HTMLElement, effect: string, label: string) =>
  Number(slider(root, effect, label).querySelector(".slider-track")!.getAttribute("aria-valuenow"));

// Types a value into a slider's field and commits it with Enter.
function typeValue(root: HTMLElement, effect: string, label: string, text: string) {
  click(slider(root, effect, label).querySelector<HTMLElement>(".slider-value")!);
  const field = slider(root, effect, label).querySelector<HTMLInputElement>(".slider-input")!;
  act(() => Simulate.change(field, { target: { value: text } as unknown as EventTarget }));
  act(() => Simulate.keyDown(field, { key: "Enter" }));
}

const RESET = "Back to the values this filter started with";

describe("the editing screen, key to store to screen", () => {
  it("keeps a card's first-seen values through hiding the side panels, from F, F or the edge button", async () => {
    const { root } = await openScreen();
    const hideTwice: Array<[string, () => void]> = [
      ["F, F", () => ["f", "F"].forEach(press)],
      [
        "Hide filters, Show filters",
        () => {
          click(byTitle(root, "Hide filters"));
          assert.equal(root.querySelector(".filter-card"), null, "the filter panel is hidden");
          click(byTitle(root, "Show filters"));
        },
      ],
    ];
    for (const [how, hideAndShow] of hideTwice) {
      typeValue(root, "core.basic", "Exposure", "-1");
      assert.equal(sliderValue(root, "core.basic", "Exposure"), -1);
      hideAndShow();
      const reset = byTitle(card(root, "core.basic"), RESET);
      assert.equal(off(reset), false, `${how}: the edited card can still be reset`);
      click(reset);
      assert.equal(
        sliderValue(root, "core.basic", "Exposure"),
        0,
        `${how}: the reset brings Exposure back to 0`,
      );
      assert.equal(off(byTitle(card(root, "core.basic"), RESET)), true);
    }
  });

  it("keeps a collapsed card collapsed through F, F, and draws the guide of a card shown open", async () => {
    const { root } = await openScreen({ width: 3000, height: 2000 });
    const ring = () => root.querySelector('.preview-frame [data-handle="center"]');
    click(byTitle(root, "Add a filter"));
    click(root.querySelector<HTMLElement>('.add-item[data-effect="filter.center-focus"]')!);
    await until("the added centre focus shows its guide", () => ring() !== null);
    const focusCard = () => card(root, "filter.center-focus");

    click(byTitle(focusCard(), "Collapse"));
    assert.equal(ring(), null, "a collapsed card's guide is not drawn");
    press("f");
    press("f");
    assert.equal(focusCard().querySelector(".filter-body"), null, "the card is still collapsed");
    assert.equal(ring(), null);
    click(byTitle(focusCard(), "Expand"));
    assert.ok(focusCard().querySelector(".filter-body"));
    assert.ok(ring(), "the card shown open has its guide drawn");
  });

  it("keeps the zoom keys to their buttons' limits: nothing below a fit under 25 %, nothing above 400 %", async () => {
    // A 6000 pixels wide photo in an 860 pixels wide stage fits at 14 %.
    const { root } = await openScreen({ width: 6000, height: 4000 });
    const shown = () => root.querySelector(".zoom-value")!.textContent;
    const zoomOut = () => byTitle(root, "Zoom out 25% (−)");
    const zoomIn = () => byTitle(root, "Zoom in 25% (+)");
    await until("the stage reports its fit", () => shown() === "14%");
    assert.deepEqual([off(zoomOut()), off(zoomIn())], [true, false]);
    for (const key of ["-", "_"]) {
      press(key);
      assert.equal(shown(), "14%", `"${key}" at a fit under 25 % does nothing`);
    }
    press("+");
    assert.equal(shown(), "25%");
    assert.equal(off(zoomOut()), true, "disabled at 25 %");
    press("-");
    assert.equal(shown(), "25%");

    press("2");
    for (let i = 0; i < 8; i++) press("=");
    assert.equal(shown(), "400%");
    assert.deepEqual([off(zoomOut()), off(zoomIn())], [false, true]);
    press("+");
    assert.equal(shown(), "400%");
    press("-");
    assert.equal(shown(), "375%");
  });
});

interface Key {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  // Where the key lands (the focused control); the page's body when none is named.
  on?: (root: HTMLElement) => HTMLElement;
  // Whether the page takes it from the browser: a key on the saving card is the card's own.
  taken?: boolean;
}
const keyName = (k: Key) => [k.ctrl && "Ctrl", k.shift && "Shift", k.key].filter(Boolean).join("+");

// Presses a key on its target; true when the page took it from the browser.
function pressKey(root: HTMLElement, k: Key): boolean {
  const event = new window.KeyboardEvent("keydown", {
    key: k.key,
    ctrlKey: k.ctrl === true,
    shiftKey: k.shift === true,
    bubbles: true,
    cancelable: true,
  });
  act(() => {
    (k.on?.(root) ?? document.body).dispatchEvent(event);
  });
  return event.defaultPrevented;
}

const exposureTrack = (root: HTMLElement) =>
  slider(root, "core.basic", "Exposure").querySelector<HTMLElement>(".slider-track")!;
const mainButton = (root: HTMLElement) => root.querySelector<HTMLElement>(".adjust-footer .btn-save")!;
const savingCard = (root: HTMLElement) => root.querySelector<HTMLElement>(".save-card");

// What the keys could change: the edit, its history, the view.
const screenShown = (root: HTMLElement) =>
  JSON.stringify({
    exposure: sliderValue(root, "core.basic", "Exposure"),
    cards: [...root.querySelectorAll(".filter-card")].map((c) => c.getAttribute("data-effect")),
    undo: off(byTitle(root, "Undo (Ctrl+Z)")),
    redo: off(byTitle(root, "Redo (Ctrl+Shift+Z)")),
    bypass: byTitle(root, "Bypass all filters (B)").classList.contains("is-active"),
    compare: root.querySelector(".seg-btn.is-active[data-compare]")?.getAttribute("data-compare"),
    zoom: root.querySelector(".zoom-value")?.textContent,
  });

describe("the editing screen while a save runs", () => {
  it("takes no key behind the saving card: the screen's keys, a focused slider, a focused card's reset, Tab", async () => {
    let dialog = deferred<string | null>();
    const { root } = await openScreen(
      { width: 3000, height: 2000 },
      { answer: (name) => (name === "dialog.save" ? dialog.promise : undefined) },
    );
    const cases: Array<{ edit: string; before: () => void; keys: Key[] }> = [
      {
        edit: "a changed Exposure",
        before: () => typeValue(root, "core.basic", "Exposure", "-1"),
        keys: [
          { key: "z", ctrl: true },
          { key: "b" },
          { key: "f" },
          { key: "c" },
          { key: "1" },
          { key: "ArrowRight", on: exposureTrack },
          { key: "Enter", on: (r) => byTitle(card(r, "core.basic"), RESET) },
          { key: "Tab", shift: true },
          { key: "z", ctrl: true, on: (r) => savingCard(r)!, taken: false },
        ],
      },
      {
        edit: "the change undone",
        before: () => pressKey(root, { key: "z", ctrl: true }),
        keys: [
          { key: "z", ctrl: true, shift: true },
          { key: "y", ctrl: true },
        ],
      },
    ];
    for (const { edit, before, keys } of cases) {
      before();
      await until(`${edit}: the main button can be pressed`, () => !off(mainButton(root)));
      act(() => exposureTrack(root).focus());
      click(mainButton(root));
      await until(`${edit}: the saving card is up`, () => savingCard(root) !== null);
      assert.notEqual(document.activeElement, exposureTrack(root), `${edit}: the focus left the screen`);
      const parts = [...root.querySelector(".app-shell")!.children];
      assert.deepEqual(
        parts.filter((p) => !p.hasAttribute("inert")),
        [savingCard(root)!.parentElement],
        `${edit}: every part of the screen but the card is inert`,
      );
      const shown = screenShown(root);
      for (const k of keys) {
        const where = k.on ? "" : " on the page";
        assert.equal(pressKey(root, k), k.taken ?? true, `${edit}: ${keyName(k)}${where} is taken or left`);
        assert.equal(screenShown(root), shown, `${edit}: ${keyName(k)}${where} changes nothing`);
      }
      dialog.resolve(null);
      await until(`${edit}: the card goes`, () => savingCard(root) === null);
      assert.equal(screenShown(root), shown, `${edit}: nothing waited for the save to end`);
      assert.deepEqual(
        parts.filter((p) => p.hasAttribute("inert")),
        [],
        `${edit}: the screen takes input again`,
      );
      dialog = deferred<string | null>();
    }
  });

  it("keeps an edit made during a save unsaved: the file gets the edit as the save began, and closing asks", async () => {
    const auto = deferred<unknown>();
    const dialog = deferred<string | null>();
    const windowGuard: WindowGuard = {};
    let closed = 0;
    const { root, shell } = await openScreen(
      { width: 3000, height: 2000 },
      {
        answer: (name) =>
          ({ auto_basic: auto.promise, "dialog.save": dialog.promise, export_image: "Saved big-lq.jpg" })[
            name as "auto_basic"
          ],
        windowGuard,
        onClose: () => {
          closed += 1;
        },
      },
    );
    typeValue(root, "core.basic", "Exposure", "-1");
    await until("the main button can be pressed", () => !off(mainButton(root)));
    // Auto reads the photo; its answer comes once the save has begun.
    click(root.querySelector<HTMLElement>(".basic-auto-btn")!);
    click(mainButton(root));
    await until("the saving card is up", () => savingCard(root) !== null);
    act(() => auto.resolve({ scene: "night", values: { exposure: 0.5 } }));
    await until("Auto's values are on the card", () => sliderValue(root, "core.basic", "Exposure") === 0.5);
    dialog.resolve("/p/out.jpg");
    await until("the save ended", () => savingCard(root) === null);

    const exported = shell.calls.find((c) => c.name === "export_image")!;
    const steps = (exported.args as { steps: Array<{ effectId: string; parameters: { exposure?: number } }> })
      .steps;
    assert.equal(steps.find((s) => s.effectId === "core.basic")!.parameters.exposure, -1, "the file's edit");
    act(() => windowGuard.close!());
    assert.equal(root.querySelector(".modal-title")?.textContent, "Save changes before closing?");
    assert.equal(closed, 0, "the window stays open");
    // Auto left every other value at 0, as it was: with Exposure back at −1 the edit is the saved one.
    click(
      [...root.querySelectorAll<HTMLElement>(".modal-actions .ui-btn")].find(
        (b) => b.textContent === "Keep editing",
      )!,
    );
    typeValue(root, "core.basic", "Exposure", "-1");
    act(() => windowGuard.close!());
    assert.equal(closed, 1, "the saved edit closes without a question");
  });
});

// The steps a back-end call was sent, with the edit a send-back records read back as steps.
type SentStep = { effectId: string; parameters: Record<string, unknown> };
function sentOf(call: { name: string; args: unknown }): SentStep[][] {
  const args = call.args as { steps: SentStep[]; edit?: string };
  if (args.edit === undefined) return [args.steps];
  const recorded = JSON.parse(args.edit) as {
    effects: Array<{ effect: string; params: Record<string, unknown> }>;
  };
  return [args.steps, recorded.effects.map((e) => ({ effectId: e.effect, parameters: e.params }))];
}
// A step that shows its mask (the stage's view of a stack step, or of an AI area, a step before the
// stack).
const showsMask = (steps: SentStep[]) =>
  steps.some((s) => Object.prototype.hasOwnProperty.call(s.parameters, "maskView"));
const buttonText = (root: HTMLElement, text: string) => {
  const found = [...root.querySelectorAll<HTMLElement>(".ui-btn")].find((b) => b.textContent === text);
  assert.ok(found, `the "${text}" button`);
  return found;
};

describe("the editing screen's saved edit", () => {
  it("is the stack's own while a step's mask is shown: Save As, the send-back and its recorded edit, a batch's current edit", async () => {
    type Case = {
      how: string;
      returnTo: string | null;
      call: string;
      answer: (name: string) => unknown;
      save: (root: HTMLElement) => void;
      // Whose mask the stage shows: the basic step's, or an AI tool's area (a step before the stack).
      viewed?: "area";
    };
    const saveAs: Case = {
      how: "Save As",
      returnTo: null,
      call: "export_image",
      answer: (name) =>
        ({ "dialog.save": "/p/out.jpg", export_image: "Saved out.jpg" })[name as "dialog.save"],
      save: (root) => click(mainButton(root)),
    };
    const cases: Case[] = [
      saveAs,
      { ...saveAs, how: "Save As with an AI area's mask shown", viewed: "area" },
      {
        how: "the send-back",
        returnTo: "photoshop",
        call: "return_result",
        answer: (name) => (name === "return_result" ? "Sent to Photoshop" : undefined),
        save: (root) => click(mainButton(root)),
      },
      {
        how: "the batch's current edit",
        returnTo: null,
        call: "batch_save",
        answer: (name) =>
          ({
            "dialog.open": ["/p/one.jpg"],
            batch_open: { width: 30, height: 20, outWidth: 30, outHeight: 20, portrait: false },
            batch_save: "ok",
          })[name as "dialog.open"],
        save: (root) => {
          click(byTitle(root, "Batch: one look for many photos, saved to a folder"));
          click(buttonText(root, "Choose photos…"));
        },
      },
    ];
    for (const { how, returnTo, call, answer, save, viewed } of cases) {
      unmountScreen?.();
      const { root, shell } = await openScreen({ width: 3000, height: 2000, returnTo } as never, { answer });
      typeValue(root, "core.basic", "Exposure", "1");
      if (viewed === "area")
        act(() => void window.dispatchEvent(new CustomEvent(AREA_EVENT, { detail: "denoise" })));
      const masked = () =>
        viewed === "area" ? root.querySelector<HTMLElement>(".area-card")! : card(root, "core.basic");
      click(byTitle(masked(), "Ellipse — drag its handles on the photo"));
      click(byTitle(masked(), "Show the mask: white = full effect, black = none"));
      // The preview's own renders: the presets' thumbnails, rendered after some of them, are narrower.
      const renders = () =>
        shell.calls
          .filter(
            (c) => c.name === "render_native" && (c.args as { width: number }).width >= MIN_PREVIEW_WIDTH,
          )
          .flatMap(sentOf);
      await until(`${how}: the preview shows the mask`, () => renders().some(showsMask));
      await until(`${how}: the main button can be pressed`, () => !off(mainButton(root)));
      save(root);
      if (call === "batch_save") {
        await until(`${how}: the photo is in the batch`, () =>
          /Start \(1 photos\)/.test(root.textContent ?? ""),
        );
        click(buttonText(root, "Start (1 photos)"));
      }
      await until(`${how}: the edit went to the back end`, () => shell.names().includes(call));
      for (const steps of sentOf(shell.calls.find((c) => c.name === call)!)) {
        assert.equal(showsMask(steps), false, `${how}: no step shows its mask`);
        const [basic, ...more] = steps.filter((s) => s.effectId === "core.basic");
        assert.equal(more.length, 0, `${how}: the stack's one basic step, no area before it`);
        assert.deepEqual(
          [basic.parameters.exposure, basic.parameters.maskUseEllipse],
          [1, viewed === "area" ? undefined : 1],
          `${how}: the edit`,
        );
      }
      assert.ok(renders().slice(-1).some(showsMask), `${how}: the preview still shows the mask`);
    }
  });
});
