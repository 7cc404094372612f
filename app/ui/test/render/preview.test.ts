import assert from "node:assert/strict";
import { beforeEach, describe, it, mock } from "node:test";
import "../dom";
import { fakeShell, settle } from "../fake-shell";
import { fakeCanvas, rawReply, urls } from "./canvas";
import { openImage, resetDocumentForTests } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import { setLang } from "../../src/i18n";
import { renderPreview, renderRegion } from "../../src/render";
import { resetPreviewCaches, roundRegion } from "../../src/render/preview";
import { provideRenderServices, resetRenderServices } from "../../src/render/services";
import type { PagePipeline } from "../../src/render/services";
import { effectRegistry, ImagePipeline } from "../../src/engine";
import type { StepDto } from "../../src/bridge";

fakeCanvas();

const step = (effectId: string): StepDto => ({
  effectId,
  enabled: true,
  opacity: 1,
  parameters: { amount: 1 },
});
const pipeline = (...steps: StepDto[]): PagePipeline => ({
  getSteps: () => steps,
  process: async (image) => ({ ...image, data: image.data.map((v) => v / 2) }),
});

let histogramDraws = 0;
function services() {
  histogramDraws = 0;
  provideRenderServices({
    channelCounts: () => ({ r: [], g: [], b: [], l: [] }),
    drawHistogram: (_c, _ch, w = 256, h = 100) => {
      histogramDraws++;
      return new Uint8Array(w * h * 3);
    },
  });
}

async function open(answer: (name: string, args: Record<string, unknown>) => unknown, id = 1) {
  const f = fakeShell((name, args) => {
    if (name === "open_image")
      return {
        id,
        name: "a.jpg",
        path: "/p/a.jpg",
        width: 6000,
        height: 4000,
        returnTo: null,
        filter: false,
        startPreset: null,
        colorNote: null,
      };
    if (name === "native_effects") return ["core.basic", "filter.clarity"];
    if (name === "shell:window_set_title" || name === "window.setTitle") return null;
    return answer(name, args);
  });
  await openImage("/p/a.jpg");
  return f;
}

beforeEach(() => {
  resetDocumentForTests();
  resetNativeEffects();
  resetPreviewCaches();
  resetRenderServices();
  services();
  setLang("en");
});

describe("renderPreview", () => {
  it("needs an open photo", async () => {
    fakeShell((name) => (name === "native_effects" ? [] : null));
    await assert.rejects(renderPreview(pipeline()), {
      message: "Open a photo — Open (Ctrl+O) or drop one on the window.",
    });
  });

  it("keeps two before images of the open photo and lets the third go five seconds later", async () => {
    mock.timers.enable({ apis: ["setTimeout"] });
    try {
      const f = await open((name, args) =>
        name.startsWith("preview_pixels") || name === "render_native"
          ? rawReply(Number(args.width) / 100, 2)
          : null,
      );
      const befores = () =>
        f.calls
          .filter((c) => c.name === "preview_pixels")
          .map((c) => (c.args as Record<string, unknown>).width);
      const first = await renderPreview(pipeline(step("core.basic")));
      const second = await renderPreview(pipeline(step("core.basic")), { maxWidth: 2400 });
      await renderPreview(pipeline(step("core.basic")), { maxWidth: 2400 });
      assert.deepEqual(befores(), [1600, 2400], "each width asked once");
      assert.equal(first.width, 16);
      // The photo's own size, whatever the width of the render (the preset browser shapes its
      // thumbnails by it, so quick and full renders must not move it).
      assert.deepEqual(
        [first.sourceWidth, first.sourceHeight, second.sourceWidth, second.sourceHeight],
        [6000, 4000, 6000, 4000],
      );
      await renderPreview(pipeline(step("core.basic")), { maxWidth: 1200 });
      assert.ok(!urls.revoked.includes(first.originalUrl));
      mock.timers.tick(5000);
      assert.ok(urls.revoked.includes(first.originalUrl), "the 1600 entry is dropped");
      assert.ok(!urls.revoked.includes(second.originalUrl));
      await renderPreview(pipeline(step("core.basic")), { maxWidth: 1600 });
      assert.deepEqual(befores(), [1600, 2400, 1200, 1600]);
    } finally {
      mock.timers.reset();
    }
  });

  it("reuses the processed histograms for a draft of the same photo only", async () => {
    await open((name, args) => rawReply(Number(args.width) / 100, 2));
    const full = await renderPreview(pipeline(step("core.basic")));
    assert.deepEqual(Object.keys(full.processedHistograms).sort(), ["b", "curve", "g", "l", "r", "rgb"]);
    histogramDraws = 0;
    const draft = await renderPreview(pipeline(step("core.basic")), { draft: true });
    assert.equal(histogramDraws, 0);
    assert.equal(draft.processedHistograms, full.processedHistograms);
    await renderPreview(pipeline(step("core.basic")), { draft: false });
    assert.equal(histogramDraws, 6);
  });

  it("hands the processed pixels over before the histograms and thumbnails, and goes on when the stage is done", async () => {
    const f = await open((name, args) => rawReply(Number(args.width) / 100, 2));
    const seen: Array<[number, number, number, number]> = [];
    let shown = () => {};
    let finished = false;
    const running = renderPreview(pipeline(step("core.basic")), {
      thumbnails: [{ id: "p1", pipeline: pipeline(step("core.basic")) }],
      thumbnailWidth: 400,
      onProcessed: (pixels, documentId) => {
        seen.push([
          pixels.width,
          documentId,
          histogramDraws,
          f.calls.filter((c) => c.name === "render_native").length,
        ]);
        return new Promise<void>((resolve) => {
          shown = resolve;
        });
      },
    }).then((r) => {
      finished = true;
      return r;
    });
    await settle();
    // The before image's six histograms are drawn by then; the processed picture's are not.
    assert.deepEqual(seen, [[16, 1, 6, 1]], "the 1600-px picture, before its histograms and any thumbnail");
    assert.equal(finished, false, "the render waits for the stage");
    shown();
    const result = await running;
    assert.equal(histogramDraws, 12);
    assert.equal(result.thumbnails.p1, "data:image/jpeg;4x2;128");
  });

  it("renders natively when it can, else through the page pipeline, and draws thumbnails", async () => {
    const f = await open((name, args) => rawReply(Number(args.width) / 100, 1, 255));
    const result = await renderPreview(pipeline(step("core.basic"), step("filter.not-native")), {
      maxWidth: 800,
      thumbnails: [{ id: "p1", pipeline: pipeline() }],
      thumbnailWidth: 400,
    });
    const kinds = f.calls
      .filter((c) => /render_native|preview_pixels/.test(c.name))
      .map((c) => [
        c.name,
        (c.args as Record<string, unknown>).width,
        (c.args as Record<string, unknown>).before,
      ]);
    assert.deepEqual(kinds, [
      ["preview_pixels", 800, true],
      ["preview_pixels", 800, false],
      ["render_native", 400, undefined],
    ]);
    assert.equal(result.thumbnails.p1, "data:image/jpeg;4x1;255");
    assert.equal(typeof result.elapsedMs, "number");
    await settle();
  });

  it("keeps the preview when a thumbnail cannot render, and names that thumbnail's error", async () => {
    const missing = "The portrait AI file is missing (selfie_multiclass_256x256.onnx in the models folder).";
    await open((name, args) => {
      const steps = (args.steps ?? []) as StepDto[];
      if (name === "render_native" && steps.some((s) => s.effectId === "filter.clarity")) throw missing;
      return rawReply(Number(args.width) / 100, 1, 255);
    });
    const result = await renderPreview(pipeline(step("core.basic")), {
      thumbnails: [
        { id: "portrait", pipeline: pipeline(step("filter.clarity")) },
        { id: "plain", pipeline: pipeline(step("core.basic")) },
      ],
      thumbnailWidth: 400,
    });
    assert.equal(result.width, 16, "the preview stands");
    assert.deepEqual(
      result.thumbnails,
      { plain: "data:image/jpeg;4x1;255" },
      "the thumbnails after the failed one are drawn",
    );
    assert.deepEqual(result.thumbnailErrors, { portrait: missing });
    // The photo's own edit still fails with the back end's text.
    await assert.rejects(renderPreview(pipeline(step("filter.clarity"))), (e) => String(e).includes(missing));
    await settle();
  });
});

describe("the page's own pipeline", () => {
  it("renders an edit the native engine lacks over the working photo", async () => {
    const f = await open(() => rawReply(4, 2, 200));
    const edit = new ImagePipeline(effectRegistry);
    edit.setSteps([{ id: "a", effectId: "filter.exposure", enabled: true, opacity: 1, parameters: {} }]);
    const typed: PagePipeline = edit;
    const result = await renderPreview(typed, { maxWidth: 400 });
    assert.deepEqual(
      f.calls
        .filter((c) => /render_native|preview_pixels/.test(c.name))
        .map((c) => (c.args as Record<string, unknown>).before),
      [true, false],
    );
    assert.equal(result.width, 4);
    assert.deepEqual(
      [result.processed.width, result.processed.height, result.processed.bytes.length],
      [4, 2, 32],
    );
  });
});

describe("renderRegion", () => {
  it("rounds the rectangle and needs native filters", async () => {
    assert.deepEqual(roundRegion({ x: -3.6, y: 10.5, width: 0.2, height: 99.4 }), {
      x: 0,
      y: 11,
      width: 1,
      height: 99,
    });
    fakeShell(() => []);
    await assert.rejects(renderRegion(pipeline(), { x: 0, y: 0, width: 1, height: 1 }), {
      message: "No photo open.",
    });
    resetNativeEffects();
    const f = await open(() => rawReply(3, 2));
    await assert.rejects(renderRegion(pipeline(step("filter.lut")), { x: 0, y: 0, width: 9, height: 9 }), {
      message: "Region rendering needs native filters.",
    });
    const r = await renderRegion(pipeline(step("filter.clarity")), { x: -3.6, y: 4, width: 0.2, height: 8 });
    assert.deepEqual(f.calls.find((c) => c.name === "render_region")?.args, {
      x: 0,
      y: 4,
      width: 1,
      height: 8,
      steps: [step("filter.clarity")],
    });
    assert.deepEqual(r, { url: "data:image/jpeg;3x2;128", x: 0, y: 4, width: 3, height: 2 });
  });
});
