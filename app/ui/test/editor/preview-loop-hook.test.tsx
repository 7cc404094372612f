import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it, mock } from "node:test";
import "../dom";
import React, { useRef } from "react";
import { fakeShell, settle } from "../fake-shell";
import { act, mount } from "../react";
import { fakeCanvas, rawReply } from "../render/canvas";
import { openImage, resetDocumentForTests } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import { resetPreviewCaches } from "../../src/render/preview";
import { provideRenderServices, resetRenderServices } from "../../src/render/services";
import type { PreviewResult } from "../../src/render";
import { QUICK_BUSY_MARK_MS, usePreviewLoop } from "../../src/editor/screen/use-preview-loop";
import { makePipeline } from "../../src/editor/stack";
import type { Status } from "../../src/editor/StatusBar";

fakeCanvas();

// The screen's side of the loop: what it is told, in order.
let told: string[] = [];
let request: (fresh?: boolean, quick?: boolean) => void = () => undefined;

function Screen() {
  const previewRef = useRef<PreviewResult | null>(null);
  const thumbsRef = useRef<Record<string, string>>({});
  const { requestPreview } = usePreviewLoop({
    pipeline: () => makePipeline([]),
    missingThumbs: () => [],
    presetsById: () => null,
    previewRef,
    thumbsRef,
    setRendering: (on) => told.push(on ? "rendering" : "idle"),
    setStatus: (s: Status) => told.push(s.text),
    setThumbnails: () => undefined,
    setPreview: (p) => { previewRef.current = p; },
  });
  request = requestPreview;
  return null;
}

// The native render answers when the test says so.
let answerRender: () => void = () => undefined;

async function openPhoto() {
  fakeShell((name, args) => {
    if (name === "open_image") return { id: 1, name: "a.jpg", path: "/p/a.jpg", width: 6000, height: 4000, returnTo: null, filter: false, startPreset: null, colorNote: null };
    if (name === "native_effects") return ["core.basic"];
    if (name === "preview_pixels") return rawReply(Number(args.width) / 100, 2);
    if (name === "render_native") return new Promise((resolve) => { answerRender = () => resolve(rawReply(Number(args.width) / 100, 2)); });
    return null;
  });
  await openImage("/p/a.jpg");
}

beforeEach(() => {
  told = [];
  resetDocumentForTests();
  resetNativeEffects();
  resetPreviewCaches();
  resetRenderServices();
  provideRenderServices({ channelCounts: () => ({ r: [], g: [], b: [], l: [] }), drawHistogram: (_c, _ch, w = 256, h = 100) => new Uint8Array(w * h * 3) });
  mock.timers.enable({ apis: ["setTimeout"] });
});
afterEach(() => mock.timers.reset());

// Runs the request and lets its calls and timers move `ms` forward.
async function run(quick: boolean, answerAfterMs: number | null) {
  await openPhoto();
  const { unmount } = await mount(<Screen />);
  await act(async () => {
    request(false, quick);
    await settle(20);
  });
  const steps = answerAfterMs === null ? [QUICK_BUSY_MARK_MS + 50] : [answerAfterMs, QUICK_BUSY_MARK_MS + 50];
  for (const [i, ms] of steps.entries()) {
    await act(async () => {
      mock.timers.tick(ms);
      await settle(20);
      if (i === 0 && answerAfterMs !== null) answerRender();
      await settle(20);
    });
  }
  unmount();
  return told;
}

describe("preview loop's busy mark", () => {
  it("a quick render that answers within the mark's delay goes straight to its picture's status", async () => {
    const seen = await run(true, QUICK_BUSY_MARK_MS - 10);
    assert.ok(!seen.includes("Rendering preview…"), seen.join(" / "));
    assert.ok(!seen.includes("rendering"));
    assert.ok(seen.includes("Preview {w}×{h} · {ms} ms"), seen.join(" / "));
  });

  it("a quick render still running after the delay is marked busy", async () => {
    const seen = await run(true, null);
    assert.deepEqual(seen.slice(0, 2), ["rendering", "Rendering preview…"]);
  });

  it("a full render is marked busy at once", async () => {
    const seen = await run(false, 1);
    assert.deepEqual(seen.slice(0, 2), ["rendering", "Rendering preview…"]);
    assert.ok(seen.indexOf("Rendering preview…") < seen.indexOf("Preview {w}×{h} · {ms} ms"), seen.join(" / "));
  });
});
