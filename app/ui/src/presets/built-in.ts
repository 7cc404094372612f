// The general catalogue of looks that ships with the page (the Tavrel studio). Constant data:
// each entry states only what sets it apart; shared parameter objects are spread into it.
import type { Preset, PresetEffect, PresetParams } from "./model";

type Params = Readonly<Record<string, number>>;
type FilterTriple = readonly [string, Params | null, number?];

interface BuiltInSpec {
  basic?: Params;
  structureBase?: Params;
  structure?: Params;
  filters?: readonly FilterTriple[];
}

export const STRUCTURE_NATURAL: Params = Object.freeze({
  structure: 30,
  fineDetail: 18,
  mediumDetail: 32,
  largeDetail: 12,
  strength: 68,
  haloProtection: 78,
  highlightProtection: 55,
  shadowProtection: 62,
});
export const STRUCTURE_SUBTLE: Params = Object.freeze({
  structure: 22,
  fineDetail: 14,
  mediumDetail: 26,
  largeDetail: 10,
  strength: 60,
  haloProtection: 84,
  highlightProtection: 60,
  shadowProtection: 65,
});
export const STRUCTURE_STRONG: Params = Object.freeze({
  structure: 58,
  fineDetail: 42,
  mediumDetail: 56,
  largeDetail: 30,
  strength: 80,
  haloProtection: 70,
  highlightProtection: 45,
  shadowProtection: 52,
});
export const STRUCTURE_CRISP: Params = Object.freeze({
  structure: 42,
  fineDetail: 58,
  mediumDetail: 26,
  largeDetail: 6,
  strength: 72,
  haloProtection: 76,
  highlightProtection: 50,
  shadowProtection: 60,
});
export const PASTEL_BASE: Params = Object.freeze({
  exposure: 0.45,
  contrast: -35,
  highlights: -35,
  shadows: 45,
  whites: -12,
  fade: 40,
  curveShadows: 25,
  curveDarks: 10,
});

export const PRESET_CATEGORIES = [
  "Essentials",
  "Landscape",
  "Light & Vignette",
  "Atmosphere",
  "Mood & Cinematic",
  "Film & Matte",
  "Pastel",
  "Black & White",
  "Portrait",
  "Architecture",
  "Street",
  "Night",
  "Detail",
  "Wildlife",
  "Color Pop",
] as const;

const copy = (p: Params | null | undefined): PresetParams => ({ ...(p ?? {}) });

export function makeBuiltInPreset(
  id: string,
  name: string,
  collections: readonly string[],
  description: string,
  spec: BuiltInSpec,
  favorite = false,
): Preset {
  const effects: PresetEffect[] = [];
  if (spec.basic) effects.push({ effect: "core.basic", params: copy(spec.basic) });
  if (spec.structureBase || spec.structure) {
    effects.push({
      effect: "core.structure",
      params: { ...(spec.structureBase ?? STRUCTURE_NATURAL), ...(spec.structure ?? {}) },
    });
  }
  for (const [effect, params, opacity] of spec.filters ?? []) {
    const entry: PresetEffect = { effect, params: copy(params) };
    if (opacity !== undefined) entry.opacity = opacity;
    effects.push(entry);
  }
  return {
    schemaVersion: 1,
    id,
    name,
    description,
    category: "Core",
    favorite,
    builtIn: true,
    collections: [...collections],
    effects,
  };
}

const P = makeBuiltInPreset;
const natural = { structureBase: STRUCTURE_NATURAL };
const subtle = { structureBase: STRUCTURE_SUBTLE };
const strong = { structureBase: STRUCTURE_STRONG };
const crisp = { structureBase: STRUCTURE_CRISP };
const own = (
  structure: number,
  fineDetail: number,
  mediumDetail: number,
  largeDetail: number,
  strength: number,
  haloProtection: number,
  highlightProtection: number,
  shadowProtection: number,
) => ({
  structureBase: {
    structure,
    fineDetail,
    mediumDetail,
    largeDetail,
    strength,
    haloProtection,
    highlightProtection,
    shadowProtection,
  },
});
const pastel = (extra: Params): Params => ({ ...PASTEL_BASE, ...extra });
const f = (id: string, params: Params | null = null, opacity?: number): FilterTriple =>
  opacity === undefined ? [`filter.${id}`, params] : [`filter.${id}`, params, opacity];

const LAND = "Landscape",
  ESS = "Essentials",
  LIGHT = "Light & Vignette",
  ATMO = "Atmosphere",
  MOOD = "Mood & Cinematic";
const FILM = "Film & Matte",
  PASTEL = "Pastel",
  BW = "Black & White",
  PORT = "Portrait",
  ARCH = "Architecture";
const STREET = "Street",
  NIGHT = "Night",
  DETAIL = "Detail",
  WILD = "Wildlife",
  POP = "Color Pop";

export const builtInPresets: readonly Preset[] = [
  P(
    "structure-natural",
    "Natural Definition",
    [ESS, LAND],
    "Balanced everyday clarity; the safe starting point.",
    natural,
    true,
  ),
  P(
    "structure-subtle",
    "Subtle Clarity",
    [ESS, PORT],
    "A light touch of definition that stays kind to skin.",
    subtle,
  ),
  P(
    "ess-auto-pop",
    "Auto Pop",
    [ESS],
    "A quick lift of contrast, shadows and colour.",
    {
      basic: {
        contrast: 15,
        highlights: -25,
        shadows: 20,
        whites: 10,
        blacks: -8,
        vibrance: 20,
        clarity: 10,
      },
      ...subtle,
    },
    true,
  ),
  P("ess-clean-bright", "Clean & Bright", [ESS], "Brighter and cleaner, with gentle contrast.", {
    basic: { exposure: 0.3, contrast: 8, highlights: -20, shadows: 25, whites: 12, vibrance: 10 },
  }),
  P("ess-recover", "Recover Highlights", [ESS], "Brings back bright skies and highlights.", {
    basic: { highlights: -85, whites: -30, exposure: -0.1, shadows: 10 },
  }),
  P("ess-open-shadows", "Open Shadows", [ESS], "Lifts dark areas without greying the picture.", {
    basic: { shadows: 70, blacks: 15, contrast: 5, highlights: -10 },
  }),
  P(
    "ess-hdr-balance",
    "HDR Balance",
    [ESS, LAND],
    "Even light from the deepest shadow to the brightest sky.",
    {
      basic: { highlights: -80, shadows: 70, whites: 20, blacks: -20, clarity: 20, vibrance: 15 },
      structure: { structure: 40, mediumDetail: 45, largeDetail: 25, haloProtection: 82 },
    },
  ),
  P("ess-punchy", "Punchy Contrast", [ESS], "Deep blacks, bright whites, bold colour.", {
    basic: { contrast: 40, whites: 20, blacks: -25, vibrance: 20, clarity: 15 },
  }),
  P(
    "land-soft",
    "Soft Landscape",
    [LAND],
    "Gentle light and soft colour for calm scenes.",
    { basic: { contrast: -10, highlights: -30, shadows: 30, vibrance: 10, clarity: -5, dehaze: 5 } },
    true,
  ),
  P("land-vivid", "Vivid Nature", [LAND, POP], "Rich greens and blues with crisp definition.", {
    basic: { contrast: 15, vibrance: 40, saturation: 10, dehaze: 10, sat_green: 15, sat_blue: 15 },
    structure: { structure: 40, mediumDetail: 40 },
  }),
  P(
    "land-golden",
    "Golden Hour",
    [LAND, PORT],
    "Warm, low evening light.",
    {
      basic: {
        wbTemperature: 25,
        wbTint: 5,
        highlights: -20,
        shadows: 15,
        vibrance: 15,
        sat_orange: 15,
        sat_yellow: 10,
      },
    },
    true,
  ),
  P("land-blue-hour", "Blue Hour", [LAND, NIGHT], "The cool calm after sunset.", {
    basic: {
      wbTemperature: -25,
      exposure: 0.1,
      contrast: 10,
      shadows: 20,
      sat_blue: 20,
      lum_blue: -10,
      vibrance: 10,
    },
  }),
  P("land-misty", "Misty Morning", [LAND, ATMO], "Soft haze and pale light.", {
    basic: { dehaze: -25, contrast: -20, highlights: 10, fade: 20, saturation: -15, wbTemperature: -5 },
  }),
  P("land-lush", "Lush Foliage", [LAND, POP], "Deep, healthy greens.", {
    basic: { sat_green: 30, lum_green: -10, hue_green: 10, sat_yellow: 15, vibrance: 15 },
    ...subtle,
  }),
  P("land-autumn", "Autumn Glow", [LAND], "Warm reds, oranges and golds.", {
    basic: { wbTemperature: 15, sat_orange: 35, sat_red: 20, hue_yellow: -15, sat_yellow: 25, vibrance: 10 },
  }),
  P("land-desert", "Desert Warmth", [LAND], "Warm sand and clear texture.", {
    basic: { wbTemperature: 20, contrast: 10, sat_orange: 20, lum_orange: 5, highlights: -25 },
    ...natural,
  }),
  P("land-seascape", "Seascape", [LAND], "Clear water and crisp blue tones.", {
    basic: { wbTemperature: -10, contrast: 10, dehaze: 15, sat_aqua: 25, sat_blue: 20, highlights: -30 },
  }),
  P("land-spring", "Spring Fresh", [LAND], "Light, fresh greens and soft pinks.", {
    basic: {
      exposure: 0.2,
      shadows: 20,
      hue_green: -10,
      sat_green: 15,
      lum_green: 10,
      sat_magenta: 10,
      vibrance: 15,
    },
  }),
  P("land-snow", "Snow Clean", [LAND], "White snow without grey or blue casts.", {
    basic: { exposure: 0.4, whites: 20, highlights: -20, wbTemperature: 8, sat_blue: -15, clarity: 5 },
  }),
  P("land-sunset", "Sunset Boost", [LAND, POP], "Glowing reds and oranges in the sky.", {
    basic: { wbTemperature: 15, highlights: -40, sat_orange: 30, sat_red: 20, sat_magenta: 15, vibrance: 20 },
  }),
  P(
    "structure-water",
    "Calm Water",
    [LAND],
    "Smooth water surfaces with gentle detail.",
    own(18, 8, 22, 14, 55, 85, 60, 62),
  ),
  P(
    "structure-landscape",
    "Landscape Texture",
    [LAND, DETAIL],
    "Rock, grass and bark brought forward.",
    own(45, 38, 44, 20, 74, 74, 52, 58),
  ),
  P(
    "structure-forest",
    "Forest Depth",
    [LAND],
    "Layered depth in trees and leaves.",
    own(38, 26, 42, 24, 70, 76, 55, 50),
  ),
  P(
    "structure-sky",
    "Dramatic Sky",
    [LAND],
    "Bold clouds with protected highlights.",
    own(52, 20, 50, 36, 78, 72, 70, 55),
  ),
  P(
    "structure-mountain",
    "Mountain Grit",
    [LAND, DETAIL],
    "Rugged rock and ridge detail.",
    own(62, 48, 58, 28, 82, 68, 48, 52),
  ),
  P(
    "light-spotlight",
    "Center Spotlight",
    [LIGHT],
    "Light on the centre, darker edges.",
    {
      filters: [
        f("center-focus", {
          centerBrightness: 25,
          borderBrightness: -55,
          centerSize: 40,
          roundness: 30,
          feather: 75,
        }),
      ],
    },
    true,
  ),
  P("light-darken-edges", "Darken Edges", [LIGHT], "A soft, natural vignette.", {
    basic: { vignette: -30, vignetteMidpoint: 50, vignetteFeather: 70 },
  }),
  P("light-deep-vignette", "Deep Vignette", [LIGHT, MOOD], "Strong dark corners for drama.", {
    basic: { vignette: -70, vignetteMidpoint: 35, vignetteFeather: 60, contrast: 10 },
  }),
  P("light-white-vignette", "White Vignette", [LIGHT, PORT], "Light, airy edges.", {
    basic: { vignette: 40, vignetteMidpoint: 45, vignetteFeather: 80, exposure: 0.1 },
  }),
  P("light-tunnel", "Tunnel Focus", [LIGHT], "Tight, round focus on the subject.", {
    basic: { vignette: -60, vignetteMidpoint: 20, vignetteRoundness: 60, vignetteFeather: 45 },
  }),
  P("light-glow-center", "Glowing Center", [LIGHT, ATMO], "A warm glow with darker surroundings.", {
    basic: { glow: 30, vignette: -35, vignetteFeather: 75, wbTemperature: 8 },
  }),
  P("light-high-key", "High Key", [LIGHT, PORT], "Bright, clean and light.", {
    basic: { exposure: 0.7, contrast: -15, highlights: -20, shadows: 40, whites: 25, blacks: 20 },
  }),
  P("light-low-key", "Low Key", [LIGHT, MOOD], "Dark tones with bright accents.", {
    basic: { exposure: -0.6, contrast: 25, shadows: -30, blacks: -25, highlights: 10, vignette: -30 },
  }),
  P(
    "atmo-orton",
    "Orton Dream",
    [ATMO, LAND],
    "Glowing, dreamy light over sharp detail.",
    { basic: { glow: 45, contrast: 10, saturation: 10, clarity: -10 } },
    true,
  ),
  P("atmo-soft-glow", "Soft Glow", [ATMO, PORT], "A gentle glow on highlights.", {
    basic: { glow: 25, clarity: -10, highlights: -10 },
  }),
  P("atmo-dreamy", "Dreamy Haze", [ATMO], "Soft haze and faded colour.", {
    basic: { glow: 30, dehaze: -15, fade: 25, contrast: -15, saturation: -10 },
  }),
  P("atmo-fog", "Fog Mood", [ATMO, MOOD], "Thick, quiet fog.", {
    basic: { dehaze: -40, contrast: -25, exposure: 0.15, saturation: -30, wbTemperature: -8 },
  }),
  P("atmo-haze-cut", "Haze Cut", [ATMO, LAND], "Clears distant haze.", {
    basic: { dehaze: 45, contrast: 5, vibrance: 10, highlights: -15 },
  }),
  P("atmo-sunbeam", "Sunbeam Warmth", [ATMO], "Warm light pouring into the scene.", {
    basic: { wbTemperature: 20, glow: 20, highlights: 10, sat_yellow: 15, sat_orange: 10 },
  }),
  P("atmo-crystal", "Crystal Clear", [ATMO, DETAIL], "Clear air and crisp edges.", {
    basic: { dehaze: 25, clarity: 15, vibrance: 10, contrast: 5 },
    ...subtle,
  }),
  P(
    "mood-dark",
    "Dark & Moody",
    [MOOD, LAND],
    "Deep shadows and muted colour.",
    {
      basic: {
        exposure: -0.3,
        contrast: 20,
        highlights: -40,
        shadows: -15,
        saturation: -20,
        vignette: -25,
        fade: 10,
      },
    },
    true,
  ),
  P("mood-teal-orange", "Teal & Orange", [MOOD, STREET], "Warm skin tones against cool shadows.", {
    basic: { hue_aqua: -10, sat_aqua: 25, hue_blue: -15, sat_blue: 20, sat_orange: 25, contrast: 15 },
  }),
  P("mood-cinematic", "Cinematic Contrast", [MOOD], "Film-like contrast and lifted blacks.", {
    basic: { contrast: 30, blacks: 15, fade: 15, highlights: -25, saturation: -10, curveShadows: 10 },
  }),
  P("mood-rainy", "Rainy Day", [MOOD, STREET], "Cool, wet and quiet.", {
    basic: { wbTemperature: -15, saturation: -25, contrast: 10, clarity: 10, exposure: -0.2 },
  }),
  P("mood-nordic", "Nordic Cool", [MOOD, LAND], "Clean, cool northern light.", {
    basic: { wbTemperature: -20, saturation: -15, highlights: -20, whites: 10, sat_blue: 10 },
  }),
  P("mood-dark-forest", "Dark Forest", [MOOD, LAND], "Deep greens in low light.", {
    basic: { exposure: -0.35, sat_green: -15, lum_green: -25, hue_green: 15, contrast: 15, vignette: -30 },
  }),
  P("mood-epic", "Epic Drama", [MOOD, LAND], "Bold light and heavy structure.", {
    basic: { contrast: 25, highlights: -50, shadows: 20, clarity: 20, vibrance: 10, vignette: -20 },
    ...strong,
  }),
  P(
    "film-matte",
    "Matte Fade",
    [FILM],
    "Lifted blacks and soft contrast.",
    { basic: { fade: 35, contrast: -10, curveShadows: 20, saturation: -10 } },
    true,
  ),
  P("film-warm", "Warm Film", [FILM, PORT], "Warm tones and a gentle fade.", {
    basic: { wbTemperature: 15, fade: 20, grain: 10, saturation: -5, sat_orange: 10 },
  }),
  P("film-cool", "Cool Film", [FILM], "Cool tones with a soft fade.", {
    basic: { wbTemperature: -15, fade: 20, grain: 10, saturation: -10, sat_aqua: 10 },
  }),
  P("film-vintage", "Vintage Faded", [FILM], "Faded print colours of an old album.", {
    basic: { fade: 45, saturation: -30, wbTemperature: 10, contrast: -15, grain: 20, vignette: -20 },
  }),
  P("film-retro", "Retro 70s", [FILM], "Warm, yellowed seventies colour.", {
    basic: {
      wbTemperature: 25,
      wbTint: 10,
      fade: 30,
      hue_green: 20,
      sat_yellow: 20,
      saturation: -10,
      grain: 15,
    },
  }),
  P("film-pastel", "Faded Pastel", [FILM, PASTEL, PORT], "Soft pastel colour with a light fade.", {
    basic: { exposure: 0.25, fade: 35, contrast: -25, saturation: -20, shadows: 25 },
  }),
  P("film-grain", "Grainy Film", [FILM, STREET], "Visible film grain and firm contrast.", {
    basic: { grain: 45, grainSize: 40, contrast: 15, saturation: -10 },
  }),
  P("film-bleach", "Bleach Bypass", [FILM, MOOD], "Silvery, low-colour high contrast.", {
    basic: { saturation: -50, contrast: 35, clarity: 15, blacks: -10 },
    ...natural,
  }),
  P(
    "pastel-sky",
    "Pastel Sky",
    [PASTEL, LAND],
    "Soft blue and peach pastel sky.",
    {
      basic: pastel({
        saturation: -25,
        vibrance: 15,
        lum_blue: 20,
        sat_blue: -20,
        lum_orange: 10,
        lum_purple: 15,
      }),
      filters: [
        f("split-tone", { highlightHue: 20, highlightSat: 26, shadowHue: 262, shadowSat: 16, balance: 15 }),
      ],
    },
    true,
  ),
  P("pastel-mint", "Mint Airy", [PASTEL, LAND], "Light mint greens and airy highlights.", {
    basic: pastel({ saturation: -20, hue_green: 20, lum_green: 20, sat_aqua: 10 }),
    filters: [
      f("split-tone", { highlightHue: 150, highlightSat: 18, shadowHue: 190, shadowSat: 14, balance: 10 }),
    ],
  }),
  P("pastel-cotton-candy", "Cotton Candy", [PASTEL, LAND], "Pink and blue candy tones.", {
    basic: pastel({ saturation: -15, lum_magenta: 15, lum_blue: 15, sat_magenta: 10 }),
    filters: [
      f("split-tone", { highlightHue: 330, highlightSat: 24, shadowHue: 210, shadowSat: 20, balance: 5 }),
    ],
  }),
  P("pastel-lavender", "Lavender Dream", [PASTEL, ATMO], "Soft violet tones and a dreamy glow.", {
    basic: pastel({ saturation: -20, lum_purple: 20, sat_purple: 10 }),
    filters: [
      f("split-tone", { highlightHue: 280, highlightSat: 20, shadowHue: 250, shadowSat: 18, balance: 0 }),
      f("glow", { glow: 25, softness: 50, saturation: 0 }),
    ],
  }),
  P("pastel-peach", "Soft Peach", [PASTEL, PORT], "Warm peach tones and soft focus.", {
    basic: pastel({ saturation: -15, wbTemperature: 8, lum_orange: 15 }),
    filters: [
      f("split-tone", { highlightHue: 25, highlightSat: 24, shadowHue: 15, shadowSat: 10, balance: 10 }),
      f("soft-focus", { amount: 25, size: 40, highlightGlow: 25 }),
    ],
  }),
  P("pastel-film", "Pastel Film", [PASTEL, FILM], "Pastel film colour with fine grain.", {
    basic: { exposure: 0.2, contrast: -15 },
    filters: [
      f("pastel", { strength: 50 }),
      f("matte", { fade: 30, warmth: 5 }),
      f("split-tone", { highlightHue: 35, highlightSat: 18, shadowHue: 220, shadowSat: 14, balance: 0 }),
      f("grain", { amount: 15, size: 25 }),
    ],
  }),
  P(
    "bw-classic",
    "Classic B&W",
    [BW],
    "Clean black and white with a touch of contrast.",
    { basic: { saturation: -100, contrast: 15, clarity: 10 } },
    true,
  ),
  P("bw-high-contrast", "High Contrast B&W", [BW, STREET], "Hard blacks and bright whites.", {
    basic: { saturation: -100, contrast: 50, whites: 20, blacks: -30 },
    ...natural,
  }),
  P("bw-soft", "Soft B&W", [BW, PORT], "Gentle grey tones, kind to skin.", {
    basic: { saturation: -100, contrast: -15, shadows: 20, clarity: -10 },
  }),
  P("bw-red-filter", "Red Filter B&W", [BW, LAND], "Dark skies and bright warm tones.", {
    basic: { saturation: -100, lum_red: 30, lum_orange: 25, lum_blue: -40, lum_aqua: -25, contrast: 15 },
  }),
  P("bw-green-filter", "Green Filter B&W", [BW, LAND], "Bright foliage in grey.", {
    basic: { saturation: -100, lum_green: 35, lum_yellow: 20, lum_red: -15, contrast: 10 },
  }),
  P("bw-infrared", "Infrared B&W", [BW, LAND], "White leaves and black skies.", {
    basic: { saturation: -100, lum_green: 80, lum_yellow: 60, lum_blue: -60, glow: 20, contrast: 20 },
  }),
  P("bw-noir", "Film Noir", [BW, MOOD, NIGHT], "Deep blacks and dark corners.", {
    basic: { saturation: -100, contrast: 45, exposure: -0.3, blacks: -30, vignette: -45, grain: 15 },
  }),
  P("bw-matte", "Matte B&W", [BW, FILM], "Grey blacks and soft contrast.", {
    basic: { saturation: -100, fade: 35, contrast: -10, curveShadows: 20 },
  }),
  P("bw-dramatic-sky", "Dramatic Sky B&W", [BW, LAND], "Dark, heavy skies in black and white.", {
    basic: { saturation: -100, lum_blue: -50, lum_aqua: -30, highlights: -40, contrast: 25 },
    ...strong,
  }),
  P(
    "structure-portrait",
    "Portrait Restraint",
    [PORT],
    "Definition in hair and eyes, smooth skin.",
    own(16, 10, 20, 8, 55, 88, 62, 66),
  ),
  P("port-soft-skin", "Soft Skin", [PORT], "Smoother skin with gentle light.", {
    basic: { clarity: -20, texture: -25, highlights: -10, shadows: 10 },
  }),
  P("port-warm", "Warm Portrait", [PORT], "Warm, friendly skin tones.", {
    basic: { wbTemperature: 12, sat_orange: 8, lum_orange: 8, shadows: 10 },
  }),
  P("port-airy", "Bright & Airy", [PORT, LIGHT], "Light, open and fresh.", {
    basic: { exposure: 0.45, contrast: -15, shadows: 30, highlights: -15, saturation: -10 },
  }),
  P("port-matte", "Matte Portrait", [PORT, FILM], "Soft, lifted shadows.", {
    basic: { fade: 30, contrast: -10, clarity: -10, curveShadows: 15 },
  }),
  P("port-golden-skin", "Golden Skin", [PORT], "Sun-kissed golden skin.", {
    basic: { wbTemperature: 18, sat_orange: 15, lum_orange: 10, hue_orange: -5 },
  }),
  P("port-dramatic", "Dramatic Portrait", [PORT, MOOD], "Strong light and shadow on faces.", {
    basic: { contrast: 30, shadows: -15, highlights: -20, vignette: -35, saturation: -15 },
    ...natural,
  }),
  P(
    "structure-architecture",
    "Architecture Edge",
    [ARCH],
    "Crisp lines and surfaces.",
    own(50, 40, 46, 18, 76, 80, 55, 58),
  ),
  P("arch-clean-modern", "Clean Modern", [ARCH], "Bright, neutral and precise.", {
    basic: { exposure: 0.15, whites: 15, highlights: -20, saturation: -10, clarity: 10 },
    ...subtle,
  }),
  P("arch-old-town", "Warm Old Town", [ARCH, STREET], "Warm stone and old streets.", {
    basic: { wbTemperature: 15, sat_orange: 15, contrast: 10, vignette: -15 },
    ...natural,
  }),
  P("arch-interior", "Bright Interior", [ARCH], "Open, bright indoor spaces.", {
    basic: { exposure: 0.4, shadows: 50, highlights: -40, whites: 10, wbTemperature: -5 },
  }),
  P("arch-concrete", "Concrete & Steel", [ARCH, STREET], "Cool, hard, textured surfaces.", {
    basic: { saturation: -35, wbTemperature: -10, contrast: 20, clarity: 20 },
    ...strong,
  }),
  P(
    "structure-urban",
    "Urban Grit",
    [STREET, ARCH],
    "Gritty city texture.",
    own(60, 50, 52, 22, 80, 66, 46, 50),
  ),
  P("street-gritty", "Gritty Street", [STREET], "Hard contrast and muted colour.", {
    basic: { contrast: 30, saturation: -30, clarity: 25, blacks: -15, grain: 15 },
    ...strong,
  }),
  P("street-film", "Street Film", [STREET, FILM], "Documentary film colour.", {
    basic: { fade: 20, saturation: -15, contrast: 15, grain: 20, wbTemperature: 5 },
  }),
  P("street-cyber", "Cyber Teal", [STREET, NIGHT], "Teal and magenta city colour.", {
    basic: { wbTemperature: -20, wbTint: 15, sat_aqua: 30, sat_magenta: 30, contrast: 20, hue_blue: -20 },
  }),
  P(
    "structure-night",
    "Night City",
    [NIGHT, ARCH],
    "Detail in the dark without noisy shadows.",
    own(36, 20, 40, 22, 68, 80, 70, 40),
  ),
  P("night-neon", "Neon Night", [NIGHT, STREET], "Glowing neon colour.", {
    basic: { vibrance: 35, sat_magenta: 25, sat_blue: 20, contrast: 15, glow: 15, blacks: -10 },
  }),
  P("night-astro", "Astro Sky", [NIGHT, LAND], "Clear stars and a neutral night sky.", {
    basic: { wbTemperature: -15, contrast: 20, dehaze: 20, clarity: 15, blacks: -15, highlights: 10 },
  }),
  P("night-moonlight", "Moonlight Blue", [NIGHT, MOOD], "Cool, silvery moonlight.", {
    basic: { wbTemperature: -35, exposure: -0.2, saturation: -25, contrast: 10 },
  }),
  P("night-warm-lights", "Warm City Lights", [NIGHT], "Golden street lights at night.", {
    basic: { wbTemperature: 20, sat_orange: 20, highlights: -30, shadows: 15, vibrance: 10 },
  }),
  P("structure-crisp", "Crisp Detail", [DETAIL], "Fine detail brought forward.", crisp),
  P(
    "structure-maximum",
    "Maximum Structure",
    [DETAIL],
    "The strongest structure for textured subjects.",
    own(80, 65, 70, 40, 90, 62, 40, 45),
  ),
  P("det-micro", "Micro Detail", [DETAIL], "The smallest details and textures.", {
    basic: { texture: 50, clarity: 10 },
    structure: { fineDetail: 60, mediumDetail: 20, largeDetail: 5 },
  }),
  P("det-macro", "Macro Crisp", [DETAIL], "Crisp close-ups.", {
    basic: { texture: 30, clarity: 15, vibrance: 10 },
    ...crisp,
  }),
  P(
    "wild-birds",
    "Birds & Feathers",
    [WILD, DETAIL],
    "Fine feather detail.",
    {
      filters: [
        f("bring-out-details", {
          detail: 45,
          contrast: 10,
          saturation: 0,
          size: 0,
          micro: 30,
          protectSmooth: 60,
          protectHighlights: 40,
          protectShadows: 30,
          haloGuard: 60,
        }),
      ],
    },
    true,
  ),
  P("wild-fur", "Fur & Whiskers", [WILD, DETAIL], "Soft fur with clear texture.", {
    filters: [
      f("bring-out-details", {
        detail: 40,
        contrast: 5,
        saturation: 0,
        size: 1,
        micro: 20,
        protectSmooth: 50,
        protectHighlights: 40,
        protectShadows: 35,
        haloGuard: 55,
      }),
    ],
  }),
  P("wild-pop", "Wildlife Pop", [WILD], "Clear subject, rich natural colour.", {
    basic: { vibrance: 20, contrast: 10, dehaze: 10 },
    filters: [f("bring-out-details", { detail: 35, contrast: 10 })],
  }),
  P("det-hdr", "HDR Detail", [DETAIL, ARCH], "Even light and strong local detail.", {
    basic: { highlights: -70, shadows: 60, clarity: 25, vibrance: 10 },
    ...strong,
  }),
  P("pop-vivid", "Vivid Pop", [POP], "Bright, saturated colour.", {
    basic: { vibrance: 40, saturation: 15, contrast: 15 },
  }),
  P("pop-blue-sky", "Deep Blue Sky", [POP, LAND], "Deeper, richer blue skies.", {
    basic: { sat_blue: 35, lum_blue: -25, sat_aqua: 15, highlights: -20 },
  }),
  P("pop-green", "Green Boost", [POP, LAND], "Stronger, fresher greens.", {
    basic: { sat_green: 35, sat_yellow: 15, lum_green: 5, vibrance: 10 },
  }),
  P("pop-warm", "Warm Pop", [POP], "Warm, lively colour.", {
    basic: { wbTemperature: 12, vibrance: 25, sat_orange: 20, sat_red: 10 },
  }),
  P("pop-muted", "Muted Earth", [POP, MOOD], "Calm, earthy, muted colour.", {
    basic: { saturation: -30, sat_orange: 10, wbTemperature: 5, fade: 10, contrast: 5 },
  }),
  P("pop-red-accent", "Red Accent", [POP, STREET], "Reds stand out, other colours step back.", {
    basic: { saturation: -40, sat_red: 80, sat_orange: 20, sat_magenta: 20 },
  }),
  P(
    "combo-polarized-landscape",
    "Polarized Landscape",
    [LAND, POP],
    "A polarizer, a graduated filter and crisp detail.",
    {
      filters: [
        f("polarizer", { strength: 55 }),
        f("graduated-nd", { top: -40, bottom: 0, position: 45, transition: 40, rotation: 0 }),
        f("detail-boost", { amount: 40, fine: 45, haloProtection: 78 }),
      ],
    },
    true,
  ),
  P(
    "combo-sunset-grad",
    "Sunset Graduated",
    [LAND, LIGHT],
    "A warm graduated sky with sunlight and dark corners.",
    {
      filters: [
        f("graduated-color", { color: 28, strength: 45, position: 45, transition: 45, side: 0 }),
        f("sunlight", { strength: 40, brightness: 10 }),
        f("vignette", { amount: -30 }),
      ],
    },
  ),
  P("combo-foliage-polar", "Foliage & Sky", [LAND, POP], "Richer leaves under a deeper sky.", {
    filters: [f("foliage", { strength: 50, yellows: 40 }), f("polarizer", { strength: 45 })],
  }),
  P("combo-detail-dehaze", "Clear Detail", [DETAIL, LAND], "Clear air, more detail, crisp edges.", {
    filters: [
      f("dehaze", { amount: 30 }),
      f("detail-boost", { amount: 45, fine: 50, haloProtection: 78 }),
      f("sharpen", { amount: 30, radius: 20, threshold: 5 }),
    ],
  }),
  P(
    "combo-golden-portrait",
    "Golden Light Portrait",
    [PORT],
    "Golden fill light and soft skin.",
    {
      filters: [
        f("reflector", { strength: 45, warmth: 60 }),
        f("skin-softener", { amount: 40, size: 40, hueCenter: 25 }),
        f("vignette", { amount: -25 }),
      ],
    },
    true,
  ),
  P("combo-dreamy-soft", "Dreamy Soft Focus", [ATMO, PORT], "A soft-focus glow with a matte finish.", {
    filters: [
      f("soft-focus", { amount: 45, size: 45, highlightGlow: 35 }),
      f("matte", { fade: 30, warmth: 5 }),
    ],
  }),
  P("combo-clean-neutral", "Clean Neutral", [ESS], "Colour casts removed, colour kept lively.", {
    filters: [
      f("cast-remover", { strength: 60, keepWarmth: 20 }),
      f("vibrance", { vibrance: 20, saturation: 0 }),
    ],
  }),
  P(
    "combo-sepia-print",
    "Classic Sepia Print",
    [BW, FILM],
    "A warm sepia print with grain and dark corners.",
    { filters: [f("sepia", {}), f("grain", { amount: 25, size: 30 }), f("vignette", { amount: -35 })] },
  ),
  P("combo-selenium", "Selenium B&W", [BW], "Cool-toned black and white with local contrast.", {
    filters: [
      f("bw", { filterHue: 25, filterStrength: 35, contrast: 20, tonerHue: 260, tonerStrength: 20 }),
      f("local-contrast", { amount: 35, radius: 50, protectTones: 50 }),
    ],
  }),
  P("combo-duotone", "Duotone Blue & Gold", [BW, MOOD], "Blue shadows and gold highlights.", {
    filters: [f("duotone", { shadowHue: 220, highlightHue: 42, strength: 65, contrast: 15 })],
  }),
  P("combo-infrared-glow", "Infrared Glow", [BW, ATMO], "Infrared black and white with a soft glow.", {
    filters: [
      f("infrared", { strength: 70, glow: 30 }),
      f("glow", { glow: 30, softness: 40, saturation: 0 }),
    ],
  }),
  P("combo-old-photo", "Old Photograph", [FILM], "An aged, toned print.", {
    filters: [f("old-photo", { age: 55, toneHue: 38, grain: 30 })],
  }),
  P("combo-cross-pop", "Cross Process Pop", [FILM, STREET], "Cross-processed colour with extra life.", {
    filters: [
      f("cross-process", { variant: 0, strength: 60 }),
      f("vibrance", { vibrance: 15, saturation: 0 }),
    ],
  }),
  P("combo-teal-gold", "Teal & Gold Split", [MOOD], "Gold highlights, teal shadows and a gentle S-curve.", {
    filters: [
      f("split-tone", { highlightHue: 42, highlightSat: 30, shadowHue: 190, shadowSat: 30, balance: 0 }),
      f("tone-curve", { curveHighlights: 5, curveLights: 15, curveDarks: -15, curveShadows: -5 }),
    ],
  }),
  P("combo-midnight-city", "Midnight City", [NIGHT, STREET], "A blue night look with crisp edges.", {
    filters: [
      f("midnight", { strength: 60, glow: 20 }),
      f("sharpen", { amount: 30, radius: 20, threshold: 5 }),
    ],
  }),
  P(
    "combo-red-accent-street",
    "Red Accent Street",
    [STREET, POP],
    "Dark contrast with only the reds in colour.",
    {
      filters: [
        f("dark-contrasts", { strength: 50, brightness: 0, contrast: 10, saturation: 0 }),
        f("color-accent", { keepHue: 0, range: 30, desaturate: 100, boost: 20 }),
      ],
    },
  ),
  P(
    "port-beauty",
    "Beauty Soft Skin",
    [PORT],
    "Smooth, even, bright skin with soft corners.",
    {
      filters: [
        f("skin-smoothing", { smoothing: 50, texture: 70 }),
        f("even-skin", { evenness: 50, redness: 40 }),
        f("face-brighten", { brightness: 30, radiance: 25, warmth: 5 }),
        f("vignette", { amount: -20 }),
      ],
    },
    true,
  ),
  P("port-natural-retouch", "Natural Retouch", [PORT, ESS], "Light skin smoothing and even tone.", {
    filters: [
      f("skin-smoothing", { smoothing: 35, texture: 80 }),
      f("even-skin", { evenness: 40, redness: 30 }),
    ],
  }),
  P("port-clear-bright", "Clear Bright Skin", [PORT], "Clear skin and a brighter face.", {
    basic: { exposure: 0.15, shadows: 15 },
    filters: [
      f("skin-smoothing", { smoothing: 40, texture: 75 }),
      f("face-brighten", { brightness: 35, radiance: 25, warmth: 0 }),
    ],
  }),
  P("port-radiant-bride", "Radiant Bride", [PORT, ATMO], "Bright, soft and glowing.", {
    basic: { exposure: 0.3, contrast: -10, highlights: -15 },
    filters: [
      f("skin-smoothing", { smoothing: 50, texture: 70 }),
      f("face-brighten", { brightness: 40, radiance: 35, warmth: 10 }),
      f("soft-focus", { amount: 25, size: 40, highlightGlow: 35 }),
    ],
  }),
  P("port-warm-glow", "Warm Glowing Skin", [PORT], "Warm, glowing skin.", {
    filters: [
      f("skin-smoothing", { smoothing: 45, texture: 70 }),
      f("face-brighten", { brightness: 30, radiance: 30, warmth: 20 }),
      f("glow", { glow: 20, softness: 20, saturation: 0 }, 0.7),
    ],
  }),
  P("port-studio", "Studio Retouch", [PORT], "Clean studio skin with crisp eyes and hair.", {
    filters: [
      f("skin-smoothing", { smoothing: 45, texture: 75 }),
      f("even-skin", { evenness: 45, redness: 35 }),
      f("sharpen", { amount: 25, radius: 20, threshold: 10 }),
    ],
  }),
  P(
    "look-golden-forest",
    "Golden Forest Stream",
    [LAND, MOOD],
    "Golden light through a dark, moody forest.",
    {
      basic: {
        exposure: -0.2,
        contrast: 10,
        highlights: -60,
        whites: -25,
        blacks: -10,
        temperature: 10,
        vibrance: 10,
        hue_orange: 8,
        sat_orange: 38,
        lum_orange: 5,
        hue_yellow: -10,
        sat_yellow: 20,
        hue_green: -60,
        sat_green: 15,
        lum_green: 10,
        sat_aqua: -60,
        sat_blue: -60,
        texture: 20,
        clarity: 15,
        dehaze: 5,
      },
      filters: [
        f("detail-boost", { amount: 45, fine: 45, haloProtection: 78 }),
        f("split-tone", { highlightHue: 42, highlightSat: 15, shadowHue: 30, shadowSat: 18, balance: 0 }),
        f("glow", { glow: 20, softness: 15, saturation: 0 }, 0.6),
        f("center-focus", {
          centerBrightness: 15,
          borderBrightness: -70,
          centerSize: 40,
          roundness: 0,
          feather: 75,
        }),
      ],
    },
    true,
  ),
  P("look-autumn-glow", "Autumn Glow Forest", [LAND, ATMO], "Glowing autumn colour in the woods.", {
    basic: {
      wbTemperature: 15,
      highlights: -40,
      sat_orange: 30,
      sat_red: 15,
      hue_yellow: -10,
      sat_yellow: 25,
      clarity: 10,
    },
    filters: [
      f("glow", { glow: 25, softness: 30, saturation: 5 }),
      f("split-tone", { highlightHue: 38, highlightSat: 20, shadowHue: 25, shadowSat: 12, balance: 10 }),
      f("center-focus", {
        centerBrightness: 10,
        borderBrightness: -50,
        centerSize: 45,
        roundness: 0,
        feather: 75,
      }),
    ],
  }),
  P("look-moss-gold", "Moody Moss & Gold", [LAND, MOOD], "Deep moss greens with golden highlights.", {
    basic: {
      exposure: -0.25,
      contrast: 15,
      highlights: -45,
      hue_green: -30,
      sat_green: 10,
      lum_green: -15,
      sat_yellow: 15,
      texture: 15,
    },
    filters: [
      f("detail-boost", { amount: 40, fine: 45, haloProtection: 78 }),
      f("split-tone", { highlightHue: 45, highlightSat: 18, shadowHue: 110, shadowSat: 12, balance: -10 }),
      f("center-focus", {
        centerBrightness: 10,
        borderBrightness: -60,
        centerSize: 40,
        roundness: 0,
        feather: 75,
      }),
    ],
  }),
];
