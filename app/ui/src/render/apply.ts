// The apply button: send the edit back to the host, or save it as a new file (through the native
// engine, or through the page's own pipeline when a filter is not native yet).
import {
  announceProgress,
  currentDocument,
  decodeRawPixels,
  folderOf,
  getShell,
  invoke,
  isAllNative,
  loadNativeEffects,
  RETURNED_EVENT,
  saveDialog,
  sentSteps,
} from "../bridge";
import type { DocumentInfo, StepDto } from "../bridge";
import { t } from "../i18n";
import { fileName } from "./batch";
import { effectName, linearToRgba16, rgba16ToLinear } from "./convert";
import { renderServices } from "./services";
import type { PagePipeline } from "./services";

export { folderOf } from "../bridge";

export const SAVE_FILTERS = [
  { name: "JPEG", extensions: ["jpg", "jpeg"] },
  { name: "TIFF 16-bit", extensions: ["tif", "tiff"] },
  { name: "PNG", extensions: ["png"] },
];

// The host a photo goes back to, by its name.
export type HostName = "Photoshop" | "Lightroom";
export const hostName = (returnTo: DocumentInfo["returnTo"]): HostName =>
  returnTo === "photoshop" ? "Photoshop" : "Lightroom";

// What a save writes, told as soon as it is known: a file, by its name, or the host that a
// send-back goes to.
export type SaveTarget = { file: string } | { host: HostName };

type TellTarget = (target: SaveTarget) => void;

interface RenderProgress {
  stage?: string;
  step?: number;
  steps?: number;
  effect?: string | null;
}

// "holiday.jpeg" -> "holiday-lq.jpg", "scan.TIF" -> "scan-lq.tif", ".hidden" -> ".hidden-lq.jpg".
export function suggestedName(name: string): string {
  const dot = name.lastIndexOf(".");
  const hasExt = dot > 0;
  const stem = hasExt ? name.slice(0, dot) : name;
  const ext = hasExt ? name.slice(dot + 1).toLowerCase() : "jpg";
  return `${stem}-lq.${ext === "png" || ext === "tif" || ext === "tiff" ? ext : "jpg"}`;
}

// The layer name without a leading "Lumaquill[ word] · "; "Lumaquill" when nothing is left.
export function editName(layerName: string): string {
  const rest = layerName.replace(/^Lumaquill(?: \S+)? · /, "");
  return rest === "" ? "Lumaquill" : rest;
}

export function recordedEdit(steps: StepDto[], layerName: string): string {
  return JSON.stringify({
    schemaVersion: 1,
    id: "lumaquill-filter-edit",
    name: editName(layerName),
    category: "Core",
    favorite: false,
    builtIn: false,
    effects: steps.map((s) => ({
      effect: s.effectId,
      enabled: true,
      opacity: s.opacity,
      params: s.parameters,
    })),
  });
}

// The back end's " in {seconds}s" ending replaced by the page's own time.
export function withPageTime(message: string, seconds: number): string {
  return message.replace(/ in [\d.]+s$/, ` in ${seconds.toFixed(1)}s`);
}

export function samePath(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

const sizeText = (doc: DocumentInfo) => `${doc.width}×${doc.height}`;

function progressChannel(onMessage: (m: RenderProgress) => void) {
  const shell = getShell();
  const channel = new shell.Channel<RenderProgress>();
  channel.onmessage = (m) => onMessage(m ?? {});
  return channel;
}

async function sendBack(
  doc: DocumentInfo,
  pipeline: PagePipeline,
  layerName: string,
  tell: TellTarget,
): Promise<string> {
  tell({ host: hostName(doc.returnTo) });
  await loadNativeEffects();
  if (!isAllNative(pipeline)) {
    throw new Error(
      t(
        "This stack uses a filter the desktop engine does not have yet, so it cannot be sent back. " +
          "Remove that filter or use Save As.",
      ),
    );
  }
  const size = sizeText(doc);
  await announceProgress(t("Rendering {size}…", { size }));
  const channel = progressChannel((m) => {
    if (m.stage === "render")
      void announceProgress(t("Rendering {size} — part {n} of {total}", { size, n: m.step, total: m.steps }));
    else if (m.stage === "encode")
      void announceProgress(
        t(doc.returnTo === "photoshop" ? "Sending to Photoshop…" : "Writing the Lightroom copy…"),
      );
  });
  const steps = sentSteps(pipeline);
  const message = await invoke<string>("return_result", {
    steps,
    layer: layerName,
    edit: recordedEdit(steps, layerName),
    onProgress: channel,
  });
  window.dispatchEvent(new Event(RETURNED_EVENT));
  return message;
}

async function saveAs(doc: DocumentInfo, pipeline: PagePipeline, tell: TellTarget): Promise<string> {
  await announceProgress(t("Choose where to save…"));
  const { folder, separator } = folderOf(doc.path);
  const keepOriginal = t("Choose a new file name — Lumaquill does not overwrite the original photo.");
  // The dialog refuses the original itself and stays open; the check below is the last guard.
  const path = await saveDialog({
    defaultPath: `${folder}${separator}${suggestedName(doc.name)}`,
    filters: SAVE_FILTERS.map((f) => ({ ...f, name: t(f.name) })),
    refuse: { path: doc.path, message: keepOriginal },
  });
  if (!path) throw new Error(t("Save cancelled"));
  if (samePath(path, doc.path)) throw new Error(keepOriginal);
  tell({ file: fileName(path) });

  const services = renderServices();
  const watermark = await services.renderWatermark(services.loadWatermark(), doc.width, doc.height);
  await invoke("set_watermark", { watermark: watermark ?? null });
  await loadNativeEffects();

  const size = sizeText(doc);
  const extension = path.slice(path.lastIndexOf(".") + 1).toUpperCase();
  if (isAllNative(pipeline)) {
    const format = extension === "TIF" || extension === "TIFF" ? "16-bit TIFF" : extension;
    await announceProgress(t("Rendering {size}…", { size }));
    const channel = progressChannel((m) => {
      if (m.stage === "render" && m.effect) {
        void announceProgress(
          `${t("Rendering {size}…", { size })} ${effectName(m.effect)} (${m.step}/${m.steps})`,
        );
      } else if (m.stage === "render") {
        void announceProgress(
          t("Rendering {size} — part {n} of {total}", { size, n: m.step, total: m.steps }),
        );
      } else if (m.stage === "encode") {
        void announceProgress(t("Writing {format}…", { format }));
      }
    });
    return invoke<string>("export_image", { path, steps: sentSteps(pipeline), onProgress: channel });
  }

  const started = performance.now();
  await announceProgress(t("Reading {size} pixels…", { size }));
  const full = decodeRawPixels(await invoke<ArrayBuffer>("full_pixels16"));
  const linear = rgba16ToLinear(full.bytes, full.width, full.height);
  await announceProgress(
    t("Rendering {size} with the compatibility engine — some filters are not native yet, this is slower…", {
      size,
    }),
  );
  const result = await pipeline.process(linear, { mode: "final" });
  const body = linearToRgba16(result);
  await announceProgress(t("Writing {format}…", { format: extension }));
  const message = await invoke<string>("save_rgba16", body, {
    "x-path": encodeURIComponent(path),
    "x-width": String(result.width),
    "x-height": String(result.height),
  });
  return withPageTime(message, (performance.now() - started) / 1000);
}

// `tell` hears what the save writes as soon as that is known.
export async function applyPipelineAsNewLayer(
  pipeline: PagePipeline,
  layerName = "Lumaquill",
  tell: TellTarget = () => undefined,
): Promise<string> {
  const doc = currentDocument();
  if (!doc) throw new Error(t("Open a photo first."));
  return doc.returnTo ? sendBack(doc, pipeline, layerName, tell) : saveAs(doc, pipeline, tell);
}
