// The sharp 100 % region over a zoomed view: rendered 180 ms after the view settles, when the
// preview is not sharp enough at that zoom and the last region does not cover the view; dropped
// when the zoom ends or another photo is shown.
import { useEffect, useRef, useState } from "react";
import { renderRegion } from "../../render";
import type { PreviewResult, RegionResult } from "../../render";
import { previewSteps } from "../cards/mask-keys";
import type { AreaStep } from "../cards/mask-keys";
import { stackSignature } from "../stack";
import type { makePipeline, Step } from "../stack";
import { overlayCovers, previewSharpEnough, regionRequestRect } from "../view-math";
import type { CompareMode, Rect } from "../view-math";

export interface RegionOverlayInput {
  zoom: number | null;
  fill: boolean;
  compare: CompareMode;
  viewport: Rect | null;
  preview: PreviewResult | null;
  // Changes whenever the rendered edit does: a region of another edit is not shown.
  key: string;
  // Both keep their identity for the stage's life (a new one asks for a region again).
  pipeline: () => ReturnType<typeof makePipeline>;
  pixelRatio: () => number;
}

// The edit a region is rendered for: the signature of the stack the preview renders (with the
// viewed mask applied), the id of the step whose mask is viewed and the rerender counter.
export function regionOverlayKey(
  steps: Step[],
  maskView: string | null,
  area: AreaStep | null,
  rerenders: number,
): string {
  return (
    stackSignature(previewSteps(steps, maskView, area) as Step[]) + "|" + (maskView ?? "") + "|" + rerenders
  );
}

// The region to show over the view, or null.
export function useRegionOverlay({
  zoom,
  fill,
  compare,
  viewport,
  preview,
  key,
  pipeline,
  pixelRatio,
}: RegionOverlayInput): RegionResult | null {
  const [overlay, setOverlay] = useState<{ key: string; region: RegionResult } | null>(null);
  const regionSerial = useRef(0);
  useEffect(() => {
    if (zoom === null || fill) setOverlay(null);
  }, [zoom, fill]);
  const documentId = preview?.documentId;
  useEffect(() => {
    setOverlay(null);
  }, [documentId]);
  // A region is asked for when the view or the edit changes: not when one arrives (one that does
  // not cover the view would ask again and again) nor for each new preview of the same size.
  const width = preview?.width;
  const sourceWidth = preview?.sourceWidth;
  const covered =
    overlay !== null && overlay.key === key && viewport !== null && overlayCovers(overlay.region, viewport);
  useEffect(() => {
    if (zoom === null || fill || compare === "side" || !viewport || covered) return undefined;
    if (width === undefined || sourceWidth === undefined) return undefined;
    if (previewSharpEnough(width, sourceWidth, zoom, pixelRatio())) return undefined;
    const later = setTimeout(() => {
      const serial = ++regionSerial.current;
      renderRegion(pipeline(), regionRequestRect(viewport)).then(
        (region) => {
          if (serial === regionSerial.current) setOverlay({ key, region });
        },
        (error) => console.warn("[Lumaquill] region render failed", error),
      );
    }, 180);
    return () => clearTimeout(later);
  }, [viewport, zoom, fill, compare, key, width, sourceWidth, covered, pipeline, pixelRatio]);
  return overlay &&
    overlay.key === key &&
    viewport &&
    (overlayCovers(overlay.region, viewport) || viewport.width > 5000 || viewport.height > 5000)
    ? overlay.region
    : null;
}
