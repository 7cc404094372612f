// The render loop that keeps the preview current: each request renders the preview (and the
// thumbnails of presets in view that are missing) through the render loop, shows the answer in
// one screen update, and follows up with thumbnails still missing. A change that live preview
// will render shows the render as running at once (`showPending`: the stage's badge and the
// footer's "Rendering…"), in the screen update that shows the change: drawn later, while the
// engine works, that screen update would take processor time from the render.
//
// The quick render that follows such a change leaves the status bar's text as it is: its answer
// replaces that text a frame or two later, and the text at the bottom left changed in the same
// frame as the slider at the right would have the window redraw nearly all of itself for it
// (painting on the processor, Mesa's threads would take the processors while the engine renders
// the quick preview). The full render that follows shows "Rendering preview…" as every other
// render does.
import { useMemo, useRef } from "react";
import type React from "react";
import { unstable_batchedUpdates as batched } from "react-dom";
import { prefetchBeforeImage, renderPreview } from "../../render";
import type { PreviewResult } from "../../render";
import type { EditorPreset } from "../preset-flows";
import { drawProcessedAhead } from "../Preview";
import { afterNextFrame, RenderLoop } from "../render-loop";
import type { RenderRequest } from "../render-loop";
import { makePipeline, stackForPreset } from "../stack";
import { messageOf } from "../../bridge";
import type { Status } from "../StatusBar";
import { renderWidthFor } from "../view-math";

type Pipeline = ReturnType<typeof makePipeline>;

const RENDERING: Status = { text: "Rendering preview…", tone: "busy", raw: true };
const isRenderingStatus = (status: Status) => status.tone === "busy" && status.text === RENDERING.text;

export const pixelRatio = () =>
  typeof window.devicePixelRatio === "number" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;

// The stage and its width as the last frame laid it out, kept by an observer of its box: looking
// the stage up walks the page's elements in order (behind the preset browser's, every time), and
// reading its box when a render starts lays the page out again first if anything changed since
// that frame. Without an observer (or for a stage not yet seen) both are read.
let observedStage: { stage: Element; width: number; observer: ResizeObserver } | null = null;

function stageWidth(stage: Element): number {
  if (observedStage?.stage === stage) return observedStage.width;
  const width = stage.getBoundingClientRect().width;
  observedStage?.observer.disconnect();
  observedStage = null;
  if (typeof ResizeObserver !== "function") return width;
  const observer = new ResizeObserver((entries) => {
    const seen = entries[entries.length - 1];
    const box = seen?.borderBoxSize?.[0];
    if (observedStage?.observer === observer && seen)
      observedStage.width = box ? box.inlineSize : seen.target.getBoundingClientRect().width;
  });
  observedStage = { stage, width, observer };
  observer.observe(stage, { box: "border-box" });
  return width;
}

function currentStage(): Element | null {
  const known = observedStage?.stage;
  return known?.isConnected ? known : document.querySelector(".preview");
}

export function previewRenderWidth(quick: boolean, stage: Element | null = currentStage()): number {
  const width = stage ? stageWidth(stage) : 0;
  return renderWidthFor(width > 0 ? width : null, pixelRatio(), quick);
}

export interface PreviewLoopInput {
  // The edit the preview shows, as it is now.
  pipeline: () => Pipeline;
  // Presets in view without a thumbnail.
  missingThumbs: () => string[];
  presetsById: (id: string | null) => EditorPreset | null;
  previewRef: React.MutableRefObject<PreviewResult | null>;
  thumbsRef: React.MutableRefObject<Record<string, string>>;
  // The thumbnails that could not be rendered, each with its error's message (asked for again
  // only after a fresh render).
  thumbErrorsRef: React.MutableRefObject<Record<string, string>>;
  setRendering: (rendering: boolean) => void;
  setStatus: React.Dispatch<React.SetStateAction<Status>>;
  setThumbnails: (thumbnails: Record<string, string>) => void;
  setThumbnailErrors: (errors: Record<string, string>) => void;
  setPreview: (preview: PreviewResult) => void;
}

// The loop is made once, with the functions of the first call (they read the screen through refs).
export function usePreviewLoop(input: PreviewLoopInput) {
  const {
    pipeline,
    missingThumbs,
    presetsById,
    previewRef,
    thumbsRef,
    thumbErrorsRef,
    setRendering,
    setStatus,
    setThumbnails,
    setThumbnailErrors,
    setPreview,
  } = input;
  const renderSerial = useRef(0);
  // The status that a pending render's mark replaced, shown again when that render is not made,
  // and whether the mark now shown is a pending render's.
  const beforeMark = useRef<Status | null>(null);
  const pendingShown = useRef(false);
  // Marks the preview as rendering, and with `withStatus` the status bar too; a screen that
  // already shows the mark is left as it is.
  const markRendering = (withStatus: boolean) => {
    setRendering(true);
    if (!withStatus) return;
    setStatus((shown) => {
      if (isRenderingStatus(shown)) return shown;
      beforeMark.current = shown;
      return RENDERING;
    });
  };
  const loop: RenderLoop<Pipeline> = useMemo(
    () =>
      new RenderLoop<Pipeline>({
        now: () => Date.now(),
        render: async (request: RenderRequest<Pipeline>) => {
          // A quick render whose change already showed the badge leaves the status text to its answer.
          const withStatus = !request.quick || !pendingShown.current;
          pendingShown.current = false;
          if (request.fresh) {
            thumbsRef.current = {};
            thumbErrorsRef.current = {};
          }
          const wanted = request.quick
            ? []
            : missingThumbs()
                .slice(0, 12)
                .map((id) => ({ id, pipeline: makePipeline(stackForPreset(presetsById(id))) }));
          const started = performance.now();
          const serial = ++renderSerial.current;
          // Both widths are read now, while the page's layout is current: read after the answer's
          // screen update, the stage's size would lay the whole page out inside that task.
          const width = previewRenderWidth(request.quick);
          const quickWidth = request.quick ? width : previewRenderWidth(true);
          // A new picture of the photo on the stage goes on the canvas as soon as its pixels arrive
          // and reaches the screen with the next frame; the histograms, the thumbnails and the screen
          // update that records the answer follow that frame.
          const running = renderPreview(request.pipeline, {
            maxWidth: width,
            draft: request.quick,
            thumbnails: wanted,
            thumbnailWidth: 320,
            onProcessed: (pixels, documentId) => {
              const drawing =
                request.fresh || previewRef.current?.documentId !== documentId
                  ? null
                  : drawProcessedAhead(pixels);
              return drawing?.then(() => new Promise<void>((shown) => afterNextFrame(shown)));
            },
          });
          // The screen shows the render as running once the request is on its way, so that drawing
          // the screen overlaps the engine's work instead of delaying it.
          setTimeout(() => {
            if (serial !== renderSerial.current || !loop.busy) return;
            batched(() => {
              markRendering(withStatus);
              if (request.fresh) {
                setThumbnails({});
                setThumbnailErrors({});
              }
            });
          }, 0);
          try {
            const result = await running;
            const ms = Math.round(performance.now() - started);
            // One screen update for the whole answer (outside event handlers each state change
            // would otherwise draw the screen again on its own).
            batched(() => {
              if (request.fresh || Object.keys(result.thumbnails).length > 0) {
                thumbsRef.current = { ...thumbsRef.current, ...result.thumbnails };
                setThumbnails(thumbsRef.current);
              }
              if (request.fresh || Object.keys(result.thumbnailErrors).length > 0) {
                thumbErrorsRef.current = { ...thumbErrorsRef.current, ...result.thumbnailErrors };
                setThumbnailErrors(thumbErrorsRef.current);
              }
              setPreview(result);
              setStatus({
                text: "Preview {w}×{h} · {ms} ms",
                tone: "ok",
                params: { w: result.width, h: result.height, ms },
              });
            });
            // The first quick preview of a photo needs the before image at the quick width: fetch
            // it now rather than when the first slider moves.
            if (!request.quick) prefetchBeforeImage(quickWidth);
            return true;
          } catch (error) {
            console.warn("[Lumaquill] preview failed", error);
            setStatus({ text: messageOf(error), tone: "error" });
            return false;
          }
        },
        followUp: () =>
          missingThumbs().length > 0 ? { pipeline: pipeline(), fresh: false, quick: false } : null,
        // In a task of its own: the loop goes idle in the task that shows the answer, and a second
        // screen update there would make that task longer still.
        onIdle: () =>
          setTimeout(() => {
            if (!loop.busy) setRendering(false);
          }, 0),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made once: the first call's functions read the screen through refs
    [],
  );

  const requestPreview = (fresh = false, quick = false) => loop.request(input.pipeline(), fresh, quick);
  // A render is on its way (live preview's timers run): marked now, unless renders are blocked.
  const showPending = () => {
    if (loop.isBlocked()) return;
    pendingShown.current = true;
    markRendering(false);
  };
  // The pending render will not be made: with no render running, its mark goes.
  const dropPending = () => {
    const marked = pendingShown.current;
    pendingShown.current = false;
    if (!marked || loop.busy) return;
    setRendering(false);
    setStatus((shown) => (isRenderingStatus(shown) && beforeMark.current ? beforeMark.current : shown));
  };
  return { loop, requestPreview, showPending, dropPending };
}
