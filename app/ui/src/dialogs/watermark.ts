// The watermark settings of saved photos (kept in local storage) and the `Watermark` record the
// back end places on each saved photo: the product mark drawn here in light and dark lettering,
// and the user's own logo by path.
import { openDialog } from "../bridge";
import { fileName } from "../render/batch";
import { provideRenderServices } from "../render/services";
import { readStored, writeStored } from "../start/storage";

export const WATERMARK_KEY = "lumaquill.watermark";
export const WATERMARK_POSITIONS = ["tl", "tc", "tr", "ml", "mc", "mr", "bl", "bc", "br"] as const;
export type WatermarkPosition = (typeof WATERMARK_POSITIONS)[number];
export type WatermarkMode = "off" | "lumaquill" | "image" | "both";
export const POSITION_NAMES: Readonly<Record<WatermarkPosition, string>> = {
  tl: "Top left",
  tc: "Top centre",
  tr: "Top right",
  ml: "Middle left",
  mc: "Centre",
  mr: "Middle right",
  bl: "Bottom left",
  bc: "Bottom centre",
  br: "Bottom right",
};
export const CREDIT_LIMIT = 60;

export interface WatermarkSettings {
  mode: WatermarkMode;
  credit: string;
  artPos: WatermarkPosition;
  logoPos: WatermarkPosition;
  edge: number;
  imagePath: string;
  imageName: string;
  size: number;
  opacity: number;
}

export const WATERMARK_DEFAULTS: Readonly<WatermarkSettings> = Object.freeze({
  mode: "off",
  credit: "",
  artPos: "br",
  logoPos: "br",
  edge: 3,
  imagePath: "",
  imageName: "",
  size: 25,
  opacity: 90,
});

export interface WatermarkRecord {
  light: number[];
  dark: number[];
  artPos: WatermarkPosition;
  logoPos: WatermarkPosition;
  margin: number;
  image?: string;
  imageWidth?: number;
  opacity?: number;
}

export const usesLumaquill = (mode: string): boolean => mode === "lumaquill" || mode === "both";
export const usesLogo = (mode: string): boolean => mode === "image" || mode === "both";
export const modeOf = (mark: boolean, logo: boolean): WatermarkMode =>
  mark && logo ? "both" : mark ? "lumaquill" : logo ? "image" : "off";

export function posColumn(code: string): "left" | "center" | "right" {
  return code[1] === "l" ? "left" : code[1] === "r" ? "right" : "center";
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const limit = (v: number, low: number, high: number) => Math.min(high, Math.max(low, v));
const isPosition = (v: unknown): v is WatermarkPosition =>
  (WATERMARK_POSITIONS as readonly unknown[]).includes(v);

// Settings from any stored value: every member checked, older forms read as their new meaning.
export function normalizeWatermark(value: unknown): WatermarkSettings {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...WATERMARK_DEFAULTS };
  const v = value as Record<string, unknown>;
  const get = (key: string) => (Object.prototype.hasOwnProperty.call(v, key) ? v[key] : undefined);
  const mode = get("mode");
  const oldCorner: WatermarkPosition = get("corner") === "bl" ? "bl" : "br";
  const position = (key: string) => {
    const p = get(key);
    return isPosition(p) ? p : oldCorner;
  };
  const text = (key: string) => {
    const s = get(key);
    return typeof s === "string" ? s : "";
  };
  const edge = get("edge"),
    size = get("size"),
    opacity = get("opacity");
  return {
    mode:
      mode === "off" || mode === "lumaquill" || mode === "image" || mode === "both"
        ? mode
        : get("enabled") === true
          ? "lumaquill"
          : "off",
    credit: Array.from(text("credit")).slice(0, CREDIT_LIMIT).join(""),
    artPos: position("artPos"),
    logoPos: position("logoPos"),
    edge: finite(edge) ? limit(Math.round(edge * 2) / 2, 0, 10) : 3,
    imagePath: text("imagePath"),
    imageName: text("imageName"),
    size: finite(size) ? limit(Math.round(size), 5, 60) : 25,
    opacity: finite(opacity) ? limit(Math.round(opacity), 10, 100) : 90,
  };
}

export function loadWatermark(): WatermarkSettings {
  const text = readStored(WATERMARK_KEY);
  if (text === null) return { ...WATERMARK_DEFAULTS };
  try {
    return normalizeWatermark(JSON.parse(text));
  } catch {
    return { ...WATERMARK_DEFAULTS };
  }
}

export function saveWatermark(settings: WatermarkSettings): void {
  writeStored(WATERMARK_KEY, JSON.stringify(settings));
}

export function watermarkMargin(width: number, height: number, edge = 3): number {
  return Math.max(0, Math.round((Math.min(width, height) * edge) / 100));
}

export function ownImageWidth(
  settings: Pick<WatermarkSettings, "size">,
  width: number,
  height: number,
): number {
  return Math.max(16, Math.round((Math.min(width, height) * settings.size) / 100));
}

export async function pickWatermarkImage(): Promise<{ path: string; name: string } | null> {
  const picked = await openDialog({
    multiple: false,
    directory: false,
    filters: [{ name: "PNG", extensions: ["png"] }],
  });
  const path = Array.isArray(picked) ? picked[0] : picked;
  return path ? { path, name: fileName(path) } : null;
}

// Draws the product mark for one lettering and answers its PNG bytes.
export type MarkPainter = (
  settings: WatermarkSettings,
  width: number,
  height: number,
  lettering: "light" | "dark",
) => Promise<number[]>;

export async function renderWatermark(
  value: unknown,
  width: number,
  height: number,
  paint: MarkPainter = paintMark,
): Promise<WatermarkRecord | null> {
  const settings = normalizeWatermark(value);
  const logo = usesLogo(settings.mode) && settings.imagePath !== "";
  const mark = usesLumaquill(settings.mode);
  if (!mark && !logo) return null;
  const [light, dark] = mark
    ? await Promise.all([paint(settings, width, height, "light"), paint(settings, width, height, "dark")])
    : [[], []];
  const record: WatermarkRecord = {
    light,
    dark,
    artPos: settings.artPos,
    logoPos: settings.logoPos,
    margin: watermarkMargin(width, height, settings.edge),
  };
  if (logo) {
    record.image = settings.imagePath;
    record.imageWidth = ownImageWidth(settings, width, height);
    record.opacity = settings.opacity / 100;
  }
  return record;
}

export const MARK_IMAGE = "icons/brand-mark-256.png";
export const WORDMARK_IMAGE = "icons/brand-wordmark-760.png";
const FONTS = '"Segoe UI", "Noto Sans Thai", "Leelawadee UI", system-ui, sans-serif';
const DARK = [24, 24, 26] as const;

// Whole-pixel sizes of the mark for a photo whose short side gives L.
export function markSizes(width: number, height: number, wordmarkAspect = 760 / 139) {
  const L = Math.max(14, Math.round(0.022 * Math.min(width, height)));
  return {
    L,
    wordHeight: L,
    wordWidth: Math.round(wordmarkAspect * L),
    symbol: Math.round(1.35 * L),
    small: Math.round(0.62 * L),
    credit: Math.round(0.95 * L),
    gap: Math.round(0.35 * L),
    inset: Math.ceil(0.25 * L),
  };
}

function loadImage(path: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`Could not load ${path}`));
    image.src = path;
  });
}

const images = new Map<string, Promise<HTMLImageElement>>();
const cachedImage = (path: string) => {
  let image = images.get(path);
  if (!image) {
    image = loadImage(path);
    images.set(path, image);
    image.catch(() => images.delete(path));
  }
  return image;
};

async function paintMark(
  settings: WatermarkSettings,
  width: number,
  height: number,
  lettering: "light" | "dark",
): Promise<number[]> {
  const [symbolImage, wordImage] = await Promise.all([cachedImage(MARK_IMAGE), cachedImage(WORDMARK_IMAGE)]);
  const s = markSizes(width, height, wordImage.naturalWidth / wordImage.naturalHeight || 760 / 139);
  const credit = settings.credit.trim();
  const canvas = document.createElement("canvas");
  let ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("watermark");
  const smallFont = `500 ${s.small}px ${FONTS}`,
    creditFont = `600 ${s.credit}px ${FONTS}`;
  ctx.font = smallFont;
  const editedWidth = Math.ceil(ctx.measureText("Edited with").width);
  ctx.font = creditFont;
  const creditWidth = credit ? Math.ceil(ctx.measureText(credit).width) : 0;
  const rowWidth = s.symbol + s.gap + editedWidth + Math.round(0.6 * s.gap) + s.wordWidth;
  const creditRow = credit ? Math.round(1.35 * s.credit) : 0;
  canvas.width = Math.max(rowWidth, creditWidth) + 2 * s.inset;
  canvas.height = creditRow + s.symbol + 2 * s.inset;
  ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("watermark");
  const column = posColumn(settings.artPos);
  const startOf = (w: number) =>
    column === "right"
      ? canvas.width - s.inset - w
      : column === "center"
        ? Math.round((canvas.width - w) / 2)
        : s.inset;
  const light = lettering === "light";
  ctx.fillStyle = light ? "rgb(255, 255, 255)" : `rgb(${DARK.join(", ")})`;
  if (light) {
    ctx.shadowColor = "rgba(0, 0, 0, 0.45)";
    ctx.shadowBlur = Math.max(2, 0.25 * s.L);
  }
  ctx.textBaseline = "alphabetic";
  if (credit) {
    ctx.globalAlpha = 0.92;
    ctx.font = creditFont;
    ctx.fillText(credit, startOf(creditWidth), s.inset + s.credit);
  }
  const top = s.inset + creditRow;
  let x = startOf(rowWidth);
  ctx.globalAlpha = 1;
  ctx.drawImage(symbolImage, x, top, s.symbol, s.symbol);
  x += s.symbol + s.gap;
  ctx.globalAlpha = 0.8;
  ctx.font = smallFont;
  ctx.fillText("Edited with", x, top + s.symbol / 2 + 0.36 * s.small);
  x += editedWidth + Math.round(0.6 * s.gap);
  ctx.globalAlpha = 1;
  const wordTop = Math.round(top + s.symbol / 2 - s.wordHeight / 2);
  if (light) {
    ctx.drawImage(wordImage, x, wordTop, s.wordWidth, s.wordHeight);
  } else {
    ctx.shadowColor = "transparent";
    ctx.drawImage(recolouredWordmark(wordImage, s.wordWidth, s.wordHeight), x, wordTop);
  }
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("watermark");
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}

// The white wordmark with every near-white pixel turned into the dark lettering colour.
function recolouredWordmark(image: HTMLImageElement, width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("watermark");
  ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
  const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
  const d = pixels.data;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i] > 200 && d[i + 1] > 200 && d[i + 2] > 200) [d[i], d[i + 1], d[i + 2]] = DARK;
  }
  ctx.putImageData(pixels, 0, 0);
  return canvas;
}

// Saves and batches take the watermark from here.
export function provideWatermark(): void {
  provideRenderServices({
    loadWatermark,
    renderWatermark: (settings, w, h) => renderWatermark(settings, w, h),
  });
}
