// The numbers of the editing screen's view: render widths, zoom steps, compare modes, the stage's
// scales and the 100 % region overlay's rectangle.

export const MAX_PREVIEW_WIDTH = 3200;
export const MIN_PREVIEW_WIDTH = 800;
export const QUICK_PREVIEW_WIDTH = 960;

// The preview width for a stage of `stageWidth` CSS pixels (900 when unknown) at a device
// pixel ratio (1 when unknown); never below a density of 1.25.
export function renderWidthFor(
  stageWidth: number | null | undefined,
  ratio: number | null | undefined,
  quick: boolean,
): number {
  const s =
    typeof stageWidth === "number" && Number.isFinite(stageWidth) && stageWidth > 0 ? stageWidth : 900;
  const r = typeof ratio === "number" && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  const d = Math.max(1.25, r);
  const width = Math.min(MAX_PREVIEW_WIDTH, Math.max(MIN_PREVIEW_WIDTH, 100 * Math.round((s * d) / 100)));
  return quick ? Math.min(width, QUICK_PREVIEW_WIDTH) : width;
}

export const ZOOM_STEP = 25;
export const ZOOM_MIN = 25;
export const ZOOM_MAX = 400;
const EPS = 1e-6;

export function zoomIn(current: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, (Math.floor(current / ZOOM_STEP + EPS) + 1) * ZOOM_STEP));
}

export function zoomOut(current: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, (Math.ceil(current / ZOOM_STEP - EPS) - 1) * ZOOM_STEP));
}

// The percent a zoom step starts from: the zoom, else the fit percent, else 100.
export function zoomBase(zoom: number | null, fitPercent: number): number {
  return zoom ?? (fitPercent > 0 ? fitPercent : 100);
}

export type CompareMode = "single" | "split" | "side";
export const COMPARE_MODES: readonly CompareMode[] = ["single", "split", "side"];

export function nextCompare(mode: CompareMode): CompareMode {
  return COMPARE_MODES[(COMPARE_MODES.indexOf(mode) + 1) % COMPARE_MODES.length];
}

export interface StageInput {
  viewWidth: number;
  viewHeight: number;
  imageWidth: number;
  imageHeight: number;
  sourceWidth?: number;
  ratio: number;
  mode: CompareMode;
  zoom: number;
  actualZoom?: number;
  fill: boolean;
}

export interface StageLayout {
  scale: number;
  width: number;
  height: number;
  fitPercent: number;
  canvasWidth: number;
  canvasHeight: number;
}

export function stageLayout(v: StageInput): StageLayout {
  const side = v.mode === "side";
  const m = v.viewWidth < 500 ? 16 : 40;
  const boxW = Math.max(40, side ? (v.viewWidth - m - 10) / 2 : v.viewWidth - m);
  const boxH = Math.max(40, v.viewHeight - m);
  const fit = Math.min(boxW / v.imageWidth, boxH / v.imageHeight);
  const fillScale = Math.max(v.viewWidth / v.imageWidth, v.viewHeight / v.imageHeight);
  const a = v.sourceWidth ? v.sourceWidth / v.imageWidth / (v.ratio || 1) : 0;
  const zoomed = Boolean(v.actualZoom && a && !side);
  const scale = zoomed
    ? a * (v.actualZoom as number)
    : ((v.fill && !side ? fillScale : fit) * (side ? 100 : v.zoom)) / 100;
  const width = Math.round(v.imageWidth * scale);
  const height = Math.round(v.imageHeight * scale);
  const margin = (v.fill && !side) || zoomed ? 0 : m;
  return {
    scale,
    width,
    height,
    fitPercent: a ? Math.round((fit / a) * 100) : 0,
    canvasWidth: Math.max(v.viewWidth, (side ? 2 * width + 10 : width) + margin),
    canvasHeight: Math.max(v.viewHeight, height + margin),
  };
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const REGION_MAX = 6000;

// The rectangle a region render asks for: 15 % more on every side, inside the photo's origin,
// at most 6000 pixels each way.
export function regionRequestRect(r: Rect): Rect {
  const dx = r.width * 0.15;
  const dy = r.height * 0.15;
  return {
    x: Math.max(0, r.x - dx),
    y: Math.max(0, r.y - dy),
    width: Math.min(REGION_MAX, r.width + 2 * dx),
    height: Math.min(REGION_MAX, r.height + 2 * dy),
  };
}

export function previewSharpEnough(
  previewWidth: number,
  sourceWidth: number,
  zoom: number,
  ratio: number,
): boolean {
  return previewWidth >= sourceWidth * (zoom / 100) * ratio * 0.98;
}

export function overlayCovers(o: Rect, r: Rect): boolean {
  return (
    o.x <= r.x + 1 &&
    o.y <= r.y + 1 &&
    o.x + o.width >= r.x + r.width - 1 &&
    o.y + o.height >= r.y + r.height - 1
  );
}

// A reported visible rectangle replaces the stored one only when it moved by 8 pixels or more.
export function viewportChanged(old: Rect | null, next: Rect): boolean {
  if (!old) return true;
  return (
    Math.abs(old.x - next.x) >= 8 ||
    Math.abs(old.y - next.y) >= 8 ||
    Math.abs(old.width - next.width) >= 8 ||
    Math.abs(old.height - next.height) >= 8
  );
}

// The toolbar's compact layouts for the centre column's width.
export function centreClasses(width: number): string[] {
  if (!(width > 0)) return [];
  const out: string[] = [];
  if (width < 1080) out.push("is-compact");
  if (width < 900) out.push("is-tight");
  if (width < 560) out.push("is-narrow");
  return out;
}
