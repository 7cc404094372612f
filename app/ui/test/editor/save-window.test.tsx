import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until, wait, windowAnswer, windowPhoto } from "./screen-window";
import ReactDOM from "react-dom";
import { deferred, fakeShell, memoryStorage } from "../fake-shell";
import { act, Simulate } from "../react";
import { freshRenders } from "../render/canvas";
import { setLang } from "../../src/i18n";
import { App } from "../../src/editor/App";
import { startPage } from "../../src/start/entry";

// The editing screen as the page's start shows it in the window, over a fake shell: the window's
// close requests and dropped files come from the shell, as in the program.

const root = () => document.getElementById("root")!;
const q = <E extends HTMLElement>(selector: string) => root().querySelector<E>(selector);
const click = (el: HTMLElement) => act(() => Simulate.click(el));
const mainButton = () => q(".adjust-footer .btn-save")!;
const savingCard = () => q(".save-card");
const statusText = () => q(".status-text")?.textContent;
const question = () => q(".modal-title")?.textContent ?? null;
// The note of a close request that waits for a write: its title, and its Close now.
const waitNote = () => q(".close-wait")?.querySelector(".close-wait-title")?.textContent ?? null;
const closeNow = () => q<HTMLElement>(".close-wait .close-now");

// Types a value into the basic step's Exposure field and commits it with Enter.
function typeExposure(text: string) {
  const slider = [
    ...root().querySelectorAll<HTMLElement>('.filter-card[data-effect="core.basic"] .slider'),
  ].find((s) => s.querySelector(".slider-label")?.textContent === "Exposure")!;
  click(slider.querySelector<HTMLElement>(".slider-value")!);
  const field = slider.querySelector<HTMLInputElement>(".slider-input")!;
  act(() => Simulate.change(field, { target: { value: text } as unknown as EventTarget }));
  act(() => Simulate.keyDown(field, { key: "Enter" }));
}

const button = (label: string) =>
  [...root().querySelectorAll<HTMLElement>(".ui-btn")].find((b) => b.textContent === label);
type Shell = ReturnType<typeof fakeShell>;
const count = (f: Shell, name: string) => f.names().filter((n) => n === name).length;

// The page's start in a fresh window over a fake shell that answers with `answer`; answers the
// shell and the page once the photo's preview is on the stage.
async function startWindowPage(answer: Parameters<typeof fakeShell>[0]) {
  memoryStorage();
  freshRenders();
  setLang("en");
  document.head.innerHTML = "";
  document.body.innerHTML = '<div id="root"></div>';
  const f = fakeShell(answer);
  const page = startPage(App);
  for (const link of document.head.querySelectorAll("link")) link.dispatchEvent(new window.Event("load"));
  await until("the photo's preview is on the stage", () => q(".preview-frame") !== null);
  return { f, page };
}

// Starts a batch of the `n` photos the open dialog answers, and waits until the first one is being
// written.
async function startBatch(f: Shell, n: number) {
  click(q<HTMLElement>(".batch-btn")!);
  await until("the batch dialog's photos button", () => button("Choose photos…") !== undefined);
  click(button("Choose photos…")!);
  const start = `Start (${n} photos)`;
  await until("the photos are chosen", () => {
    const b = button(start);
    return b !== undefined && b.getAttribute("aria-disabled") !== "true";
  });
  const before = count(f, "batch_save");
  click(button(start)!);
  await until("the first photo is being written", () => count(f, "batch_save") === before + 1);
}

describe("the window's requests while a save runs", () => {
  it("opens no dropped file behind the saving card, and lets a close request wait for the save to end", async () => {
    let dialog = deferred<string | null>();
    let exported = deferred<string>();
    const auto = deferred<unknown>();
    const { f, page } = await startWindowPage((name, args) => {
      const shared = windowAnswer(name, args);
      if (shared !== undefined) return shared;
      if (name === "dialog.save") return dialog.promise;
      if (name === "export_image") return exported.promise;
      if (name === "auto_basic") return auto.promise;
      return null;
    });
    try {
      const opened = () =>
        f.calls.filter((c) => c.name === "open_image").map((c) => (c.args as { path: string }).path);
      const closed = () => f.names().includes("window.destroy");
      // Starts a save whose dialog and export wait for the test.
      const startSave = async () => {
        await until(
          "the main button can be pressed",
          () => mainButton().getAttribute("aria-disabled") !== "true",
        );
        click(mainButton());
        await until("the saving card is up", () => savingCard() !== null);
      };
      const endSave = async (message: string) => {
        dialog.resolve("/p/out.jpg");
        await until("the file is being written", () => f.names().includes("export_image"));
        assert.equal(closed(), false, "the window stays while the file is written");
        exported.resolve(message);
        await until("the save ended", () => savingCard() === null);
        dialog = deferred<string | null>();
        exported = deferred<string>();
      };

      // A drop behind the card opens nothing and says why; once the save is done a drop opens.
      typeExposure("1");
      await startSave();
      f.drop(["/p/other.jpg"]);
      await until(
        "the status says why the drop opened nothing",
        () => statusText() === "Saving — drop the photo again once the file is written.",
      );
      assert.deepEqual(opened(), ["/p/big.jpg"], "the dropped photo did not open");
      assert.ok(savingCard(), "the save goes on");
      await endSave("Saved out.jpg");

      // A close request during a save waits for it: an edit that came meanwhile is asked about.
      typeExposure("2");
      click(q<HTMLElement>(".basic-auto-btn")!);
      await startSave();
      act(() => auto.resolve({ scene: "day", values: { exposure: 0.5 } }));
      assert.equal(await f.requestClose(), false, "the page holds the close request");
      await wait(20);
      assert.deepEqual([question(), closed()], [null, false], "no question and no close during the save");
      assert.equal(waitNote(), "Closing once the save ends", "the close says what it waits for");
      await endSave("Saved out.jpg");
      await until("the question is asked", () => question() === "Save changes before closing?");
      assert.deepEqual([closed(), waitNote()], [false, null], "the close waits no more");
      click(
        [...root().querySelectorAll<HTMLElement>(".modal-actions .ui-btn")].find(
          (b) => b.textContent === "Keep editing",
        )!,
      );

      // With nothing unsaved (Save As again after a save) the window closes once the file is written.
      await startSave();
      await endSave("Saved out.jpg");
      f.drop(["/p/other.jpg"]);
      await until("a drop opens once nothing covers the screen", () => opened().length === 2);
      await until(
        "the other photo's preview is shown",
        () => mainButton().getAttribute("aria-disabled") !== "true",
      );
      await startSave();
      assert.equal(await f.requestClose(), false, "the page holds the close request");
      await wait(20);
      assert.equal(closed(), false, "the window waits for the save");
      await endSave("Saved again.jpg");
      await until("the window closes", closed);
      const names = f.names();
      assert.ok(names.lastIndexOf("export_image") < names.indexOf("window.destroy"), "written, then closed");
      assert.ok(!names.includes("window.closeAtOnce"), "closed as usual, the write finished");
      assert.equal(page.isClosing(), true);
    } finally {
      ReactDOM.unmountComponentAtNode(root());
    }
  });
});

describe("the window's close request while a batch runs", () => {
  it("stops the run after the photo being written, then closes, or asks once the run has stopped", async () => {
    const PHOTOS = ["/p/b1.jpg", "/p/b2.jpg", "/p/b3.jpg"];
    let written = deferred<string>();
    const { f } = await startWindowPage((name, args) => {
      const shared = windowAnswer(name, args);
      if (shared !== undefined) return shared;
      if (name === "dialog.open") return PHOTOS;
      if (name === "dialog.save") return "/p/out.jpg";
      if (name === "export_image") return "Saved out.jpg";
      if (name === "batch_open")
        return { width: 30, height: 20, outWidth: 30, outHeight: 20, portrait: false };
      if (name === "batch_save") return written.promise;
      return null;
    });
    try {
      const closed = () => f.names().includes("window.destroy");
      const asked = () =>
        [...root().querySelectorAll(".modal-title")].some(
          (t) => t.textContent === "Save changes before closing?",
        );
      // Ends the write of the photo under way, noting how many calls had been made by then.
      let writtenAt = 0;
      const writePhoto = async () => {
        assert.deepEqual(
          [asked(), closed()],
          [false, false],
          "no question and no close while the photo is written",
        );
        writtenAt = f.names().length;
        act(() => written.resolve("/p/Lumaquill/b.jpg"));
        written = deferred<string>();
        await until(
          "the run stopped",
          () => Boolean(q(".batch-card")?.textContent?.includes("Stopped. 1 photos saved")) || closed(),
        );
      };

      // With an unsaved edit, the question comes once the run has stopped, after its photo.
      typeExposure("1");
      await startBatch(f, 3);
      assert.equal(await f.requestClose(), false, "the page holds the close request");
      await wait(20);
      await writePhoto();
      await until("the question is asked", asked);
      assert.deepEqual(
        [count(f, "batch_open"), count(f, "batch_save"), closed()],
        [1, 1, false],
        "no photo after the one written",
      );
      click(button("Keep editing")!);
      click(button("Close")!);

      // With nothing unsaved, the window closes once the photo being written is whole.
      await until(
        "the main button can be pressed",
        () => mainButton().getAttribute("aria-disabled") !== "true",
      );
      click(mainButton());
      await until("the edit is saved", () => count(f, "export_image") === 1 && savingCard() === null);
      await startBatch(f, 3);
      assert.equal(await f.requestClose(), false, "the page holds the close request");
      await wait(20);
      await writePhoto();
      await until("the window closes", closed);
      const names = f.names();
      assert.equal(count(f, "batch_open"), 2, "no photo after the one written");
      assert.ok(names.indexOf("window.destroy") >= writtenAt, "written, then closed");
    } finally {
      ReactDOM.unmountComponentAtNode(root());
    }
  });
});

describe("the window's close request that waits for a write", () => {
  it("says within a moment what it waits for; Close now, or a second close request, closes at once", async () => {
    // Each case: the photo (sent back to Photoshop, or saved as a file), how the write starts and
    // what its note says, and how the close is hurried.
    const cases: Array<{
      how: string;
      host: boolean;
      start: "save" | "batch";
      says: string[];
      hurry: "Close now" | "a second close";
    }> = [
      {
        how: "Save As",
        host: false,
        start: "save",
        says: ["Closing once the save ends", "Closing once “out.jpg” is saved"],
        hurry: "Close now",
      },
      {
        how: "Save As",
        host: false,
        start: "save",
        says: ["Closing once the save ends", "Closing once “out.jpg” is saved"],
        hurry: "a second close",
      },
      {
        how: "a send-back",
        host: true,
        start: "save",
        says: ["Closing once the photo is sent back to Photoshop"],
        hurry: "a second close",
      },
      {
        how: "a batch run",
        host: false,
        start: "batch",
        says: ["Closing once the batch's current photo is saved"],
        hurry: "Close now",
      },
    ];
    for (const c of cases) {
      const what = `${c.how}, ${c.hurry}`;
      const dialog = deferred<string | null>();
      const written = deferred<string>();
      // Rejected below, perhaps before the write was asked for.
      written.promise.catch(() => undefined);
      const { f } = await startWindowPage((name, args) => {
        if (name === "open_image")
          return { ...windowPhoto(String(args.path)), returnTo: c.host ? "photoshop" : null };
        const shared = windowAnswer(name, args);
        if (shared !== undefined) return shared;
        if (name === "dialog.save") return dialog.promise;
        if (name === "dialog.open") return ["/p/b1.jpg", "/p/b2.jpg"];
        if (name === "batch_open")
          return { width: 30, height: 20, outWidth: 30, outHeight: 20, portrait: false };
        if (name === "export_image" || name === "return_result" || name === "batch_save")
          return written.promise;
        return null;
      });
      try {
        if (c.start === "save") {
          await until(
            "the main button can be pressed",
            () => mainButton().getAttribute("aria-disabled") !== "true",
          );
          click(mainButton());
          await until("the saving card is up", () => savingCard() !== null);
        } else {
          await startBatch(f, 2);
        }
        assert.equal(waitNote(), null, `${what}: no note before a close request`);

        assert.equal(await f.requestClose(), false, `${what}: the page holds the close request`);
        await wait(20);
        assert.equal(waitNote(), c.says[0], `${what}: the close says what it waits for`);
        const note = q(".close-wait")!;
        assert.deepEqual(
          [note.hasAttribute("inert"), closeNow()?.getAttribute("aria-disabled") ?? null],
          [false, null],
          `${what}: Close now can be pressed, over the saving card too`,
        );
        if (c.says.length > 1) {
          dialog.resolve("/p/out.jpg");
          await until(`${what}: the note names the file`, () => waitNote() === c.says[1]);
        }

        if (c.hurry === "Close now") click(closeNow()!);
        else assert.equal(await f.requestClose(), false, `${what}: the page holds the second request too`);
        await until(`${what}: the window closes at once`, () => count(f, "window.closeAtOnce") === 1);
        assert.deepEqual(
          [count(f, "window.destroy"), count(f, "cancel_return")],
          [0, 0],
          `${what}: the window is not closed as usual, and the program's end answers the host`,
        );
        assert.equal(closeNow()?.getAttribute("aria-disabled"), "true", `${what}: Close now is pressed once`);

        // The write that ends afterwards changes nothing. (It fails: a send-back that succeeded
        // would close, after a while, the window of whichever page the test shows by then.)
        act(() => written.reject("The share went away"));
        await wait(20);
        assert.deepEqual(
          [
            count(f, "window.closeAtOnce"),
            count(f, "window.destroy"),
            root().textContent?.includes("before closing"),
          ],
          [1, 0, false],
          `${what}: nothing more once the window closed at once`,
        );
      } finally {
        ReactDOM.unmountComponentAtNode(root());
      }
    }
  });
});

describe("the window's close that tells the host the edit was cancelled", () => {
  it("says so once that answer is slow, and Close now or a second close request closes at once", async () => {
    // Each case: how long the host's answer takes (held until the test lets it go, or answered at
    // once), and how the close is hurried.
    const cases: Array<{ held: boolean; hurry: "Close now" | "a second close" | null }> = [
      { held: true, hurry: "Close now" },
      { held: true, hurry: "a second close" },
      { held: true, hurry: null },
      { held: false, hurry: null },
    ];
    for (const c of cases) {
      const what = `${c.held ? "a held answer" : "an answer at once"}, ${c.hurry ?? "not hurried"}`;
      const answered = deferred<null>();
      if (!c.held) answered.resolve(null);
      const { f } = await startWindowPage((name, args) => {
        if (name === "open_image") return { ...windowPhoto(String(args.path)), returnTo: "photoshop" };
        const shared = windowAnswer(name, args);
        if (shared !== undefined) return shared;
        if (name === "cancel_return") return answered.promise;
        return null;
      });
      try {
        assert.equal(await f.requestClose(), false, `${what}: the page holds the close request`);
        await until(`${what}: the host is told`, () => count(f, "cancel_return") === 1);
        if (!c.held) {
          await until(`${what}: the window closes`, () => count(f, "window.destroy") === 1);
          await wait(300);
          assert.equal(waitNote(), null, `${what}: no note for a close that did not wait`);
          continue;
        }
        await until(
          `${what}: the close says what it waits for`,
          () => waitNote() === "Closing once Photoshop is told the edit was cancelled",
        );
        assert.equal(
          closeNow()?.getAttribute("aria-disabled") ?? null,
          null,
          `${what}: Close now can be pressed`,
        );
        if (c.hurry === "Close now") click(closeNow()!);
        else if (c.hurry === "a second close")
          assert.equal(await f.requestClose(), false, `${what}: the page holds the second request too`);
        if (c.hurry) {
          await until(`${what}: the window closes at once`, () => count(f, "window.closeAtOnce") === 1);
          assert.ok(waitNote(), `${what}: the note stays until the window has gone`);
        }
        act(() => answered.resolve(null));
        await wait(20);
        assert.deepEqual(
          [count(f, "window.closeAtOnce"), count(f, "window.destroy")],
          c.hurry ? [1, 0] : [0, 1],
          `${what}: closed at once, or once the answer was written`,
        );
      } finally {
        ReactDOM.unmountComponentAtNode(root());
      }
    }
  });
});
