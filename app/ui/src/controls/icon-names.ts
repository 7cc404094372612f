// The icon set: every name exists in every tone as "icons/ui/{name}-{tone}.png".
export const ICON_TONES = { dark: "#1d1d1d", dim: "#6e6e6e", gold: "#f2b31b", gray: "#b4b4b4", white: "#f2f2f2" } as const;

export const ICON_NAMES = [
  "ai-denoise", "ai-detail", "ai-sharpen", "check", "chev-down", "chev-right", "chev-up", "circ-left", "circ-right",
  "clock", "close", "cmp-side", "cmp-single", "cmp-split", "dots", "edit", "export", "eye", "eye-off", "eyedropper",
  "filters", "full-off", "full-on", "import", "la-add", "la-depth", "la-ellipse", "la-focus", "la-gradient",
  "la-invert", "la-lum", "la-overlap", "la-person", "la-point", "la-point-minus", "la-sky", "live", "mask",
  "move-down", "move-up", "plus", "redo", "refresh", "reset", "save", "search", "stack", "stack-add", "star-fill",
  "star-line", "tag", "trash", "tri-left", "tri-right", "undo", "zoom-fill", "zoom-fit",
] as const;

export type IconName = (typeof ICON_NAMES)[number];
