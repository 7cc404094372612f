// The portrait catalogue (the Ilvo studio): skin, face, makeup, body and background retouching,
// each effect limited to an AI mask of the person where it names one.
import type { Preset, PresetEffect } from "./model";

type Params = Readonly<Record<string, number>>;
type Triple = readonly [string, Params, number?];

export const ILVO_CATEGORIES = ["Skin", "Face", "Makeup", "Body", "Background", "Ilvo Looks"] as const;

export function makeIlvoPreset(
  id: string,
  name: string,
  categories: readonly string[],
  description: string,
  effects: readonly Triple[],
  favorite = false,
): Preset {
  return {
    schemaVersion: 1,
    id,
    name,
    description,
    category: "Core",
    favorite,
    builtIn: true,
    collections: ["Ilvo", ...categories],
    effects: effects.map(([effect, params, opacity]) => {
      const entry: PresetEffect = { effect, params: { ...params } };
      if (opacity !== undefined) entry.opacity = opacity;
      return entry;
    }),
  };
}

// The AI mask of one kind, spread into an effect's parameters.
const mask = (kind: number): Params => ({ maskUseAi: 1, maskAiKind: kind });
const SKIN = mask(3),
  FACE = mask(4),
  HAIR = mask(5),
  BACKGROUND = mask(8),
  BEHIND = mask(9),
  EYES = mask(10);
const LIPS = mask(11),
  TEETH = mask(12),
  UNDER_EYES = mask(13),
  EYELIDS = mask(14),
  LASH_LINE = mask(15),
  BROWS = mask(16);
const CHEEKS = mask(17),
  CONTOUR = mask(18),
  EYE_WHITES = mask(19),
  IRISES = mask(20),
  SMILE_LINES = mask(21);

const fx = (id: string, params: Params, on?: Params): Triple => [
  `filter.${id}`,
  on ? { ...params, ...on } : params,
];
const basic = (params: Params): Triple => ["core.basic", params];
const makeup = (color: number, amount: number, saturation: number, depth: number, on: Params) =>
  fx("makeup", { color, amount, saturation, depth }, on);
const skinTone = (brighten: number, fair: number, undertone: number, glow: number) =>
  fx("skin-tone", { brighten, fair, undertone, glow }, SKIN);

const I = makeIlvoPreset;

export const ilvoPresets: readonly Preset[] = [
  I(
    "ilvo-bright-skin",
    "Bright Skin",
    ["Skin"],
    "Brighter, clearer skin; everything else untouched.",
    [skinTone(45, 20, 10, 10)],
    true,
  ),
  I(
    "ilvo-fair-rosy",
    "Fair & Rosy",
    ["Skin"],
    "Fairer skin with a rosy warmth.",
    [skinTone(50, 55, 45, 20)],
    true,
  ),
  I("ilvo-golden-skin", "Golden Glow", ["Skin"], "A warm, golden, sun-kissed glow.", [
    skinTone(30, 0, -45, 35),
  ]),
  I(
    "ilvo-smooth-bright",
    "Smooth & Bright",
    ["Skin"],
    "Smoother and brighter skin that keeps its texture.",
    [fx("skin-smoothing", { smoothing: 55, texture: 70 }, SKIN), skinTone(35, 30, 15, 10)],
    true,
  ),
  I("ilvo-even-tone", "Even Tone", ["Skin"], "Evens out blotches and redness.", [
    fx("even-skin", {}, SKIN),
    skinTone(20, 15, 0, 0),
  ]),
  I(
    "ilvo-clear-skin",
    "Clear Skin",
    ["Skin"],
    "Takes out spots and blemishes on the face.",
    [fx("blemish-removal", { amount: 85, size: 40, sensitivity: 55 }, FACE)],
    true,
  ),
  I("ilvo-bright-under-eyes", "Fresh Eyes", ["Skin"], "Lightens dark circles under the eyes.", [
    fx("dark-circles", { amount: 85, color: 80 }, UNDER_EYES),
    fx("skin-smoothing", { smoothing: 30, texture: 80 }, UNDER_EYES),
  ]),
  I("ilvo-soften-smile-lines", "Soften Smile Lines", ["Skin"], "Softens the lines beside the mouth.", [
    fx("dark-circles", { amount: 70, color: 50 }, SMILE_LINES),
    fx("skin-smoothing", { smoothing: 40, texture: 70 }, SMILE_LINES),
  ]),
  I(
    "ilvo-clear-eyes",
    "Clear Eyes",
    ["Face"],
    "Whiter eye whites and brighter, clearer irises.",
    [
      fx("eye-whitening", { whiten: 65, brighten: 25 }, EYE_WHITES),
      fx("exposure", { exposure: 0.2 }, IRISES),
      fx("detail-boost", { amount: 40 }, IRISES),
    ],
    true,
  ),
  I("ilvo-small-nose", "Slim Nose", ["Face"], "A slightly slimmer nose.", [fx("face-shape", { nose: 45 })]),
  I("ilvo-petite-face", "Petite Face", ["Face"], "A smaller, softer face shape.", [
    fx("face-shape", { slimFace: 30, vline: 35, eyes: 15, nose: 25, chin: 15 }),
  ]),
  I(
    "ilvo-slim-face",
    "Slim Face",
    ["Face"],
    "A slimmer face and jaw line.",
    [fx("face-shape", { slimFace: 40, vline: 30, eyes: 0 })],
    true,
  ),
  I(
    "ilvo-big-eyes",
    "Bright Eyes",
    ["Face"],
    "Larger, brighter, crisper eyes.",
    [
      fx("face-shape", { slimFace: 0, vline: 0, eyes: 35 }),
      fx("exposure", { exposure: 0.35 }, EYES),
      fx("detail-boost", {}, EYES),
    ],
    true,
  ),
  I("ilvo-white-teeth", "White Teeth", ["Face"], "Whiter, brighter teeth.", [
    fx("teeth-whitening", { whiten: 65, brighten: 25 }, TEETH),
  ]),
  I("ilvo-rosy-lips", "Rosy Lips", ["Face"], "A touch of rosy colour on the lips.", [
    fx("lip-color", { hue: 10, saturation: 35, brightness: 0 }, LIPS),
  ]),
  I("ilvo-doll-face", "Doll Face", ["Face"], "Big eyes and a small, soft face.", [
    fx("face-shape", { slimFace: 35, vline: 45, eyes: 40 }),
  ]),
  I(
    "ilvo-soft-blush",
    "Soft Blush",
    ["Makeup"],
    "A soft pink blush on the cheeks.",
    [makeup(350, 35, 55, 0, CHEEKS)],
    true,
  ),
  I("ilvo-peach-blush", "Peach Blush", ["Makeup"], "A warm peach blush on the cheeks.", [
    makeup(18, 35, 50, 0, CHEEKS),
  ]),
  I("ilvo-defined-brows", "Defined Brows", ["Makeup"], "Fuller, more defined brows.", [
    makeup(25, 45, 25, 55, BROWS),
  ]),
  I("ilvo-eyeliner", "Eyeliner", ["Makeup"], "A dark line along the lashes.", [
    makeup(20, 70, 10, 100, LASH_LINE),
  ]),
  I("ilvo-rose-gold-eyes", "Rose Gold Eyes", ["Makeup"], "Rose gold shadow on the eyelids.", [
    makeup(15, 30, 55, 15, EYELIDS),
  ]),
  I("ilvo-contour", "Contour", ["Makeup"], "Soft shading under the cheekbones and along the jaw.", [
    makeup(25, 30, 25, 45, CONTOUR),
  ]),
  I("ilvo-full-makeup", "Full Makeup", ["Makeup"], "Brows, eyes, blush, contour and lips together.", [
    makeup(25, 40, 25, 50, BROWS),
    makeup(15, 28, 50, 15, EYELIDS),
    makeup(20, 60, 10, 100, LASH_LINE),
    makeup(350, 30, 55, 0, CHEEKS),
    makeup(25, 25, 25, 40, CONTOUR),
    fx("lip-color", { hue: 12, saturation: 40, brightness: -5 }, LIPS),
  ]),
  I("ilvo-hair-chestnut", "Chestnut Hair", ["Makeup"], "Warm chestnut hair colour.", [
    makeup(20, 45, 45, 25, HAIR),
  ]),
  I("ilvo-hair-ash", "Ash Brown Hair", ["Makeup"], "Cool ash brown hair colour.", [
    makeup(215, 40, 15, 20, HAIR),
  ]),
  I(
    "ilvo-longer-legs",
    "Longer Legs",
    ["Body"],
    "Longer-looking legs.",
    [fx("body-shape", { legs: 50, slim: 0 })],
    true,
  ),
  I("ilvo-slim", "Slim", ["Body"], "A slimmer figure.", [fx("body-shape", { legs: 0, slim: 50 })]),
  I(
    "ilvo-slim-tall",
    "Slim & Tall",
    ["Body"],
    "Slimmer and taller.",
    [fx("body-shape", { legs: 60, slim: 50 })],
    true,
  ),
  I(
    "ilvo-soft-background",
    "Soft Background",
    ["Background"],
    "A gently blurred background behind the person.",
    [fx("background-blur", { amount: 35, bokeh: 15 }, BEHIND)],
    true,
  ),
  I(
    "ilvo-creamy-bokeh",
    "Creamy Bokeh",
    ["Background"],
    "A strongly blurred background with round highlights.",
    [fx("background-blur", { amount: 75, bokeh: 55 }, BEHIND)],
  ),
  I(
    "ilvo-quiet-background",
    "Quiet Background",
    ["Background"],
    "A darker, softer background so the person stands out.",
    [fx("exposure", { exposure: -0.6 }, BACKGROUND), fx("background-blur", { amount: 25, bokeh: 0 }, BEHIND)],
  ),
  I(
    "ilvo-clear-bright",
    "Clear & Bright",
    ["Ilvo Looks"],
    "Clean, bright and natural retouching.",
    [
      basic({
        exposure: 0.15,
        contrast: -6,
        highlights: -4,
        blacks: 16,
        wbTemperature: -6,
        curveLights: -4,
        vibrance: -6,
        saturation: -3,
      }),
      fx("blemish-removal", { amount: 60, size: 35, sensitivity: 50 }, FACE),
      fx("skin-smoothing", { smoothing: 30, texture: 80 }, SKIN),
      skinTone(12, 12, 0, 5),
      fx("dark-circles", { amount: 55, color: 70 }, UNDER_EYES),
      fx("face-shape", { slimFace: 8, vline: 8, eyes: 5 }),
    ],
    true,
  ),
  I(
    "ilvo-rosy-glow",
    "Rosy Glow",
    ["Ilvo Looks"],
    "Rosy, glowing skin with soft makeup.",
    [
      basic({ exposure: 0.15, contrast: -4, blacks: 10, wbTemperature: -6, vibrance: -4 }),
      fx("blemish-removal", { amount: 80, size: 40, sensitivity: 50 }, FACE),
      fx("skin-smoothing", { smoothing: 45, texture: 70 }, SKIN),
      skinTone(30, 30, 35, 30),
      fx("dark-circles", { amount: 75, color: 80 }, UNDER_EYES),
      fx("face-shape", { slimFace: 20, vline: 25, eyes: 18, nose: 10 }),
      makeup(350, 22, 50, 0, CHEEKS),
      fx("lip-color", { hue: 8, saturation: 22, brightness: 0 }, LIPS),
    ],
    true,
  ),
  I(
    "ilvo-soft-matte",
    "Soft Matte",
    ["Ilvo Looks"],
    "Soft, matte skin and a light touch of blush.",
    [
      basic({ exposure: 0.1, contrast: -8, highlights: -10, blacks: 8, wbTemperature: -3, saturation: -4 }),
      fx("blemish-removal", { amount: 75, size: 40, sensitivity: 50 }, FACE),
      fx("skin-smoothing", { smoothing: 50, texture: 75 }, SKIN),
      skinTone(20, 15, 10, 0),
      fx("dark-circles", { amount: 70, color: 75 }, UNDER_EYES),
      fx("face-shape", { slimFace: 14, vline: 14, eyes: 8 }),
      makeup(18, 18, 45, 0, CHEEKS),
    ],
    true,
  ),
  I(
    "ilvo-clean-portrait",
    "Clean Portrait",
    ["Ilvo Looks"],
    "Smooth, bright skin and a soft background.",
    [
      fx("skin-smoothing", { smoothing: 45, texture: 75 }, SKIN),
      skinTone(35, 25, 15, 10),
      fx("background-blur", { amount: 30, bokeh: 15 }, BEHIND),
    ],
    true,
  ),
  I(
    "ilvo-auto-beauty",
    "Auto Beauty",
    ["Ilvo Looks"],
    "One click, made for each face in the desktop app: it reads the skin, spots, dark circles, smile lines, face shape, eyes and lips, and retouches only what needs it (eye work is skipped behind sunglasses).",
    [
      fx("face-shape", { slimFace: 18, vline: 15, eyes: 12, nose: 10 }),
      fx("blemish-removal", { amount: 80, size: 40, sensitivity: 50 }, FACE),
      fx("skin-smoothing", { smoothing: 40, texture: 75 }, SKIN),
      skinTone(25, 15, 15, 10),
      fx("dark-circles", { amount: 75, color: 80 }, UNDER_EYES),
      makeup(350, 18, 50, 0, CHEEKS),
      fx("lip-color", { hue: 6, saturation: 18, brightness: 0 }, LIPS),
    ],
    true,
  ),
  I(
    "ilvo-beauty-retouch",
    "Beauty Retouch",
    ["Ilvo Looks"],
    "A fuller beauty retouch of face, skin, eyes, teeth and lips.",
    [
      fx("face-shape", { slimFace: 30, vline: 25, eyes: 25 }),
      fx("skin-smoothing", { smoothing: 50, texture: 70 }, SKIN),
      skinTone(35, 30, 20, 15),
      fx("exposure", { exposure: 0.25 }, EYES),
      fx("teeth-whitening", { whiten: 55, brighten: 20 }, TEETH),
      fx("lip-color", { hue: 8, saturation: 25, brightness: 0 }, LIPS),
    ],
    true,
  ),
  I(
    "ilvo-bridal-glow",
    "Bridal Glow",
    ["Ilvo Looks"],
    "Luminous skin, a dreamy background and a soft glow.",
    [
      fx("skin-smoothing", { smoothing: 60, texture: 60 }, SKIN),
      skinTone(50, 50, 30, 35),
      fx("background-blur", { amount: 45, bokeh: 50 }, BEHIND),
      fx("soft-focus", { amount: 20, size: 40, highlightGlow: 30 }),
    ],
  ),
  I(
    "ilvo-golden-hour",
    "Golden Hour Portrait",
    ["Ilvo Looks"],
    "Warm golden skin and a glowing blurred background.",
    [
      skinTone(30, 0, -40, 30),
      fx("background-blur", { amount: 40, bokeh: 60 }, BEHIND),
      fx("white-balance", { temperature: 20 }),
    ],
  ),
];
