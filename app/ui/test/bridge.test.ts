import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { flush, installShell, removeShell } from "./dom";
import {
  aiRestore,
  autoBeauty,
  cancelReturn,
  currentDocument,
  decodeRawPixels,
  DESKTOP_API_MISSING,
  DOCUMENT_EVENT,
  getApplyLabels,
  isAllNative,
  loadNativeEffects,
  nativeEffectSet,
  openImage,
  resetDocumentForTests,
  sentSteps,
  watchPhotoshop,
} from "../src/bridge";
import { resetNativeEffects } from "../src/bridge/native";
import { setLang } from "../src/i18n";
import type { DocumentInfo, PipelineLike, StepDto } from "../src/bridge";

const doc = (over: Partial<DocumentInfo> = {}): DocumentInfo => ({
  id: 1,
  name: "a.jpg",
  path: "/p/a.jpg",
  width: 4,
  height: 3,
  returnTo: null,
  filter: false,
  startPreset: null,
  colorNote: null,
  ...over,
});
const step = (effectId: string, enabled = true, opacity = 1): StepDto => ({
  effectId,
  enabled,
  opacity,
  parameters: { x: 1 },
});
const pipeline = (...steps: StepDto[]): PipelineLike => ({
  getSteps: () => steps.map((s, i) => ({ ...s, id: `s${i}` })),
});

beforeEach(() => {
  removeShell();
  resetDocumentForTests();
  resetNativeEffects();
});

describe("raw pixel replies", () => {
  it("reads the little-endian size and views the rows without copying", () => {
    const buffer = new ArrayBuffer(8 + 2 * 1 * 4);
    const view = new DataView(buffer);
    view.setUint32(0, 0x00010002, true);
    view.setUint32(4, 1, true);
    const d = decodeRawPixels(buffer);
    assert.deepEqual([d.width, d.height, d.bytes.byteOffset, d.bytes.length], [0x00010002, 1, 8, 8]);
    assert.equal(d.bytes.buffer, buffer);
    assert.throws(() => decodeRawPixels(new ArrayBuffer(7)), /too short/);
  });
});

describe("without the desktop window", () => {
  it("fails every call with the not-available text", async () => {
    await assert.rejects(openImage("/p/a.jpg"), (e) => e === DESKTOP_API_MISSING);
    await assert.rejects(autoBeauty(), (e) => e === DESKTOP_API_MISSING);
    // Calls that open a channel still answer with a promise.
    const pending = aiRestore("denoise", 0.5, null, () => {});
    assert.ok(pending instanceof Promise);
    await assert.rejects(pending, (e) => e === DESKTOP_API_MISSING);
  });
});

describe("openImage", () => {
  it("checks the extension before asking the back end", async () => {
    const cases: Array<[string, boolean]> = [
      ["/p/IMG_1.JPG", true],
      ["/p/scan.tiff", true],
      ["/p/job.LQJOB", true],
      ["/p/a.webp", false],
      ["/p/noext", false],
    ];
    for (const [path, accepted] of cases) {
      const { calls } = installShell(() => doc());
      if (accepted) {
        assert.equal(await openImage(path), true, path);
        assert.deepEqual(calls[0], { name: "open_image", args: { path, fromCommandLine: false } });
      } else {
        const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
        await assert.rejects(
          openImage(path),
          (e) => e === `Cannot open “.${ext}” files yet — use JPEG, TIFF or PNG.`,
        );
        assert.equal(calls.length, 0, path);
      }
    }
  });

  it("keeps the answer as the current document, titles the window and announces it", async () => {
    const { calls } = installShell((name) => {
      if (name === "shell:window_set_title") throw "no title today";
      return doc({ id: 7, name: "b.png" });
    });
    let events = 0;
    const ids: Array<number | null> = [];
    const stop = watchPhotoshop({ onDocumentChange: (id) => ids.push(id) });
    window.addEventListener(DOCUMENT_EVENT, () => events++);
    assert.equal(await openImage("/p/b.png", true), true);
    stop();
    assert.equal(currentDocument()?.id, 7);
    assert.deepEqual(calls[0].args, { path: "/p/b.png", fromCommandLine: true });
    assert.deepEqual(calls[1], { name: "shell:window_set_title", args: { title: "b.png — Lumaquill" } });
    assert.equal(events, 1);
    assert.deepEqual(ids, [7]);
  });

  it("keeps the previous document when the back end refuses", async () => {
    installShell(() => doc({ id: 1 }));
    await openImage("/p/a.jpg");
    installShell(() => {
      throw "Cannot read this file: /p/c.jpg";
    });
    await assert.rejects(openImage("/p/c.jpg"), (e) => e === "Cannot read this file: /p/c.jpg");
    assert.equal(currentDocument()?.id, 1);
  });

  it("asks with the Photos dialog when no path is given, started where the last photo came from", async () => {
    let picked: unknown = null;
    const { calls } = installShell((name, args) =>
      name === "shell:dialog_open" ? picked : doc({ path: String(args.path) }),
    );
    let events = 0;
    window.addEventListener(DOCUMENT_EVENT, () => events++);
    assert.equal(await openImage(), false);
    assert.deepEqual(calls[0].args.filters, [
      { name: "Photos", extensions: ["jpg", "jpeg", "png", "tif", "tiff"] },
    ]);
    assert.equal(events, 0);
    assert.equal(calls[0].args.defaultPath, undefined, "no photo yet: the shell picks the folder");
    picked = ["/p/x.tif", "/p/y.tif"];
    assert.equal(await openImage(), true);
    assert.equal(calls.find((c) => c.name === "open_image")?.args.path, "/p/x.tif");
    picked = "/q/z.png";
    assert.equal(await openImage(), true);
    const dialogs = calls.filter((c) => c.name === "shell:dialog_open").map((c) => c.args.defaultPath);
    assert.deepEqual(dialogs, [undefined, undefined, "/p"]);
    setLang("th");
    try {
      await openImage();
    } finally {
      setLang("en");
    }
    const thai = calls.filter((c) => c.name === "shell:dialog_open").at(-1)!;
    assert.deepEqual(thai.args.filters, [{ name: "ภาพ", extensions: ["jpg", "jpeg", "png", "tif", "tiff"] }]);
    assert.equal(thai.args.defaultPath, "/q");
  });
});

describe("apply labels and cancelling a return", () => {
  it("names the apply button by where the photo came from", async () => {
    const cases: Array<[Partial<DocumentInfo>, string | null]> = [
      [{ returnTo: "photoshop", filter: true }, "Apply to layer"],
      [{ returnTo: "photoshop", filter: false }, "Apply & Return"],
      [{ returnTo: "lightroom" }, "Apply & Return"],
      [{ returnTo: null }, null],
    ];
    assert.equal(getApplyLabels(), null);
    for (const [over, apply] of cases) {
      installShell(() => doc(over));
      await openImage("/p/a.jpg");
      assert.equal(getApplyLabels()?.apply ?? null, apply);
    }
    assert.equal(getApplyLabels(), null);
  });

  it("tells the host only for a photo that came from one, and swallows its errors", async () => {
    const { calls } = installShell((name) => {
      if (name === "cancel_return") throw "Internal state error";
      return doc();
    });
    await cancelReturn();
    await openImage("/p/a.jpg");
    await cancelReturn();
    assert.equal(calls.filter((c) => c.name === "cancel_return").length, 0);
    const host = installShell((name) => {
      if (name === "cancel_return") throw "Internal state error";
      return doc({ returnTo: "lightroom" });
    });
    await openImage("/p/a.jpg");
    await cancelReturn();
    assert.equal(host.calls.filter((c) => c.name === "cancel_return").length, 1);
  });
});

describe("native effects and sent steps", () => {
  it("sends only enabled steps with opacity above 0, as StepDto records", () => {
    const p = pipeline(
      step("core.basic"),
      step("filter.glow", false),
      step("filter.haze", true, 0),
      step("filter.bw", true, 0.5),
    );
    assert.deepEqual(sentSteps(p), [
      { effectId: "core.basic", enabled: true, opacity: 1, parameters: { x: 1 } },
      { effectId: "filter.bw", enabled: true, opacity: 0.5, parameters: { x: 1 } },
    ]);
    assert.equal(isAllNative(pipeline(step("filter.glow", false), step("filter.glow", true, 0))), true);
  });

  it("asks for the list once and keeps the two basic effects when that fails", async () => {
    const warnings: unknown[][] = [];
    const warn = console.warn;
    console.warn = (...a: unknown[]) => {
      warnings.push(a);
    };
    try {
      const { calls } = installShell(() => {
        throw "Command native_effects not found";
      });
      await Promise.all([loadNativeEffects(), loadNativeEffects()]);
      await loadNativeEffects();
      assert.equal(calls.length, 1);
      assert.deepEqual([...nativeEffectSet()], ["core.basic", "core.structure"]);
      assert.equal(warnings[0][0], "[Lumaquill] native effect list unavailable");
      assert.equal(isAllNative(pipeline(step("filter.bw"))), false);
    } finally {
      console.warn = warn;
    }
  });

  it("uses the answered list once it arrived", async () => {
    installShell(() => ["core.basic", "filter.bw"]);
    await loadNativeEffects();
    assert.equal(isAllNative(pipeline(step("filter.bw"))), true);
    assert.equal(isAllNative(pipeline(step("core.structure"))), false);
  });
});

describe("wrappers", () => {
  it("sends defaults and progress channels as the commands expect", async () => {
    const parts: unknown[][] = [];
    const { calls } = installShell(() => null);
    await autoBeauty();
    assert.deepEqual(calls[0], { name: "auto_beauty", args: { strength: 0.5 } });
    const run = aiRestore("denoise", 0.7, undefined, (...a) => parts.push(a));
    await flush();
    const sent = calls[1];
    assert.deepEqual(
      [sent.name, sent.args.kind, sent.args.strength, "sharpness" in sent.args],
      ["ai_restore", "denoise", 0.7, false],
    );
    assert.match(String(sent.args.onProgress), /^__CHANNEL__:\d+$/);
    await run;
  });
});
