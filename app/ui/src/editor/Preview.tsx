// The preview stage: the photo before and after the edit in three compare modes, fitted, filled
// or zoomed, panned, with the sharp region overlay, the area marker, the colour pick and the
// push brush's strokes.
import React, { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { DecodedPixels } from "../bridge";
import { Btn, classNames } from "../controls";
import { t } from "../i18n";
import { stageLayout } from "./view-math";
import type { CompareMode, Rect } from "./view-math";

export interface PreviewProps {
  originalUrl?: string;
  processed?: DecodedPixels | null;
  imageWidth?: number;
  imageHeight?: number;
  sourceWidth?: number;
  bypassed?: boolean;
  mode?: CompareMode;
  rendering?: boolean;
  zoom?: number;
  actualZoom?: number;
  fill?: boolean;
  layoutKey?: string;
  onFitPercent?: (percent: number) => void;
  onViewport?: (rect: Rect) => void;
  region?: { url: string; x: number; y: number; width: number; height: number } | null;
  picking?: boolean;
  onPick?: (x: number, y: number) => void;
  precisePick?: boolean;
  pickHint?: string;
  onCancelPick?: () => void;
  marker?: { x: number; y: number; size: number } | null;
  overlay?: React.ReactNode;
  stroking?: boolean;
  strokeRadius?: number;
  onStroke?: (x0: number, y0: number, x1: number, y1: number) => void;
  emptyText?: string;
}

// The processed preview drawn straight from its pixels; each drawing numbers the canvas's
// "data-frame" so that a new picture can be told from the last.
//
// The stage keeps two canvases and shows one: live preview alternates a quick and a full width,
// and a canvas given a new size takes a new bitmap (10 MB for a 2000-px preview), whose fresh
// memory can hold the page's main thread for more than a frame. A picture goes on the
// canvas that already has its size, or on the hidden one, which is then shown.
let frames = 0;
// Putting a large picture on a canvas is one long task (the browser converts every pixel): drawn
// ahead on the hidden canvas, a larger picture than this goes on in slices of this many pixels, a
// task each, and the canvas is shown with the last one.
const SLICE_PIXELS = 500_000;
interface CanvasPair {
  shown: HTMLCanvasElement;
  hidden: HTMLCanvasElement;
}
// The stage's canvases while they are mounted, and the pixels on the one shown.
let mounted: CanvasPair | null = null;
let shown: DecodedPixels | null = null;
// Pixels drawn ahead of the screen update that brings them, in order: a screen update that
// arrives after a newer drawing does not put older pixels back.
const drawOrder = new WeakMap<DecodedPixels, number>();
// Counts the drawings ahead as they are asked for (a sliced one is shown only later).
let drawings = 0;
// The picture going on the hidden canvas in slices; any other drawing stops it.
let slicing: { pixels: DecodedPixels; stopped: boolean } | null = null;

// Marks a canvas as the processed picture, the other as the spare.
function show(pair: CanvasPair, el: HTMLCanvasElement): void {
  if (pair.hidden === el) {
    pair.hidden = pair.shown;
    pair.shown = el;
  }
  pair.hidden.className = "";
  pair.hidden.hidden = true;
  pair.hidden.removeAttribute("role");
  pair.hidden.removeAttribute("aria-label");
  pair.hidden.removeAttribute("data-frame");
  el.className = "processed";
  el.hidden = false;
  el.setAttribute("role", "img");
  el.setAttribute("aria-label", "Processed preview");
}

function complete(pixels: DecodedPixels): boolean {
  const { width, height, bytes } = pixels;
  return width > 0 && height > 0 && bytes.length >= width * height * 4;
}

function imageOf({ width, height, bytes }: DecodedPixels): ImageData {
  return new ImageData(
    new Uint8ClampedArray(bytes.buffer as ArrayBuffer, bytes.byteOffset, width * height * 4),
    width,
    height,
  );
}

const fits = (c: HTMLCanvasElement, pixels: DecodedPixels) =>
  c.width === pixels.width && c.height === pixels.height;

// The canvas that has the picture's size; the first picture goes on the one shown.
function canvasFor(pair: CanvasPair, pixels: DecodedPixels): HTMLCanvasElement {
  return fits(pair.shown, pixels) || (shown === null && !fits(pair.hidden, pixels))
    ? pair.shown
    : pair.hidden;
}

function stopSlicing(): void {
  if (slicing) slicing.stopped = true;
  slicing = null;
}

// Shows the canvas that now holds `pixels`, under a new frame number.
function showDrawn(pair: CanvasPair, el: HTMLCanvasElement, pixels: DecodedPixels): void {
  show(pair, el);
  frames += 1;
  el.setAttribute("data-frame", String(frames));
  shown = pixels;
}

function paint(pair: CanvasPair, pixels: DecodedPixels): boolean {
  if (!complete(pixels)) return false;
  stopSlicing();
  const el = canvasFor(pair, pixels);
  if (el.width !== pixels.width) el.width = pixels.width;
  if (el.height !== pixels.height) el.height = pixels.height;
  const context = el.getContext("2d");
  if (!context) return false;
  context.putImageData(imageOf(pixels), 0, 0);
  showDrawn(pair, el, pixels);
  return true;
}

// Puts the picture on the hidden canvas (which has its size) a slice per task and shows it with
// the last slice. True once shown; false when another drawing or the stage's end stopped it.
async function paintInSlices(
  pair: CanvasPair,
  el: HTMLCanvasElement,
  pixels: DecodedPixels,
): Promise<boolean> {
  const context = el.getContext("2d");
  if (!context) return false;
  stopSlicing();
  const own = { pixels, stopped: false };
  slicing = own;
  try {
    const image = imageOf(pixels);
    const rows = Math.max(1, Math.floor(SLICE_PIXELS / pixels.width));
    for (let y = 0; y < pixels.height; y += rows) {
      if (y > 0) await new Promise<void>((next) => setTimeout(next, 0));
      if (own.stopped) return false;
      context.putImageData(image, 0, 0, 0, y, pixels.width, Math.min(rows, pixels.height - y));
    }
  } finally {
    if (slicing === own) slicing = null;
  }
  showDrawn(pair, el, pixels);
  return true;
}

// Draws a new processed picture at once, before the screen update that will carry it, when the
// stage shows a processed picture of the same shape (a new width of the same photo only changes
// the canvas's resolution, not its place). Answers whether it is on the screen's canvas once it
// is (a large picture goes on in slices); null when the screen update has to draw it.
export function drawProcessedAhead(pixels: DecodedPixels): Promise<boolean> | null {
  if (!mounted || !shown || !complete(pixels)) return null;
  const sameShape = Math.abs(pixels.width / pixels.height - shown.width / shown.height) < 0.01;
  if (!sameShape) return null;
  drawOrder.set(pixels, ++drawings);
  const el = canvasFor(mounted, pixels);
  if (el === mounted.hidden && fits(el, pixels) && pixels.width * pixels.height > SLICE_PIXELS)
    return paintInSlices(mounted, el, pixels);
  return paint(mounted, pixels) ? Promise.resolve(true) : null;
}

// The canvases' class, role and visibility are set here, never by the render: they change with
// every drawing, ahead of the screen update.
function PixelCanvas({ pixels, style }: { pixels: DecodedPixels; style: React.CSSProperties }) {
  const first = useRef<HTMLCanvasElement>(null);
  const second = useRef<HTMLCanvasElement>(null);
  const pair = useRef<CanvasPair | null>(null);
  useLayoutEffect(() => {
    if (!first.current || !second.current) return undefined;
    const own: CanvasPair = { shown: first.current, hidden: second.current };
    show(own, own.shown);
    pair.current = own;
    mounted = own;
    return () => {
      if (mounted === own) {
        stopSlicing();
        mounted = null;
        shown = null;
      }
    };
  }, []);
  useLayoutEffect(() => {
    const own = pair.current;
    if (!own) return;
    const order = drawOrder.get(pixels);
    // Already on the canvas or going on it, or older than what was drawn ahead of it.
    const latest = slicing?.pixels ?? shown;
    if (
      shown === pixels ||
      latest === pixels ||
      (order !== undefined && latest && (drawOrder.get(latest) ?? 0) > order)
    )
      return;
    paint(own, pixels);
  }, [pixels]);
  return (
    <>
      <canvas ref={first} style={style} />
      <canvas ref={second} style={style} />
    </>
  );
}

// A stroke of the push brush in percent of the picture: where it started and where the pointer is.
interface Stroke {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// Strokes this short (in percent units) are taken for a click and not reported.
const MIN_STROKE = 0.3;

const ratio = () =>
  typeof window.devicePixelRatio === "number" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;

export function Preview(p: PreviewProps) {
  const {
    originalUrl,
    processed,
    imageWidth = 0,
    imageHeight = 0,
    sourceWidth,
    bypassed = false,
    mode = "single",
    rendering = false,
    zoom = 100,
    actualZoom,
    fill = false,
  } = p;
  const viewport = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [holding, setHolding] = useState(false);
  const [split, setSplit] = useState(50);
  const centre = useRef({ x: 0.5, y: 0.5 });
  const drag = useRef<null | {
    kind: "split" | "pan" | "hold";
    x: number;
    y: number;
    left: number;
    top: number;
  }>(null);
  const [stroke, setStroke] = useState<Stroke | null>(null);
  const strokeRef = useRef<Stroke | null>(null);
  const onStroke = useRef(p.onStroke);
  onStroke.current = p.onStroke;
  const both = Boolean(originalUrl && processed && imageWidth > 0 && imageHeight > 0);

  // Measure the viewport at once, 200 ms later, on resizes and through a resize observer.
  useEffect(() => {
    const measure = () => {
      const el = viewport.current;
      if (!el) return;
      const w = el.clientWidth;
      const h = el.clientHeight;
      setSize((s) =>
        Math.abs(s.width - w) >= 1 || Math.abs(s.height - h) >= 1 ? { width: w, height: h } : s,
      );
    };
    measure();
    const later = setTimeout(measure, 200);
    window.addEventListener("resize", measure);
    const Observer = (window as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer && viewport.current ? new Observer(measure) : null;
    if (observer && viewport.current) observer.observe(viewport.current);
    return () => {
      clearTimeout(later);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [p.layoutKey, mode, both]);

  const layout =
    both && size.width > 0
      ? stageLayout({
          viewWidth: size.width,
          viewHeight: size.height,
          imageWidth,
          imageHeight,
          sourceWidth,
          ratio: ratio(),
          mode,
          zoom,
          actualZoom: mode === "side" ? undefined : actualZoom,
          fill,
        })
      : null;

  const fitPercent = layout?.fitPercent ?? 0;
  const onFit = useRef(p.onFitPercent);
  onFit.current = p.onFitPercent;
  useEffect(() => {
    if (layout) onFit.current?.(fitPercent);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reported when the fit changes; `layout` only tells a measured fit from the 0 of none
  }, [fitPercent]);

  const report = () => {
    const el = viewport.current;
    const f = frame.current;
    if (!el || !f || !p.onViewport || !actualZoom || !sourceWidth) return;
    const v = el.getBoundingClientRect();
    const r = f.getBoundingClientRect();
    const k = r.width / sourceWidth;
    if (!(k > 0)) return;
    const left = Math.max(v.left, r.left);
    const top = Math.max(v.top, r.top);
    const right = Math.min(v.right, r.right);
    const bottom = Math.min(v.bottom, r.bottom);
    if (right <= left || bottom <= top) return;
    p.onViewport({
      x: (left - r.left) / k,
      y: (top - r.top) / k,
      width: (right - left) / k,
      height: (bottom - top) / k,
    });
  };

  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    el.scrollLeft = Math.max(0, centre.current.x * el.scrollWidth - el.clientWidth / 2);
    el.scrollTop = Math.max(0, centre.current.y * el.scrollHeight - el.clientHeight / 2);
    report();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the scroll is centred again when a size changes, not on each render; `report` is this render's
  }, [layout?.width, layout?.height, size.width, size.height]);

  const onScroll = () => {
    const el = viewport.current;
    if (!el) return;
    centre.current = {
      x: (el.scrollLeft + el.clientWidth / 2) / el.scrollWidth,
      y: (el.scrollTop + el.clientHeight / 2) / el.scrollHeight,
    };
    report();
  };

  // The pointer in percent of the picture, not clamped.
  const percentOf = (e: { clientX: number; clientY: number }) => {
    const r = frame.current?.getBoundingClientRect();
    if (!r || r.width <= 0 || r.height <= 0) return null;
    return { x: ((e.clientX - r.left) / r.width) * 100, y: ((e.clientY - r.top) / r.height) * 100 };
  };
  const moveStroke = (s: Stroke | null) => {
    strokeRef.current = s;
    setStroke(s);
  };

  useEffect(() => {
    const move = (e: MouseEvent) => {
      const s = strokeRef.current;
      const at = s ? percentOf(e) : null;
      if (s && at) moveStroke({ ...s, x1: at.x, y1: at.y });
      const d = drag.current;
      if (!d) return;
      if (d.kind === "split" && frame.current) {
        const r = frame.current.getBoundingClientRect();
        if (r.width > 0) setSplit(Math.min(98, Math.max(2, ((e.clientX - r.left) / r.width) * 100)));
      } else if (d.kind === "pan" && viewport.current) {
        viewport.current.scrollLeft = d.left - (e.clientX - d.x);
        viewport.current.scrollTop = d.top - (e.clientY - d.y);
      }
    };
    const up = (e: MouseEvent) => {
      drag.current = null;
      setHolding(false);
      const s = strokeRef.current;
      if (!s) return;
      const at = percentOf(e) ?? { x: s.x1, y: s.y1 };
      moveStroke(null);
      if (Math.hypot(at.x - s.x0, at.y - s.y0) > MIN_STROKE) onStroke.current?.(s.x0, s.y0, at.x, at.y);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    return () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
  }, []);

  const pointInPicture = (e: React.MouseEvent) => {
    const at = percentOf(e);
    return at && at.x >= 0 && at.x <= 100 && at.y >= 0 && at.y <= 100 ? at : null;
  };

  // In push mode a press on the picture starts a stroke before anything else (guide handles
  // included) sees it.
  const onMouseDownCapture = (e: React.MouseEvent) => {
    if (!both || e.button !== 0 || !p.stroking || !p.onStroke || mode === "side") return;
    const at = pointInPicture(e);
    if (!at) return;
    e.preventDefault();
    e.stopPropagation();
    moveStroke({ x0: at.x, y0: at.y, x1: at.x, y1: at.y });
  };

  const onMouseDown = (e: React.MouseEvent) => {
    if (!both || e.button !== 0) return;
    const el = viewport.current;
    if (p.picking && p.onPick && mode !== "side") {
      const at = pointInPicture(e);
      if (at) p.onPick(p.precisePick ? at.x : Math.round(at.x), p.precisePick ? at.y : Math.round(at.y));
      return;
    }
    if (
      actualZoom &&
      el &&
      layout &&
      (layout.canvasWidth > el.clientWidth + 1 || layout.canvasHeight > el.clientHeight + 1) &&
      (mode === "single" || e.shiftKey)
    ) {
      drag.current = { kind: "pan", x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
      return;
    }
    if (mode === "split") {
      drag.current = { kind: "split", x: e.clientX, y: e.clientY, left: 0, top: 0 };
      const r = frame.current?.getBoundingClientRect();
      if (r && r.width > 0) setSplit(Math.min(98, Math.max(2, ((e.clientX - r.left) / r.width) * 100)));
      return;
    }
    if (mode === "single") {
      drag.current = { kind: "hold", x: e.clientX, y: e.clientY, left: 0, top: 0 };
      setHolding(true);
    }
  };

  if (!both || !layout) {
    return (
      <div className="preview" ref={viewport}>
        <div className="preview-empty">
          <img className="empty-logo" src="icons/logo-mark@2x.png" alt="" draggable={false} />
          <h2>{rendering ? t("Reading document…") : t("No photo open")}</h2>
          {p.emptyText && <p>{p.emptyText}</p>}
        </div>
      </div>
    );
  }

  const w = layout.width;
  const h = layout.height;
  const showOriginal = holding || bypassed;
  const frameStyle = { width: w, height: h };
  const regionShown = p.region && actualZoom && sourceWidth && !holding && !bypassed;
  const regionLayer =
    regionShown && p.region ? (
      <img
        className="region-layer"
        src={p.region.url}
        alt=""
        draggable={false}
        style={{
          position: "absolute",
          left: (p.region.x * w) / sourceWidth!,
          top: (p.region.y * w) / sourceWidth!,
          width: (p.region.width * w) / sourceWidth!,
          height: (p.region.height * w) / sourceWidth!,
        }}
      />
    ) : null;
  const markerShown = p.marker && (!holding || p.picking);
  const marker =
    markerShown && p.marker ? (
      <div
        className="area-marker"
        style={{
          left: p.marker.x + "%",
          top: p.marker.y + "%",
          width: Math.max(8, (p.marker.size / 100) * 2 * Math.min(w, h)),
          height: Math.max(8, (p.marker.size / 100) * 2 * Math.min(w, h)),
        }}
      >
        <div className="area-marker-dot" />
      </div>
    ) : null;
  const zoomed = Boolean(actualZoom);
  // Guides and dust rings step aside while the original is held.
  const overlay = holding ? null : p.overlay;
  // The stroke being dragged: a line from its start and the brush at the start.
  const brush = 2 * (p.strokeRadius ?? 0);
  const strokeMarks =
    stroke && p.stroking ? (
      <>
        <svg className="stroke-layer">
          <line x1={stroke.x0 + "%"} y1={stroke.y0 + "%"} x2={stroke.x1 + "%"} y2={stroke.y1 + "%"} />
        </svg>
        <div
          className="stroke-brush"
          style={{
            left: stroke.x0 + "%",
            top: stroke.y0 + "%",
            width: (brush / 100) * h,
            height: brush + "%",
          }}
        />
      </>
    ) : null;

  // The after picture, or the original while bypassed (only drawn once both exist).
  const after = () =>
    bypassed || !processed ? (
      <img src={originalUrl} alt="Original" draggable={false} style={frameStyle} />
    ) : (
      <PixelCanvas pixels={processed} style={frameStyle} />
    );

  let content: React.ReactNode;
  if (mode === "side") {
    content = (
      <>
        <div className="preview-frame" style={frameStyle}>
          <img src={originalUrl} alt="Original" draggable={false} style={frameStyle} />
          <span className="tag tag-left">{t("BEFORE")}</span>
        </div>
        <div className="side-gap" style={{ width: 10 }} />
        <div className="preview-frame" style={frameStyle} ref={frame}>
          {after()}
          <span className="tag tag-right">{bypassed ? t("BYPASSED") : t("AFTER")}</span>
        </div>
      </>
    );
  } else if (mode === "split") {
    content = (
      <div className="preview-frame mode-split" style={frameStyle} ref={frame}>
        {after()}
        {regionLayer}
        <div className="split-clip" style={{ width: split + "%" }}>
          <img
            className="split-before"
            src={originalUrl}
            alt="Original"
            draggable={false}
            style={{ width: 10000 / split + "%", height: "100%" }}
          />
        </div>
        <div className="split-line" style={{ left: split + "%" }}>
          <div className="split-knob">
            <div className="split-dot" />
            <div className="split-dot" />
            <div className="split-dot" />
          </div>
        </div>
        <span className="tag tag-left">{t("BEFORE")}</span>
        <span className="tag tag-right">{bypassed ? t("BYPASSED") : t("AFTER")}</span>
        {marker}
        {overlay}
      </div>
    );
  } else {
    content = (
      <div className="preview-frame" style={frameStyle} ref={frame}>
        {showOriginal ? (
          <img src={originalUrl} alt="Original" draggable={false} style={frameStyle} />
        ) : (
          after()
        )}
        {regionLayer}
        {showOriginal && <span className="tag tag-left">{t("ORIGINAL")}</span>}
        {marker}
        {overlay}
        {strokeMarks}
      </div>
    );
  }

  return (
    <div className={"preview mode-" + mode + (zoomed ? " is-zoomed" : "") + (p.picking ? " is-picking" : "")}>
      <div
        className="preview-viewport"
        ref={viewport}
        onScroll={onScroll}
        onMouseDownCapture={onMouseDownCapture}
        onMouseDown={onMouseDown}
        style={p.stroking ? { cursor: "crosshair" } : undefined}
      >
        <div className="preview-canvas" style={{ width: layout.canvasWidth, height: layout.canvasHeight }}>
          {content}
        </div>
      </div>
      {p.stroking ? (
        <div className="pick-hint">
          Drag on the photo to push
          <Btn className="pick-cancel" title={t("Stop (Esc)")} onClick={p.onCancelPick}>
            ✕
          </Btn>
        </div>
      ) : (
        p.picking && (
          <div className="pick-hint">
            {p.pickHint ?? t("Click the face (or area) on the photo")}
            <Btn className="pick-cancel" title={t("Cancel (Esc)")} onClick={p.onCancelPick}>
              ✕
            </Btn>
          </div>
        )
      )}
      {mode === "single" && !holding && !bypassed && !p.picking && (
        <div className="hold-hint">
          {zoomed
            ? t("Drag to move around · B shows the original")
            : t("Hold the mouse on the image to see the original")}
        </div>
      )}
      {/* Hidden, not taken away, between renders: put over the stage and taken off again, the badge
          was a layer of its own each time, and the window redrew most of itself for it. */}
      <div className={classNames("render-indicator", !rendering && "is-idle")} aria-hidden={!rendering}>
        <span className="render-dot" />
        {t("Rendering")}
      </div>
    </div>
  );
}
