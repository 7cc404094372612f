import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React, { useState } from "react";
import { fakeShell } from "../fake-shell";
import { act, mount } from "../react";
import { fakeCanvas, rawReply } from "../render/canvas";
import { openImage, resetDocumentForTests } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import type { PreviewResult, RegionResult } from "../../src/render";
import { makePipeline } from "../../src/editor/stack";
import { useRegionOverlay } from "../../src/editor/screen/use-region-overlay";
import type { Rect } from "../../src/editor/view-math";

fakeCanvas();

const wait = (ms: number) =>
  act(async () => {
    await new Promise((r) => setTimeout(r, ms));
  });

// A 6000 px wide photo previewed 1000 px wide: at 100 % the preview is not sharp enough.
const previewOf = (documentId: number) => ({ documentId, width: 1000, sourceWidth: 6000 }) as PreviewResult;
const VIEW: Rect = { x: 100, y: 100, width: 200, height: 150 };
// As the screen gives them: the same functions for the stage's life.
const pipeline = () => makePipeline([]);
const pixelRatio = () => 1;

interface Shown {
  region: RegionResult | null;
  setPreview: (preview: PreviewResult) => void;
  setKey: (key: string) => void;
}

function Stage({ out }: { out: { current: Shown | null } }) {
  const [preview, setPreview] = useState<PreviewResult>(() => previewOf(1));
  const [key, setKey] = useState("edit");
  const region = useRegionOverlay({
    zoom: 100,
    fill: false,
    compare: "single",
    viewport: VIEW,
    preview,
    key,
    pipeline,
    pixelRatio,
  });
  out.current = { region, setPreview, setKey };
  return null;
}

beforeEach(() => {
  resetDocumentForTests();
  resetNativeEffects();
});

describe("the sharp region over a zoomed view", () => {
  it("is asked for once per view and edit, not again for a region that does not cover it, and again for another photo", async (t) => {
    // The first region is a single pixel: it cannot cover the view.
    let covering = false;
    const f = fakeShell((name, args) => {
      if (name === "open_image")
        return { id: 1, name: "a.jpg", path: "/p/a.jpg", width: 6000, height: 4000, returnTo: null };
      if (name === "native_effects") return [];
      if (name === "render_region")
        return covering ? rawReply(Number(args.width), Number(args.height)) : rawReply(1, 1);
      return null;
    });
    await openImage("/p/a.jpg");
    const asked = () => f.names().filter((n) => n === "render_region").length;
    const out: { current: Shown | null } = { current: null };
    const { unmount } = await mount(<Stage out={out} />);
    t.after(unmount);

    await wait(400);
    assert.equal(asked(), 1);
    assert.equal(out.current!.region, null, "a region that does not cover the view is not shown");
    await wait(400);
    assert.equal(asked(), 1, "nor asked for again");

    // The edit changes: its region covers the view, and the asking ends.
    covering = true;
    act(() => out.current!.setKey("edit 2"));
    await wait(400);
    assert.equal(asked(), 2);
    assert.notEqual(out.current!.region, null);
    await wait(400);
    assert.equal(asked(), 2, "a covering region ends the asking");

    // Another photo of the same size: the shown region goes, and the new photo's is asked for.
    act(() => out.current!.setPreview(previewOf(2)));
    assert.equal(out.current!.region, null);
    await wait(400);
    assert.equal(asked(), 3);
    assert.notEqual(out.current!.region, null);
  });
});
