import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import { fakeShell } from "../fake-shell";
import { openImage, PROGRESS_EVENT, resetDocumentForTests, RETURNED_EVENT } from "../../src/bridge";
import type { DocumentInfo, StepDto } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import { setLang } from "../../src/i18n";
import { applyPipelineAsNewLayer, batch, editName, recordedEdit, suggestedName } from "../../src/render";
import { folderOf, withPageTime } from "../../src/render/apply";
import { secondsLeft } from "../../src/render/batch";
import { provideRenderServices, resetRenderServices } from "../../src/render/services";
import { linearToSrgb } from "../../src/engine";
import type { PagePipeline } from "../../src/render/services";

const step = (effectId: string, enabled = true, opacity = 1): StepDto => ({
  effectId,
  enabled,
  opacity,
  parameters: { a: 1 },
});
const pipeline = (...steps: StepDto[]): PagePipeline => ({
  getSteps: () => steps,
  process: async (image) => ({ ...image, data: image.data.map(() => 0.25) }),
});
const progress: string[] = [];
window.addEventListener(PROGRESS_EVENT, (e) => progress.push(String((e as CustomEvent).detail)));

async function open(
  over: Partial<DocumentInfo>,
  answer: (name: string, args: Record<string, unknown>, headers?: Record<string, string>) => unknown,
) {
  const f = fakeShell((name, args, call) => {
    if (name === "open_image")
      return {
        id: 1,
        name: "holiday.jpeg",
        path: "C:\\Photos\\holiday.jpeg",
        width: 40,
        height: 30,
        returnTo: null,
        filter: false,
        startPreset: null,
        colorNote: null,
        ...over,
      };
    if (name === "native_effects") return ["core.basic", "filter.dehaze"];
    if (name === "window.setTitle") return null;
    return answer(name, args, call.headers);
  });
  await openImage("/p/a.jpg");
  return f;
}

beforeEach(() => {
  resetDocumentForTests();
  resetNativeEffects();
  resetRenderServices();
  setLang("en");
  progress.length = 0;
});

describe("names", () => {
  it("suggests a new file name beside the photo", () => {
    const cases: Array<[string, string]> = [
      ["holiday.jpeg", "holiday-lq.jpg"],
      ["scan.TIF", "scan-lq.tif"],
      [".hidden", ".hidden-lq.jpg"],
      ["a.b.PNG", "a.b-lq.png"],
      ["noext", "noext-lq.jpg"],
      ["x.webp", "x-lq.jpg"],
      ["y.tiff", "y-lq.tiff"],
    ];
    for (const [name, suggestion] of cases) assert.equal(suggestedName(name), suggestion, name);
    assert.deepEqual(folderOf("C:\\Photos\\a.jpg"), { folder: "C:\\Photos", separator: "\\" });
    assert.deepEqual(folderOf("/home/u/a.jpg"), { folder: "/home/u", separator: "/" });
  });

  it("records the edit under the layer name without the product prefix", () => {
    const cases: Array<[string, string]> = [
      ["Lumaquill · Warm", "Warm"],
      ["Lumaquill Ilvo · Soft skin", "Soft skin"],
      ["Lumaquill · ", "Lumaquill"],
      ["Lumaquill", "Lumaquill"],
      ["My layer", "My layer"],
      ["Lumaquill two words · X", "Lumaquill two words · X"],
    ];
    for (const [layer, name] of cases) assert.equal(editName(layer), name, layer);
    assert.equal(
      recordedEdit([step("core.basic")], "Lumaquill · Warm"),
      '{"schemaVersion":1,"id":"lumaquill-filter-edit","name":"Warm","category":"Core","favorite":false,"builtIn":false,' +
        '"effects":[{"effect":"core.basic","enabled":true,"opacity":1,"params":{"a":1}}]}',
    );
    assert.equal(withPageTime("Saved a.jpg (4×3) in 0.2s", 12.345), "Saved a.jpg (4×3) in 12.3s");
  });
});

describe("Save As", () => {
  it("refuses the photo's own path in any letter case, and a cancelled dialog, writing nothing", async () => {
    let chosen: string | null = "c:\\photos\\HOLIDAY.JPEG";
    const f = await open({}, (name) => (name === "dialog.save" ? chosen : "Saved"));
    await assert.rejects(applyPipelineAsNewLayer(pipeline(step("core.basic"))), {
      message: "Choose a new file name — Lumaquill does not overwrite the original photo.",
    });
    chosen = null;
    setLang("th");
    await assert.rejects(applyPipelineAsNewLayer(pipeline()), { message: "ยกเลิกการบันทึกแล้ว" });
    const saves = f.calls
      .filter((c) => c.name === "dialog.save")
      .map((c) => c.args as Record<string, unknown>);
    const save = saves[0];
    assert.equal(save.defaultPath, "C:\\Photos\\holiday-lq.jpg");
    // The dialog itself refuses the original while it is open, in the page's words.
    assert.deepEqual(save.refuse, {
      path: "C:\\Photos\\holiday.jpeg",
      message: "Choose a new file name — Lumaquill does not overwrite the original photo.",
    });
    assert.equal(
      (saves[1].refuse as { message: string }).message,
      "เลือกชื่อไฟล์ใหม่ — Lumaquill ไม่เขียนทับภาพต้นฉบับ",
    );
    assert.deepEqual(
      (save.filters as Array<{ name: string }>).map((x) => x.name),
      ["JPEG", "TIFF 16-bit", "PNG"],
    );
    assert.ok(!f.names().some((n) => n === "export_image" || n === "save_rgba16" || n === "set_watermark"));
  });

  it("exports natively with the stored watermark and names the effects in its progress", async () => {
    const wm = { light: [1], dark: [2], artPos: "br", logoPos: "bl", corner: "br", margin: 8 };
    provideRenderServices({
      loadWatermark: () => ({ mode: "brand" }),
      renderWatermark: async (_s, w, h) => ({ ...wm, w, h }),
    });
    const f = await open({}, (name, args) => {
      if (name === "dialog.save") return "C:\\Out\\x.tif";
      if (name === "export_image") {
        const channel = args.onProgress as { onmessage(m: unknown): void };
        channel.onmessage({ stage: "render", step: 1, steps: 2, effect: "filter.dehaze" });
        channel.onmessage({ stage: "render", step: 2, steps: 2, effect: "filter.unknown" });
        channel.onmessage({ stage: "render", step: 3, steps: 4 });
        channel.onmessage({ stage: "encode", step: 0, steps: 0, effect: "" });
        channel.onmessage({ stage: "other" });
        return "Saved x.tif (40×30) in 1.5s";
      }
      return null;
    });
    assert.equal(
      await applyPipelineAsNewLayer(pipeline(step("core.basic"), step("filter.dehaze", false))),
      "Saved x.tif (40×30) in 1.5s",
    );
    assert.deepEqual(f.calls.find((c) => c.name === "set_watermark")!.args, {
      watermark: { ...wm, w: 40, h: 30 },
    });
    assert.deepEqual(
      (f.calls.find((c) => c.name === "export_image")!.args as Record<string, unknown>).steps,
      [step("core.basic")],
    );
    assert.deepEqual(progress, [
      "Choose where to save…",
      "Rendering 40×30…",
      "Rendering 40×30… Dehaze (1/2)",
      "Rendering 40×30… filter.unknown (2/2)",
      "Rendering 40×30 — part 3 of 4",
      "Writing 16-bit TIFF…",
    ]);
  });

  it("saves through the page pipeline when a filter is not native, timing the page's own work", async () => {
    let body: Uint8Array | null = null;
    let headers: Record<string, string> | undefined;
    const f = await open({ width: 2, height: 1 }, (name, args, h) => {
      if (name === "dialog.save") return "/out/my photo #1.png";
      if (name === "full_pixels16") {
        const reply = new ArrayBuffer(8 + 2 * 8);
        const view = new DataView(reply);
        view.setUint32(0, 2, true);
        view.setUint32(4, 1, true);
        for (let i = 0; i < 8; i++) view.setUint16(8 + i * 2, 65535, true);
        return reply;
      }
      if (name === "save_rgba16") {
        body = args as unknown as Uint8Array;
        headers = h;
        return "Saved my photo #1.png (2×1) in 0.0s";
      }
      return null;
    });
    const message = await applyPipelineAsNewLayer(pipeline(step("filter.page-only")));
    assert.match(message, /^Saved my photo #1\.png \(2×1\) in \d+\.\ds$/);
    assert.deepEqual(headers, {
      "x-path": "%2Fout%2Fmy%20photo%20%231.png",
      "x-width": "2",
      "x-height": "1",
    });
    const values = new Uint16Array(body!.buffer.slice(body!.byteOffset, body!.byteOffset + body!.byteLength));
    const v = Math.round(65535 * linearToSrgb(0.25));
    assert.deepEqual([...values], [v, v, v, 65535, v, v, v, 65535], "0.25 in sRGB, alpha opaque");
    assert.ok(progress.includes("Reading 2×1 pixels…") && progress.includes("Writing PNG…"));
    assert.ok(!f.names().includes("export_image"));
  });
});

describe("sending back", () => {
  it("records the edit, reports the stages and announces the return", async () => {
    let returned = 0;
    window.addEventListener(RETURNED_EVENT, () => returned++);
    const f = await open({ returnTo: "photoshop" }, (name, args) => {
      if (name === "return_result") {
        const channel = args.onProgress as { onmessage(m: unknown): void };
        channel.onmessage({ stage: "render", step: 1, steps: 3 });
        channel.onmessage({ stage: "encode" });
        return "Sent back to photoshop (40×30) in 0.4s";
      }
      return null;
    });
    await assert.rejects(applyPipelineAsNewLayer(pipeline(step("filter.page-only"))), {
      message: /cannot be sent back/,
    });
    assert.equal(returned, 0);
    assert.equal(
      await applyPipelineAsNewLayer(pipeline(step("core.basic")), "Lumaquill · Warm"),
      "Sent back to photoshop (40×30) in 0.4s",
    );
    const args = f.calls.find((c) => c.name === "return_result")!.args as Record<string, unknown>;
    assert.equal(args.layer, "Lumaquill · Warm");
    assert.equal(JSON.parse(String(args.edit)).name, "Warm");
    assert.equal(returned, 1);
    assert.deepEqual(progress, [
      "Rendering 40×30…",
      "Rendering 40×30 — part 1 of 3",
      "Sending to Photoshop…",
    ]);
    assert.ok(!f.names().includes("dialog.save"));
  });
});

describe("batch", () => {
  it("goes on past a failing photo and bases the time left on the photos done", async (t) => {
    let clock = 0;
    t.mock.method(performance, "now", () => clock); // restored when the test ends, passed or failed
    const saved: Array<Record<string, unknown>> = [];
    provideRenderServices({
      loadWatermark: () => "settings",
      renderWatermark: async (_s, w, h) => ({ w, h }),
    });
    fakeShell((name, args) => {
      if (name === "batch_open") {
        clock += 4000;
        if (String(args.path).includes("bad")) throw "Cannot read this file: C:\\in\\bad.jpg";
        return {
          width: 10,
          height: 10,
          outWidth: 5,
          outHeight: 5,
          portrait: String(args.path).includes("face"),
        };
      }
      if (name === "batch_save") {
        clock += 2000;
        saved.push(args);
        return "done";
      }
      return null;
    });
    const seen: unknown[] = [];
    const summary = await batch.run(
      {
        files: ["C:\\in\\face.jpg", "C:\\in\\bad.jpg", "C:\\in\\c.tiff"],
        folder: "D:\\out",
        watermark: true,
        suffix: "-lq",
        format: "jpg",
        autoTone: true,
        longSide: null,
        steps: [step("core.basic"), step("filter.dust-removal"), step("filter.x", true, 0)],
        portraitSteps: [step("filter.skin")],
      },
      (p) => seen.push(p),
      () => false,
    );
    assert.deepEqual(seen, [
      { index: 0, total: 3, name: "face.jpg" },
      { index: 1, total: 3, name: "bad.jpg", secondsLeft: 12 },
      { index: 2, total: 3, name: "c.tiff", secondsLeft: 5 },
    ]);
    assert.deepEqual(summary, {
      done: 2,
      failed: [{ name: "bad.jpg", error: "Cannot read this file: C:\\in\\bad.jpg" }],
      stopped: false,
      portraits: 1,
      folder: "D:\\out",
      seconds: 16,
    });
    assert.deepEqual(
      saved.map((s) => [
        s.output,
        (s.steps as StepDto[]).map((x) => x.effectId),
        s.watermark,
        s.autoTone,
        s.longSide,
      ]),
      [
        ["D:\\out\\face-lq.jpg", ["filter.skin"], { w: 5, h: 5 }, true, null],
        ["D:\\out\\c-lq.jpg", ["core.basic"], { w: 5, h: 5 }, true, null],
      ],
    );
  });

  it("stops between photos and lists what the native engine cannot do", async () => {
    fakeShell((name) =>
      name === "native_effects"
        ? ["core.basic"]
        : name === "batch_open"
          ? { outWidth: 1, outHeight: 1, portrait: true }
          : "ok",
    );
    let n = 0;
    const summary = await batch.run(
      {
        files: ["/a.jpg", "/b.jpg"],
        folder: "/o",
        watermark: false,
        suffix: "",
        format: "png",
        autoTone: false,
        steps: [step("core.basic")],
      },
      () => undefined,
      () => n++ > 0,
    );
    assert.deepEqual([summary.done, summary.stopped, summary.portraits], [1, true, 0]);
    assert.deepEqual(
      await batch.unsupported([
        step("core.basic"),
        step("filter.dehaze"),
        step("filter.dust-removal"),
        step("filter.q", false),
      ]),
      ["Dehaze"],
    );
    assert.equal(secondsLeft(10, 0, 5), undefined);
    assert.equal(secondsLeft(7, 2, 5), 11);
  });

  it("picks photos and folders through the shell's dialogs", async () => {
    let answer: unknown = null;
    const f = fakeShell(() => answer);
    assert.deepEqual(await batch.pickFiles(), []);
    assert.equal(await batch.pickFolder(), null);
    answer = ["/a.jpg", "/b.png"];
    assert.deepEqual(await batch.pickFiles(), ["/a.jpg", "/b.png"]);
    answer = "/folder";
    assert.equal(await batch.pickFolder(), "/folder");
    assert.deepEqual((f.calls[0].args as Record<string, unknown>).filters, [
      { name: "Photos", extensions: ["jpg", "jpeg", "tif", "tiff", "png"] },
    ]);
    setLang("th");
    await batch.pickFiles("/p");
    const thai = f.calls.at(-1)!.args as Record<string, unknown>;
    assert.deepEqual(
      [thai.filters, thai.defaultPath],
      [[{ name: "ภาพ", extensions: ["jpg", "jpeg", "tif", "tiff", "png"] }], "/p"],
    );
    assert.equal((f.calls[1].args as Record<string, unknown>).directory, true);
  });
});
