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
import { unstable_batchedUpdates as batched } from "react-dom";
import { prefetchBeforeImage, renderPreview } from "../../render";
import type { EditorPreset } from "../preset-flows";
import { drawProcessedAhead } from "../Preview";
import { afterNextFrame, RenderLoop } from "../render-loop";
import type { RenderRequest } from "../render-loop";
import { makePipeline, stackForPreset } from "../stack";
import { messageOf } from "../../bridge";
import type { Status } from "../StatusBar";
import { isRenderingStatus } from "./screen-actions";
import type { ScreenActions } from "./screen-actions";
import { renderWidthFor } from "../view-math";

type Pipeline = ReturnType<typeof makePipeline>;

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
  // The screen whose preview, thumbnails, status and rendering mark the loop keeps.
  screen: ScreenActions;
  // The edit the preview shows, as it is now.
  pipeline: () => Pipeline;
  presetsById: (id: string | null) => EditorPreset | null;
}

// The render loop of a screen, made once with it.
export function previewLoop({ screen, pipeline, presetsById }: PreviewLoopInput) {
  const { store, dispatch } = screen;
  let renderSerial = 0;
  // The status that a pending render's mark replaced, shown again when that render is not made,
  // and whether the mark now shown is a pending render's.
  let beforeMark: Status | null = null;
  let pendingShown = false;
  // The presets the browser shows.
  let visible: string[] = [];
  // Presets in view without a thumbnail (all of them for a fresh render).
  const missingThumbs = (fresh = false) => {
    const { thumbnails, thumbnailErrors } = store.get();
    return visible.filter(
      (id) => (fresh || (!thumbnails[id] && !(id in thumbnailErrors))) && presetsById(id) !== null,
    );
  };
  // Marks the preview as rendering, and with `withStatus` the status bar too, keeping the status
  // the mark replaces.
  const markRendering = (withStatus: boolean) => {
    const { status } = store.get();
    if (withStatus && !isRenderingStatus(status)) beforeMark = status;
    dispatch("markRendering", withStatus);
  };
  const loop: RenderLoop<Pipeline> = new RenderLoop<Pipeline>({
    now: () => Date.now(),
    render: async (request: RenderRequest<Pipeline>) => {
      // A quick render whose change already showed the badge leaves the status text to its answer.
      const withStatus = !request.quick || !pendingShown;
      pendingShown = false;
      const wanted = request.quick
        ? []
        : missingThumbs(request.fresh)
            .slice(0, 12)
            .map((id) => ({ id, pipeline: makePipeline(stackForPreset(presetsById(id))) }));
      const started = performance.now();
      const serial = ++renderSerial;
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
            request.fresh || store.get().preview?.documentId !== documentId
              ? null
              : drawProcessedAhead(pixels);
          return drawing?.then(() => new Promise<void>((shown) => afterNextFrame(shown)));
        },
      });
      // The screen shows the render as running once the request is on its way, so that drawing
      // the screen overlaps the engine's work instead of delaying it.
      setTimeout(() => {
        if (serial !== renderSerial || !loop.busy) return;
        batched(() => {
          markRendering(withStatus);
          if (request.fresh) dispatch("clearThumbnails");
        });
      }, 0);
      try {
        const result = await running;
        const ms = Math.round(performance.now() - started);
        dispatch("previewShown", { result, fresh: request.fresh, ms });
        // The first quick preview of a photo needs the before image at the quick width: fetch
        // it now rather than when the first slider moves.
        if (!request.quick) prefetchBeforeImage(quickWidth);
        return true;
      } catch (error) {
        console.warn("[Lumaquill] preview failed", error);
        dispatch("showStatus", { text: messageOf(error), tone: "error" });
        return false;
      }
    },
    followUp: () =>
      missingThumbs().length > 0 ? { pipeline: pipeline(), fresh: false, quick: false } : null,
    // In a task of its own: the loop goes idle in the task that shows the answer, and a second
    // screen update there would make that task longer still.
    onIdle: () =>
      setTimeout(() => {
        if (!loop.busy) dispatch("rendersDone");
      }, 0),
  });

  const requestPreview = (fresh = false, quick = false) => loop.request(pipeline(), fresh, quick);
  return {
    loop,
    requestPreview,
    // A render is on its way (live preview's timers run): marked now, unless renders are blocked.
    showPending: () => {
      if (loop.isBlocked()) return;
      pendingShown = true;
      markRendering(false);
    },
    // The pending render will not be made: with no render running, its mark goes.
    dropPending: () => {
      const marked = pendingShown;
      pendingShown = false;
      if (!marked || loop.busy) return;
      dispatch("pendingDropped", beforeMark);
    },
    // The presets in view changed: their missing thumbnails are rendered with the next preview.
    setVisible: (ids: string[]) => {
      visible = ids;
      if (store.get().preview && missingThumbs().length > 0) requestPreview();
    },
  };
}

export type PreviewLoop = ReturnType<typeof previewLoop>;
