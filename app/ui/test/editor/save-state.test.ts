import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import { screenActions } from "../../src/editor/screen/screen-actions";
import type { ScreenActions } from "../../src/editor/screen/screen-actions";
import {
  batchStopAsked,
  closeWaitsFor,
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

  it("lets a close request that waits close at once: by Close now, or by a second close request", () => {
    // Each case: the write the request waits for, what it is told of that write, how the close is
    // hurried, and what the wait is said to be for.
    const cases: Array<{
      how: string;
      begin: (screen: ScreenActions) => void;
      end: (screen: ScreenActions) => void;
      hurry: "Close now" | "a second close";
      waitsFor: ReturnType<typeof closeWaitsFor>;
    }> = [
      {
        how: "a Save As whose file is chosen",
        begin: (screen) => {
          screen.event("saveBegan");
          screen.event("saveTarget", { file: "out.jpg" });
        },
        end: (screen) => screen.event("saveEnded", null),
        hurry: "Close now",
        waitsFor: { save: { file: "out.jpg" } },
      },
      {
        how: "a Save As whose dialog is still up",
        begin: (screen) => screen.event("saveBegan"),
        end: (screen) => screen.event("saveEnded", null),
        hurry: "a second close",
        waitsFor: { save: null },
      },
      {
        how: "a send-back",
        begin: (screen) => {
          screen.event("saveBegan");
          screen.event("saveTarget", { host: "Photoshop" });
        },
        end: (screen) => screen.event("saveEnded", "sent"),
        hurry: "a second close",
        waitsFor: { save: { host: "Photoshop" } },
      },
      {
        how: "a batch run",
        begin: (screen) => screen.event("batchBegan"),
        end: (screen) => screen.event("batchEnded"),
        hurry: "Close now",
        waitsFor: "batch",
      },
    ];
    for (const c of cases) {
      const screen = screenActions(newScreenState(), NO_HOST);
      exposure(screen, 1);
      c.begin(screen);
      assert.deepEqual(
        [closeWaitsFor(screen.store.get()), screen.enabled("closeAtOnce")],
        [null, false],
        `${c.how}: nothing waits before a close request`,
      );
      assert.equal(screen.event("closeRequested"), "waiting", c.how);
      assert.deepEqual(closeWaitsFor(screen.store.get()), c.waitsFor, `${c.how}: what the close waits for`);
      assert.equal(screen.enabled("closeAtOnce"), true, `${c.how}: Close now can be pressed`);
      if (c.hurry === "Close now") assert.equal(screen.dispatch("closeAtOnce"), true);
      else assert.equal(screen.event("closeRequested"), "atOnce", `${c.how}: the second request`);
      assert.equal(screen.store.get().close, "atOnce", c.how);
      assert.equal(screen.enabled("closeAtOnce"), false, `${c.how}: once is enough`);
      assert.deepEqual(
        closeWaitsFor(screen.store.get()),
        c.waitsFor,
        `${c.how}: still said until the window goes`,
      );
      // The write that ends afterwards (a send-back's answer given) neither asks nor closes again.
      c.end(screen);
      assert.equal(screen.store.get().close, "atOnce", `${c.how}: the write's end changes nothing`);
    }
  });

  it("lets a closing window say that it waits for its answer to the host, and close at once", () => {
    for (const hurry of ["Close now", "a second close"] as const) {
      const screen = screenActions(newScreenState(), NO_HOST);
      const now = () => [
        screen.store.get().close,
        closeWaitsFor(screen.store.get()),
        screen.enabled("closeAtOnce"),
      ];
      screen.event("closeAnswering", "Photoshop");
      assert.deepEqual(now(), ["none", null, false], `${hurry}: only a closing window waits for its answer`);
      assert.equal(screen.event("closeRequested"), "closing", hurry);
      assert.deepEqual(
        now(),
        ["closing", null, false],
        `${hurry}: a close that is not told waits for nothing`,
      );
      screen.event("closeAnswering", "Photoshop");
      assert.deepEqual(
        now(),
        ["answering", { answer: "Photoshop" }, true],
        `${hurry}: it waits for the answer`,
      );
      if (hurry === "Close now") assert.equal(screen.dispatch("closeAtOnce"), true);
      else assert.equal(screen.event("closeRequested"), "atOnce", `${hurry}: the second request`);
      assert.deepEqual(
        now(),
        ["atOnce", { answer: "Photoshop" }, false],
        `${hurry}: still said until the window goes`,
      );
    }
  });

  it("does not hurry a close request that does not wait: a second one answers as the first", () => {
    const screen = screenActions(newScreenState(), NO_HOST);
    exposure(screen, 1);
    for (let i = 0; i < 2; i++) {
      assert.equal(screen.event("closeRequested"), "asking", `request ${i + 1}`);
      assert.deepEqual([closeWaitsFor(screen.store.get()), screen.enabled("closeAtOnce")], [null, false]);
    }
    assert.equal(screen.dispatch("closeAtOnce"), false, "Close now does nothing while nothing waits");
    assert.equal(screen.store.get().close, "asking");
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
