import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React, { useState } from "react";
import { fakeShell } from "../fake-shell";
import { act, mount } from "../react";
import { rawReply } from "../render/canvas";
import { openImage, resetDocumentForTests } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";
import type { PreviewResult, RegionResult } from "../../src/render";
import { makePipeline } from "../../src/editor/stack";
import { useRegionOverlay } from "../../src/editor/screen/use-region-overlay";
import type { Rect } from "../../src/editor/view-math";
// Also gives jsdom the stand-in canvas that the regions are encoded on.
import { until, wait } from "./screen-window";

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
  // How many times the stage has drawn: it draws again when a region arrives, shown or not.
  draws: number;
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
  out.current = { region, setPreview, setKey, draws: (out.current?.draws ?? 0) + 1 };
  return null;
}

beforeEach(() => {
  resetDocumentForTests();
  resetNativeEffects();
});

describe("the sharp region over a zoomed view", () => {
  it("is asked for once per view and edit, not again for a region that does not cover it, and again for another photo", async (t) => {
    const out: { current: Shown | null } = { current: null };
    // The first region is a single pixel: it cannot cover the view.
    let covering = false;
    // The stage's draws when each region was answered.
    const answered: number[] = [];
    const f = fakeShell((name, args) => {
      if (name === "open_image")
        return { id: 1, name: "a.jpg", path: "/p/a.jpg", width: 6000, height: 4000, returnTo: null };
      if (name === "native_effects") return [];
      if (name === "render_region") {
        answered.push(out.current!.draws);
        return covering ? rawReply(Number(args.width), Number(args.height)) : rawReply(1, 1);
      }
      return null;
    });
    await openImage("/p/a.jpg");
    const asked = () => f.names().filter((n) => n === "render_region").length;
    // Lets the stage run until the n-th region has been asked for and has reached the stage.
    const arrives = async (n: number) => {
      await until(`region ${n} is asked for`, () => asked() >= n);
      await until(`region ${n} arrives`, () => answered.length >= n && out.current!.draws > answered[n - 1]);
      assert.equal(asked(), n);
    };
    // A region asked for again would be asked for by a timer of 180 ms, set before this wait began
    // (the stage's effects have run once a region arrived): the wait ends after that timer has.
    const noMoreAsking = () => wait(400);
    const { unmount } = await mount(<Stage out={out} />);
    t.after(unmount);

    await arrives(1);
    assert.equal(out.current!.region, null, "a region that does not cover the view is not shown");
    await noMoreAsking();
    assert.equal(asked(), 1, "nor asked for again");

    // The edit changes: its region covers the view, and the asking ends.
    covering = true;
    act(() => out.current!.setKey("edit 2"));
    await arrives(2);
    assert.notEqual(out.current!.region, null);
    await noMoreAsking();
    assert.equal(asked(), 2, "a covering region ends the asking");

    // Another photo of the same size: the shown region goes, and the new photo's is asked for.
    act(() => out.current!.setPreview(previewOf(2)));
    assert.equal(out.current!.region, null);
    await arrives(3);
    assert.notEqual(out.current!.region, null);
  });
});
