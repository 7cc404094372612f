// The texts of the status bar's information pieces: the profile tooltip, the plug-in rows and the
// notice tab labels.
export interface ProfileFacts {
  colorProfile?: unknown;
  colorNote?: unknown;
  hasExif?: unknown;
}

type T = (text: string, params?: Record<string, string | number>) => string;

export function profileTooltip(doc: ProfileFacts, t: T): string {
  const lines = [
    t("Colour profile: {name}. Saved files keep this profile.", { name: String(doc.colorProfile ?? "") }),
    doc.hasExif === true
      ? t("Camera data (EXIF) is copied into saved files.")
      : t("This photo has no camera data (EXIF)."),
    typeof doc.colorNote === "string" ? doc.colorNote : "",
  ];
  return lines.filter((l) => l !== "").join("\n");
}

export interface PanelState {
  state: string;
  version?: string | null;
}

// The panel row's state text and button ("" for none); null state while not answered.
export function panelRow(s: PanelState | null, t: T): { text: string; button: string } {
  if (!s) return { text: t("Checking…"), button: "" };
  const button = s.state === "installed" ? "" : s.state === "outdated" ? t("Update") : t("Install");
  if (s.state === "installed")
    return { text: s.version ? t("Installed ({v})", { v: s.version }) : t("Installed"), button };
  if (s.state === "outdated") return { text: t("Older version ({v})", { v: s.version || "?" }), button };
  if (s.state === "missing") return { text: t("Not installed"), button };
  return { text: t("Cannot check (Creative Cloud Desktop not found)"), button };
}

export function filterRow(state: string, t: T): { text: string; button: string } {
  const text =
    state === "installed" ? t("Installed") : state === "outdated" ? t("Older version") : t("Not installed");
  return { text, button: state === "installed" ? "" : state === "outdated" ? t("Update") : t("Install") };
}

export function noticeLabel(file: string): string {
  return file.endsWith(".txt") ? file.slice(0, -4) : file;
}
