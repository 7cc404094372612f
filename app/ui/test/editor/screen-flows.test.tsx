import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React, { useState } from "react";
import { deferred, fakeShell, settle } from "../fake-shell";
import { act, mount } from "../react";
import { openImage, resetDocumentForTests } from "../../src/bridge";
import type { DocumentInfo } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import { setLang } from "../../src/i18n";
import type { WindowGuard } from "../../src/start/entry";
import { setRunning } from "../../src/tools/restore-text";
import { FIRST_PRESET } from "../../src/editor/preset-flows";
import { makePipeline, stackForPreset, stackSignature } from "../../src/editor/stack";
import type { Step } from "../../src/editor/stack";
import type { Status } from "../../src/editor/StatusBar";
import { useAutoTone } from "../../src/editor/screen/use-auto-tone";
import { useScreenCover } from "../../src/editor/screen/screen-cover";
import { useCloseQuestion, useSaveFlow } from "../../src/editor/screen/use-save-flows";
import { screenActions } from "../../src/editor/screen/screen-actions";
import { newScreenState, unsavedChanges, useScreenState } from "../../src/editor/screen/screen-store";
import { NO_HOST } from "./no-host";

// Lets the screen run until `done` holds: a save waits on its progress announcements' timers.
async function until(done: () => boolean) {
  for (let i = 0; i < 200 && !done(); i++)
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
}

async function openPhoto(over: Partial<DocumentInfo>, answer: (name: string) => unknown) {
  const f = fakeShell((name) => {
    if (name === "open_image")
      return {
        id: 1,
        name: "a.jpg",
        path: "/p/a.jpg",
        width: 40,
        height: 30,
        returnTo: null,
        filter: false,
        startPreset: null,
        colorNote: null,
        ...over,
      };
    if (name === "native_effects") return ["core.basic", "core.structure"];
    if (name === "window.setTitle" || name === "set_watermark") return null;
    return answer(name);
  });
  await openImage("/p/a.jpg");
  return f;
}

let statuses: Status[] = [];
const lastStatus = () => statuses[statuses.length - 1];

beforeEach(() => {
  resetDocumentForTests();
  resetNativeEffects();
  setLang("en");
  setRunning(null);
  statuses = [];
});

// The save flows as the editing screen holds them: the stack, the render loop and the window's
// guard, behind the screen's cover.
interface SaveScreen {
  saving: ReturnType<typeof useSaveFlow>;
  closing: ReturnType<typeof useCloseQuestion>;
  unsaved: boolean;
  setSteps: (steps: Step[]) => void;
}

async function mountSaveScreen(windowGuard: WindowGuard, onClose: () => void, blocks: boolean[]) {
  const out: { current: SaveScreen | null } = { current: null };
  const empty = newScreenState();
  const screen = screenActions(
    { ...empty, steps: [], save: { ...empty.save, baseline: stackSignature([]) } },
    NO_HOST,
  );
  const setSteps = (steps: Step[]) => void screen.dispatch("editSteps", () => steps);
  function Screen() {
    useScreenState(screen.store);
    useScreenCover(screen, { current: null }, { guard: windowGuard, open: () => undefined });
    const saving = useSaveFlow({
      screen,
      savedPipeline: () => makePipeline(screen.store.get().steps),
      loop: { setBlocked: (b) => blocks.push(b) },
      studio: "tavrel",
      activePreset: null,
      stackedNames: [],
      changed: true,
      blocked: false,
      setStatus: (s) => statuses.push(s),
    });
    const closing = useCloseQuestion({ screen, onClose, onCloseAtOnce: () => undefined, save: saving.save });
    out.current = { saving, closing, unsaved: unsavedChanges(screen.store.get()), setSteps };
    return null;
  }
  const mounted = await mount(<Screen />);
  return { out, ...mounted };
}

describe("save flows of the editing screen", () => {
  it("closes at once when nothing is unsaved, else asks; Save & Close closes only once the save succeeded", async () => {
    const returned = deferred<string>();
    let answer: () => unknown = () => {
      throw "Photoshop went away";
    };
    const f = await openPhoto({ returnTo: "photoshop" }, (name) =>
      name === "return_result" ? answer() : null,
    );
    const windowGuard: WindowGuard = {};
    let closes = 0;
    const blocks: boolean[] = [];
    const { out, unmount } = await mountSaveScreen(
      windowGuard,
      () => {
        closes += 1;
      },
      blocks,
    );

    act(() => windowGuard.close!());
    assert.equal(closes, 1, "nothing to save: the screen closes");
    await act(async () => out.current!.setSteps(stackForPreset(FIRST_PRESET)));
    act(() => windowGuard.close!());
    assert.deepEqual([closes, out.current!.closing.asking], [1, true]);

    // While an AI tool runs, nothing is saved and the render loop is left alone.
    setRunning("denoise");
    await act(async () => {
      out.current!.closing.onSaveAndClose();
      await settle();
    });
    assert.deepEqual(lastStatus(), { text: "Wait until the AI tool finishes", tone: "error" });
    assert.deepEqual(blocks, []);
    setRunning(null);

    // A failed save keeps the screen open, the edit unsaved and the loop running again.
    await act(async () => {
      out.current!.closing.onSaveAndClose();
      await settle();
    });
    await until(() => blocks.length === 2);
    assert.deepEqual(lastStatus(), { text: "Photoshop went away", tone: "error" });
    assert.deepEqual(
      [closes, out.current!.unsaved, out.current!.saving.running, blocks],
      [1, true, false, [true, false]],
    );

    // One save at a time: the main button is off and a second save is refused while one runs.
    answer = () => returned.promise;
    const sent = () => f.names().filter((n) => n === "return_result").length;
    await act(async () => {
      out.current!.closing.onSaveAndClose();
      await settle();
    });
    await until(() => sent() === 2);
    assert.equal(out.current!.saving.running, true);
    assert.equal(out.current!.saving.mainButton.disabled, true);
    let second: Promise<boolean> | null = null;
    await act(async () => {
      second = out.current!.saving.save();
      await settle();
    });
    assert.equal(sent(), 2);
    await act(async () => {
      returned.resolve("Sent to Photoshop");
      await settle();
    });
    await until(() => closes === 2);
    assert.equal(await second, false);
    assert.deepEqual(lastStatus(), { text: "Sent to Photoshop", tone: "ok" });
    assert.deepEqual([closes, out.current!.unsaved, out.current!.saving.running], [2, false, false]);
    assert.deepEqual(blocks, [true, false, true, false]);
    unmount();
    assert.deepEqual([windowGuard.close, windowGuard.drop], [undefined, undefined]);
  });

  it("reports a cancelled Save As dialog as a plain note, not an error", async () => {
    await openPhoto({}, (name) => (name === "dialog.save" ? null : "Saved"));
    const { out, unmount } = await mountSaveScreen({}, () => undefined, []);
    await act(async () => out.current!.setSteps(stackForPreset(FIRST_PRESET)));
    await act(async () => {
      assert.equal(await out.current!.saving.save(), false);
    });
    assert.deepEqual(lastStatus(), { text: "Save cancelled", tone: "ok" });
    assert.equal(out.current!.unsaved, true);
    unmount();
  });
});

describe("Auto on a basic step", () => {
  it("runs once at a time, sets the step's values and ends its busy state on an answer or a failure", async () => {
    let reply = deferred<unknown>();
    const f = fakeShell((name) => (name === "auto_basic" ? reply.promise : null));
    const out: { current: { steps: Step[]; auto: ReturnType<typeof useAutoTone> } | null } = {
      current: null,
    };
    function Screen() {
      const [steps, setSteps] = useState<Step[]>(() => stackForPreset(FIRST_PRESET));
      out.current = {
        steps,
        auto: useAutoTone(
          (change) => setSteps(change),
          (s) => statuses.push(s),
        ),
      };
      return null;
    }
    const { unmount } = await mount(<Screen />);
    const basic = out.current!.steps[0].id;

    await act(async () => {
      void out.current!.auto.runAuto(basic);
      await settle();
    });
    assert.equal(out.current!.auto.autoStep, basic);
    await act(async () => {
      void out.current!.auto.runAuto(basic);
      await settle();
    });
    assert.equal(f.names().filter((n) => n === "auto_basic").length, 1, "a second Auto waits for the first");
    await act(async () => {
      reply.resolve({ scene: "night", values: { exposure: 0.4, contrast: "x" } });
      await settle();
    });
    const values = out.current!.steps[0].parameters;
    assert.deepEqual([values.exposure, values.contrast, values.dehaze], [0.4, 0, 0]);
    assert.deepEqual(
      [lastStatus().text, lastStatus().tone],
      ["Auto applied — kept the mood of a night photo.", "ok"],
    );
    assert.equal(out.current!.auto.autoStep, null);

    reply = deferred<unknown>();
    await act(async () => {
      void out.current!.auto.runAuto(basic);
      reply.reject("No photo is open");
      await settle();
    });
    assert.deepEqual(lastStatus(), { text: "No photo is open", tone: "error" });
    assert.equal(out.current!.auto.autoStep, null);
    unmount();
  });
});
