import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { fakeShell, memoryStorage, settle } from "../fake-shell";
import { act, mount, Simulate } from "../react";
import { resetNativeEffects } from "../../src/bridge/native";
import { setLang } from "../../src/i18n";
import { BatchDialog, durationText, WATERMARK_KEY } from "../../src/dialogs";
import {
  addPaths,
  chooserStartFolder,
  defaultOutputFolder,
  sourceStartFolder,
} from "../../src/dialogs/batch-text";
import { openImage, resetDocumentForTests } from "../../src/bridge";
import { builtInPresets, ilvoPresets, type Preset } from "../../src/presets";

const look = (id: string, effect: string): Preset => ({
  schemaVersion: 1,
  id,
  name: id,
  category: "Core",
  favorite: false,
  builtIn: false,
  effects: [{ effect, params: {} }],
});
const text = (root: HTMLElement) => root.textContent ?? "";
const button = (root: HTMLElement, label: string) =>
  Array.from(root.querySelectorAll<HTMLElement>(".ui-btn")).find((b) => b.textContent === label)!;
const click = async (el: HTMLElement) => {
  await act(async () => {
    Simulate.click(el);
  });
  await act(async () => {
    await settle();
  });
};

// The open_image reply for a small photo at `path`.
const openedPhoto = (path: string) => ({
  id: 1,
  name: "x.jpg",
  path,
  width: 8,
  height: 8,
  returnTo: null,
  filter: false,
  startPreset: null,
  colorNote: null,
});

// The batch dialog with one look and no current edit, mounted and settled.
async function mountPlainDialog() {
  const mounted = await mount(
    <BatchDialog
      presets={[look("mono", "core.basic")]}
      portraitPresets={[]}
      current={null}
      onClose={() => undefined}
    />,
  );
  await act(async () => {
    await settle();
  });
  return mounted;
}

// The batch dialog, mounted once the photo at `path` is open.
async function mountAfterOpening(path: string) {
  resetDocumentForTests();
  await openImage(path);
  return mountPlainDialog();
}

// Where each open dialog was asked to start.
const dialogStarts = (calls: { name: string; args: unknown }[]) =>
  calls.filter((c) => c.name === "dialog.open").map((c) => (c.args as Record<string, unknown>).defaultPath);
describe("batch texts", () => {
  it("durations, photo lists and the default folder", () => {
    setLang("en");
    assert.deepEqual([0.2, 59.4, 89, 3569, 3599, 7290].map(durationText), [
      "1 sec",
      "59 sec",
      "1 min",
      "59 min",
      "1 h 0 min",
      "2 h 2 min",
    ]);
    assert.deepEqual(addPaths(["C:\\A\\x.JPG"], ["c:\\a\\X.jpg", "C:\\A\\y.jpg", "C:\\A\\y.jpg"]), [
      "C:\\A\\x.JPG",
      "C:\\A\\y.jpg",
    ]);
    assert.equal(defaultOutputFolder("C:\\Photos\\a.jpg"), "C:\\Photos\\Lumaquill");
    assert.equal(defaultOutputFolder("/home/u/a.jpg"), "/home/u/Lumaquill");
  });

  it("starts the photo choosers where the last photo came from, else beside the open photo, never in the output folder itself", () => {
    const cases: Array<[string[], string | null, string, string]> = [
      [["/p/a.jpg", "/q/b.jpg"], "/open/x.jpg", "/p/Lumaquill", "/q"], // the last photo's folder
      [[], "/open/x.jpg", "/open/Lumaquill", "/open"], // no photos yet: the open photo's
      [[], null, "/photos/Lumaquill", ""], // neither: the shell's Pictures, else home
      [["/photos/Lumaquill/a_lumaquill.jpg"], "/photos/x.jpg", "/photos/Lumaquill", "/photos"], // outputs skipped
      [["/photos/Lumaquill/a.jpg"], null, "/photos/Lumaquill/", ""], // written with a trailing separator
      // Only the output folder holds earlier outputs: a folder below it is a start like any other.
      [["/photos/Lumaquill/2024/a.jpg"], null, "/photos/Lumaquill/", "/photos/Lumaquill/2024"],
      [["/home/u/Photos/2024/trip/a.jpg"], null, "/home/u/Photos", "/home/u/Photos/2024/trip"],
      [[], "/home/u/Photos/2024/trip/x.jpg", "/home/u/Photos", "/home/u/Photos/2024/trip"],
      [["/home/u/Photos/a.jpg"], "/home/u/Photos/2024/x.jpg", "/home/u/Photos", "/home/u/Photos/2024"],
      [[], "C:\\Photos\\2024\\x.jpg", "C:\\Photos\\", "C:\\Photos\\2024"],
      [[], "C:\\Photos\\lumaquill\\x.jpg", "C:\\Photos\\Lumaquill", ""], // in any letter case
      [["/photos/Lumaquill-old/a.jpg"], null, "/photos/Lumaquill", "/photos/Lumaquill-old"], // only a name alike
      [["/p/a.jpg"], null, "", "/p"], // no output folder yet
    ];
    for (const [files, open, output, start] of cases)
      assert.equal(sourceStartFolder(files, open, output), start, JSON.stringify([files, open, output]));
  });

  it("starts the output folder's chooser in the output folder, the first photo's or the open photo's folder", () => {
    const cases: Array<[string, string[], string | null, string]> = [
      ["/out/Lumaquill", ["/p/a.jpg"], "/open/x.jpg", "/out/Lumaquill"],
      ["", ["C:\\Photos\\a.jpg"], "/open/x.jpg", "C:\\Photos"],
      ["", [], "/open/x.jpg", "/open"],
      ["", [], null, ""],
    ];
    for (const [folder, files, open, start] of cases)
      assert.equal(chooserStartFolder(folder, files, open), start, JSON.stringify([folder, files, open]));
  });
});

describe("BatchDialog", () => {
  let store: Record<string, string>;
  beforeEach(() => {
    store = memoryStorage();
    resetNativeEffects();
    setLang("en");
  });

  it("adds photos once, refuses an empty folder, blocks looks the batch cannot render and runs with a stop", async () => {
    const saved: Array<Record<string, unknown>> = [];
    let stopAfter = Infinity;
    const f = fakeShell((name, args) => {
      if (name === "native_effects") return ["core.basic", "core.structure"];
      if (name === "dialog.open")
        return args.directory ? "/empty" : ["/p/A.jpg", "/p/a.JPG", "/p/b.tif", "/p/c.png"];
      if (name === "batch_list_folder") return [];
      if (name === "batch_open")
        return { width: 10, height: 10, outWidth: 10, outHeight: 10, portrait: args.path === "/p/b.tif" };
      if (name === "batch_save") {
        saved.push(args);
        if (saved.length >= stopAfter) stopButton();
        if (String(args.output).includes("/c_")) throw "Disk full";
        return "ok";
      }
      return null;
    });
    let stopButton = () => undefined as void;
    const closed: string[] = [];
    const presets = [
      look("mono", "core.basic"),
      look("fancy", "filter.glow"),
      look("dusty", "filter.dust-removal"),
    ];
    const current = {
      steps: [{ effectId: "core.basic", enabled: true, opacity: 1, parameters: { exposure: 1 } }],
      name: "Custom",
    };
    const { root, unmount } = await mount(
      <BatchDialog
        presets={presets}
        portraitPresets={[look("skin", "core.structure")]}
        current={current}
        onClose={() => closed.push("x")}
      />,
    );
    await act(async () => {
      await settle();
    });
    assert.ok(text(root).includes("None yet"));
    assert.ok(button(root, "Start").classList.contains("is-disabled"));

    await click(button(root, "Whole folder…"));
    assert.ok(text(root).includes("No JPEG, TIFF or PNG photos in that folder."));
    await click(button(root, "Choose photos…"));
    assert.ok(text(root).includes("3 photos"));
    assert.ok(!text(root).includes("No JPEG"));
    assert.ok(text(root).includes("/p/Lumaquill"));

    const [lookSelect, peopleSelect] = Array.from(root.querySelectorAll("select"));
    await act(async () => {
      Simulate.change(lookSelect, { target: { value: "fancy" } } as never);
    });
    await act(async () => {
      await settle();
    });
    assert.ok(
      text(root).includes("Not available in Batch yet: Glow / Orton. Choose another look."),
      text(root),
    );
    assert.ok(button(root, "Start (3 photos)").classList.contains("is-disabled"));
    await act(async () => {
      Simulate.change(lookSelect, { target: { value: "dusty" } } as never);
    });
    await act(async () => {
      await settle();
    });
    assert.ok(!text(root).includes("Not available"));
    await act(async () => {
      Simulate.change(peopleSelect, { target: { value: "skin" } } as never);
    });
    await act(async () => {
      await settle();
    });
    assert.ok(text(root).includes("Other photos"));
    assert.equal(store["lumaquill.batch.portraitLook"], '"skin"');

    const suffix = root.querySelector<HTMLInputElement>(".batch-suffix")!;
    await act(async () => {
      Simulate.change(suffix, { target: { value: "_a:b/c" } } as never);
    });
    assert.equal(suffix.value, "_abc");

    const watermark = root.querySelectorAll<HTMLInputElement>("input[type=checkbox]")[1];
    assert.equal(watermark.disabled, true);

    await click(button(root, "Start (3 photos)"));
    await act(async () => {
      await settle(20);
    });
    assert.deepEqual(
      saved.map((s) => [s.output, (s.steps as unknown[]).length, s.watermark]),
      [
        ["/p/Lumaquill/A_abc.jpg", 0, null],
        ["/p/Lumaquill/b_abc.jpg", 1, null],
        ["/p/Lumaquill/c_abc.jpg", 0, null],
      ],
    );
    assert.ok(/Done: 2 photos saved in \d+ sec\. 1 of them with people\./.test(text(root)), text(root));
    assert.ok(text(root).includes("1 photos could not be saved:c.png — Disk full"));
    await click(button(root, "Open folder"));
    assert.deepEqual(
      f.calls.filter((c) => c.name === "open_folder").map((c) => c.args),
      [{ folder: "/p/Lumaquill" }],
    );
    await click(button(root, "Close"));
    assert.deepEqual(closed, ["x"]);
    unmount();

    // A second run stopped during photo 2 of 3 saves that photo and ends with the stopped text.
    store[WATERMARK_KEY] = JSON.stringify({ mode: "lumaquill" });
    saved.length = 0;
    stopAfter = 2;
    const second = await mount(
      <BatchDialog
        presets={builtInPresets}
        portraitPresets={ilvoPresets}
        current={null}
        onClose={() => undefined}
      />,
    );
    stopButton = () => {
      Simulate.click(button(second.root, "Stop after this photo"));
    };
    await act(async () => {
      await settle();
    });
    assert.equal(second.root.querySelectorAll<HTMLInputElement>("input[type=checkbox]")[1].checked, true);
    await click(button(second.root, "Choose photos…"));
    await click(button(second.root, "Start (3 photos)"));
    await act(async () => {
      await settle(20);
    });
    assert.equal(saved.length, 2);
    assert.ok(text(second.root).includes("Stopped. 2 photos saved in"), text(second.root));
    second.unmount();
  });

  it("asks the folder dialogs to start in the open photo's folder, then in the output folder, whose dialog asks where to save; the photos dialog where the last photo came from", async () => {
    const f = fakeShell((name, args) => {
      if (name === "open_image") return openedPhoto("/open/x.jpg");
      if (name === "native_effects") return ["core.basic"];
      if (name === "dialog.open") return args.directory ? "/chosen" : ["/p/a.jpg"];
      if (name === "batch_list_folder") return [];
      return null;
    });
    const { root, unmount } = await mountAfterOpening("/open/x.jpg");
    await click(button(root, "Whole folder…"));
    await click(button(root, "Change…"));
    await click(button(root, "Change…"));
    const starts = () => dialogStarts(f.calls);
    assert.deepEqual(starts(), ["/open", "/open", "/chosen"]);
    const titles = f.calls
      .filter((c) => c.name === "dialog.open")
      .map((c) => (c.args as Record<string, unknown>).title);
    assert.deepEqual(titles, ["Open", "Choose where to save.", "Choose where to save."]);
    await click(button(root, "Choose photos…"));
    await click(button(root, "Choose photos…"));
    assert.deepEqual(starts().slice(3), ["/open", "/p"]);
    unmount();
    resetDocumentForTests();
  });

  it("starts “Whole folder…” beside the last added photos after a run, not in its output folder", async () => {
    store["lumaquill.batch.folder"] = JSON.stringify("/photos/Lumaquill"); // the last run's output
    let listed = ["/trip/a.jpg", "/trip/b.jpg"];
    const f = fakeShell((name, args) => {
      if (name === "open_image") return openedPhoto("/photos/x.jpg");
      if (name === "native_effects") return ["core.basic"];
      if (name === "dialog.open") return args.directory ? "/chosen" : [];
      if (name === "batch_list_folder") return listed;
      return null;
    });
    const { root, unmount } = await mountAfterOpening("/photos/x.jpg");
    const starts = () => dialogStarts(f.calls);
    await click(button(root, "Whole folder…")); // beside the open photo, not in its outputs
    listed = ["/photos/Lumaquill/x_lumaquill.jpg"];
    await click(button(root, "Whole folder…")); // beside the trip's photos
    await click(button(root, "Whole folder…")); // the last photos are outputs: beside the open photo
    await click(button(root, "Change…")); // the output folder's own chooser starts in it
    assert.deepEqual(starts(), ["/photos", "/trip", "/photos", "/photos/Lumaquill"]);
    unmount();
    resetDocumentForTests();
  });

  it("checks the look again when the current edit or the preset list changes while it is open", async () => {
    fakeShell((name) => (name === "native_effects" ? ["core.basic"] : null));
    const edit = (effectId: string) => ({
      steps: [{ effectId, enabled: true, opacity: 1, parameters: {} }],
      name: "Custom",
    });
    const warned = (root: HTMLElement) => text(root).includes("Not available in Batch yet: Glow / Orton.");
    const dialog = (current: ReturnType<typeof edit> | null, presets: Preset[]) => (
      <BatchDialog presets={presets} portraitPresets={[]} current={current} onClose={() => undefined} />
    );
    // What changes, the dialog's looks before and after, and whether it warns after (it warns before
    // when it does not after).
    const cases: Array<
      [string, ReturnType<typeof edit> | null, Preset[], ReturnType<typeof edit> | null, Preset[], boolean]
    > = [
      [
        "the current edit gains a step the batch cannot render",
        edit("core.basic"),
        [],
        edit("filter.glow"),
        [],
        true,
      ],
      ["the current edit loses it", edit("filter.glow"), [], edit("core.basic"), [], false],
      [
        "the chosen preset changes",
        null,
        [look("mono", "core.basic")],
        null,
        [look("mono", "filter.glow")],
        true,
      ],
    ];
    for (const [what, current, presets, nextCurrent, nextPresets, warns] of cases) {
      const { root, unmount } = await mount(dialog(current, presets));
      await act(async () => {
        await settle();
      });
      const before = warned(root);
      await act(async () => {
        ReactDOM.render(dialog(nextCurrent, nextPresets), root);
      });
      await act(async () => {
        await settle();
      });
      assert.deepEqual([before, warned(root)], [!warns, warns], what);
      unmount();
    }
  });

  it("does not call a run done when every photo failed", async () => {
    fakeShell((name) => {
      if (name === "native_effects") return ["core.basic"];
      if (name === "dialog.open") return ["/p/a.jpg", "/p/b.jpg"];
      if (name === "batch_open")
        return { width: 10, height: 10, outWidth: 10, outHeight: 10, portrait: false };
      if (name === "batch_save") throw "Disk full";
      return null;
    });
    const { root, unmount } = await mountPlainDialog();
    await click(button(root, "Choose photos…"));
    await click(button(root, "Start (2 photos)"));
    await act(async () => {
      await settle(20);
    });
    assert.ok(!text(root).includes("Done:"), text(root));
    assert.ok(
      text(root).includes("2 photos could not be saved:a.jpg — Disk fullb.jpg — Disk full"),
      text(root),
    );
    unmount();
  });
});
