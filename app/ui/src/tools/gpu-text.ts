// The texts of the GPU badge: the short card name, the badge's label and tone, and the
// last-preview line.
export interface GpuStatus {
  mode: string;
  engine: string;
  name: string | null;
  kind: string | null;
  backend: string | null;
  note: string | null;
  previewMs: number | null;
  previewWidth: number | null;
  previewOnGpu: boolean;
}

export function shortGpuName(name: string | null | undefined): string {
  const full = name ?? "";
  const short = full
    .replace(/\([^()]*?\)/g, " ")
    .replace(/\(.*?\)/g, " ")
    .replace(/\b(NVIDIA|GeForce|AMD|Radeon|Intel|Graphics)\b/gi, " ")
    .replace(/\s+/g, " ")
    .trim();
  return short === "" ? full : short;
}

export function gpuBadge(
  status: GpuStatus | null,
  t: (s: string) => string,
): { label: string; tone: "ok" | "muted" } {
  if (!status || status.engine === "starting") return { label: "GPU…", tone: "muted" };
  if (status.engine === "gpu") return { label: "GPU · " + shortGpuName(status.name), tone: "ok" };
  if (status.mode === "off") return { label: "CPU", tone: "muted" };
  return { label: t("CPU (no GPU)"), tone: "muted" };
}

export function lastPreviewText(status: GpuStatus): string {
  if (!status.previewMs) return "—";
  return `${status.previewMs} ms (${status.previewOnGpu ? "GPU" : "CPU"}, ${status.previewWidth} px)`;
}

export function cardText(status: GpuStatus, t: (s: string) => string): string {
  if (!status.name) return t("none in use");
  return `${status.name} (${status.kind}, ${status.backend})`;
}
