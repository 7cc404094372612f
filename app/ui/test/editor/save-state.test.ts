import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import { screenActions } from "../../src/editor/screen/screen-actions";
import type { ScreenActions } from "../../src/editor/screen/screen-actions";
import {
  batchStopAsked,
  newScreenState,
  screenCovered,
  unsavedChanges,
} from "../../src/editor/screen/screen-store";
import type { CloseState } from "../../src/editor/screen/screen-store";
import { stackSignature } from "../../src/editor/stack";
import { NO_HOST } from "./no-host";

// The save's state and the cover's rule as store rules: the screen's store and its events, with
// no screen drawn.

const exposure = (screen: ScreenActions, value: number) =>
  screen.dispatch("editSteps", (steps) =>
    steps.map((s) =>
      s.effectId === "core.basic" ? { ...s, parameters: { ...s.parameters, exposure: value } } : s,
    ),
  );
const signature = (screen: ScreenActions) => stackSignature(screen.store.get().steps);

describe("the save's state in the screen's store", () => {
  it("lets a close request wait while a save runs, then closes or asks as the edit then stands", () => {
    // Each case: whether the edit is unsaved before, what happens during the save (a close request
    // among it), whether the save writes the edit it began with, and where the request ends.
    const cases: Array<{
      how: string;
      unsavedBefore: boolean;
      during: Array<"close" | "edit">;
      // The closing question was up as the save began (Save & Close).
      asked?: boolean;
      writes: boolean;
      end: CloseState;
    }> = [
      {
        how: "Save As again, then a close",
        unsavedBefore: false,
        during: ["close"],
        writes: true,
        end: "closing",
      },
      {
        how: "an edit saved, then a close",
        unsavedBefore: true,
        during: ["close"],
        writes: true,
        end: "closing",
      },
      {
        how: "an edit came during the save",
        unsavedBefore: true,
        during: ["close", "edit"],
        writes: true,
        end: "asking",
      },
      { how: "the save failed", unsavedBefore: true, during: ["close"], writes: false, end: "asking" },
      {
        how: "the dialog was cancelled",
        unsavedBefore: false,
        during: ["close"],
        writes: false,
        end: "closing",
      },
      {
        how: "Save & Close's save, then a close",
        unsavedBefore: true,
        during: ["close"],
        asked: true,
        writes: true,
        end: "closing",
      },
      { how: "no close request", unsavedBefore: true, during: [], writes: true, end: "none" },
    ];
    for (const c of cases) {
      const screen = screenActions(newScreenState(), NO_HOST);
      if (c.unsavedBefore) exposure(screen, 1);
      const began = signature(screen);
      if (c.asked) assert.equal(screen.event("closeRequested"), "asking");
      screen.event("saveBegan");
      assert.equal(screenCovered(screen.store.get()), true, `${c.how}: the card covers the screen`);
      for (const what of c.during) {
        if (what === "close")
          assert.equal(screen.event("closeRequested"), "waiting", `${c.how}: the request waits`);
        if (what === "edit") exposure(screen, 2);
      }
      screen.event("saveEnded", c.writes ? began : null);
      assert.equal(screen.store.get().close, c.end, c.how);
    }
  });

  it("lets a close request wait while a batch runs, stopping the run after its photo, then closes or asks", () => {
    // Each case: whether the edit is unsaved, whether a close request comes during the run, and
    // where the request ends once the run has stopped.
    const cases: Array<[string, boolean, boolean, CloseState]> = [
      ["nothing unsaved", false, true, "closing"],
      ["an unsaved edit", true, true, "asking"],
      ["no close request", true, false, "none"],
    ];
    for (const [how, unsaved, close, end] of cases) {
      const screen = screenActions(newScreenState(), NO_HOST);
      if (unsaved) exposure(screen, 1);
      screen.event("batchBegan");
      assert.equal(screenCovered(screen.store.get()), false, `${how}: the run covers nothing`);
      if (close) assert.equal(screen.event("closeRequested"), "waiting", `${how}: the request waits`);
      assert.equal(batchStopAsked(screen.store.get()), close, `${how}: the run stops after its photo`);
      screen.event("batchEnded");
      assert.equal(screen.store.get().close, end, how);
    }
  });

  it("answers a close request at once while no save runs", () => {
    const screen = screenActions(newScreenState(), NO_HOST);
    assert.equal(screen.event("closeRequested"), "closing", "nothing unsaved");
    exposure(screen, 1);
    assert.equal(screen.event("closeRequested"), "asking", "an unsaved edit");
    screen.event("keepEditing");
    assert.equal(screen.store.get().close, "none");
  });

  it("opens no dropped file while the card covers the screen, and says why", () => {
    const screen = screenActions(newScreenState(), NO_HOST);
    const status = () => screen.store.get().status;
    assert.equal(screen.event("dropped"), true, "before the save");
    assert.equal(status().text, "Ready");
    screen.event("saveBegan");
    assert.equal(screen.event("dropped"), false, "during the save");
    assert.deepEqual(status(), {
      text: "Saving — drop the photo again once the file is written.",
      tone: "error",
    });
    assert.equal(screen.store.get().save.running, true, "the save goes on");
    screen.event("saveEnded", null);
    assert.equal(screen.event("dropped"), true, "after the save");
  });

  it("keeps the saved edit, the baseline of unsaved changes, and the running save's progress", () => {
    const screen = screenActions(newScreenState(), NO_HOST);
    const save = () => screen.store.get().save;
    const unsaved = () => unsavedChanges(screen.store.get());
    assert.equal(unsaved(), false, "the stack the screen opened with");
    screen.event("saveProgress", "Rendering 30×20…");
    assert.equal(save().progressText, "", "no progress outside a save");

    exposure(screen, 1);
    const saved = signature(screen);
    screen.event("saveBegan");
    screen.event("saveProgress", "Writing JPG…");
    exposure(screen, 2);
    assert.deepEqual([save().running, save().progressText, unsaved()], [true, "Writing JPG…", true]);
    screen.event("saveEnded", saved);
    assert.deepEqual([save().running, save().progressText], [false, ""]);
    assert.equal(unsaved(), true, "the edit made during the save is not the saved one");
    exposure(screen, 1);
    assert.equal(unsaved(), false, "the saved edit");

    // A save that wrote nothing keeps the edit saved before.
    exposure(screen, 3);
    screen.event("saveBegan");
    assert.equal(save().progressText, "", "a new save starts without the old progress");
    screen.event("saveEnded", null);
    exposure(screen, 1);
    assert.equal(unsaved(), false);
  });

  it("runs no key's action while the card covers the screen", () => {
    const screen = screenActions(newScreenState(), NO_HOST);
    const key = (k: string) => screen.key(new window.KeyboardEvent("keydown", { key: k }));
    screen.event("saveBegan");
    assert.deepEqual(["b", "f", "c"].map(key), [null, null, null]);
    assert.deepEqual([screen.store.get().view.bypass, screen.store.get().view.focus], [false, false]);
    screen.event("saveEnded", null);
    assert.equal(key("b"), "toggleBypass");
  });
});
