// The batch run behind the batch dialog: one look over a list of photos, one photo at a time;
// a photo that fails is listed and the run goes on.
import { invoke, loadNativeEffects, messageOf, nativeEffectSet, openDialog } from "../bridge";
import type { StepDto } from "../bridge";
import { t } from "../i18n";
import { effectName } from "./convert";
import { renderServices } from "./services";

export const BATCH_EXTENSIONS = ["jpg", "jpeg", "tif", "tiff", "png"] as const;
const NEVER_IN_BATCH = "filter.dust-removal";

export interface BatchJob {
  files: string[];
  folder: string;
  steps: StepDto[];
  portraitSteps?: StepDto[] | null;
  longSide?: number | null;
  watermark: boolean;
  suffix: string;
  format: string;
  autoTone: boolean;
}

export interface BatchProgress {
  index: number;
  total: number;
  name: string;
  secondsLeft?: number;
}

export interface BatchSummary {
  done: number;
  failed: Array<{ name: string; error: string }>;
  stopped: boolean;
  portraits: number;
  folder: string;
  seconds: number;
}

interface BatchPhotoInfo {
  width: number;
  height: number;
  outWidth: number;
  outHeight: number;
  portrait: boolean;
}

// The steps a batch sends: enabled, above opacity 0, and never the dust removal.
export function batchSteps(steps: readonly StepDto[]): StepDto[] {
  return steps.filter((s) => s.enabled && s.opacity > 0 && s.effectId !== NEVER_IN_BATCH);
}

export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(0, dot);
}

// The text added to each output name, without the characters a file name may not hold.
export function cleanSuffix(text: string): string {
  return text.replace(/[\\/:*?"<>|]/g, "");
}

export function secondsLeft(spent: number, index: number, total: number): number | undefined {
  return index > 0 ? Math.round((spent / index) * (total - index)) : undefined;
}

// The photos dialog, started in `start` when given.
async function pickFiles(start = ""): Promise<string[]> {
  const picked = await openDialog({
    multiple: true,
    directory: false,
    filters: [{ name: t("Photos"), extensions: [...BATCH_EXTENSIONS] }],
    ...(start ? { defaultPath: start } : {}),
  });
  if (picked === null) return [];
  return Array.isArray(picked) ? picked : [picked];
}

// A folder dialog, started in `start` when given, titled `title` (else as every open dialog).
async function folderDialog(start: string, title?: string): Promise<string | null> {
  const picked = await openDialog({
    multiple: false,
    directory: true,
    ...(title ? { title } : {}),
    ...(start ? { defaultPath: start } : {}),
  });
  if (picked === null) return null;
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

// The folder of photos to add, started in `start` when given.
const pickFolder = (start = ""): Promise<string | null> => folderDialog(start);

// The folder the batch saves into, started in `start` when given.
const pickOutputFolder = (start = ""): Promise<string | null> =>
  folderDialog(start, t("Choose where to save."));

async function unsupported(steps: readonly StepDto[]): Promise<string[]> {
  await loadNativeEffects();
  const native = nativeEffectSet();
  return batchSteps(steps)
    .filter((s) => !native.has(s.effectId))
    .map((s) => effectName(s.effectId));
}

async function run(
  job: BatchJob,
  onFile: (p: BatchProgress) => void,
  shouldStop: () => boolean,
): Promise<BatchSummary> {
  const started = performance.now();
  const steps = batchSteps(job.steps);
  const portraitSteps = job.portraitSteps ? batchSteps(job.portraitSteps) : null;
  const services = renderServices();
  const settings = services.loadWatermark();
  const separator = job.folder.includes("\\") ? "\\" : "/";
  const summary: BatchSummary = {
    done: 0,
    failed: [],
    stopped: false,
    portraits: 0,
    folder: job.folder,
    seconds: 0,
  };
  let spent = 0;
  const total = job.files.length;
  for (let index = 0; index < total; index++) {
    if (shouldStop()) {
      summary.stopped = true;
      break;
    }
    const fileStarted = performance.now();
    const path = job.files[index];
    const name = fileName(path);
    const progress: BatchProgress = { index, total, name };
    const left = secondsLeft(spent, index, total);
    if (left !== undefined) progress.secondsLeft = left;
    onFile(progress);
    try {
      const info = await invoke<BatchPhotoInfo>("batch_open", {
        path,
        longSide: job.longSide ?? null,
        detectFaces: portraitSteps !== null,
      });
      const asPortrait = info.portrait === true && portraitSteps !== null;
      const watermark = job.watermark
        ? await services.renderWatermark(settings, info.outWidth, info.outHeight)
        : null;
      await invoke<string>("batch_save", {
        output: `${job.folder}${separator}${withoutExtension(name)}${cleanSuffix(job.suffix)}.${job.format}`,
        steps: asPortrait ? portraitSteps : steps,
        autoTone: job.autoTone,
        longSide: job.longSide ?? null,
        watermark,
      });
      summary.done++;
      if (asPortrait) summary.portraits++;
    } catch (error) {
      summary.failed.push({ name, error: messageOf(error) });
    }
    spent += (performance.now() - fileStarted) / 1000;
  }
  summary.seconds = Math.round((performance.now() - started) / 1000);
  return summary;
}

export const batch = {
  pickFiles,
  pickFolder,
  pickOutputFolder,
  listFolder: (folder: string) => invoke<string[]>("batch_list_folder", { folder }),
  unsupported,
  run,
  openFolder: (folder: string) => invoke<null>("open_folder", { folder }),
};
