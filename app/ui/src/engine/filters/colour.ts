// Page kernels of the colour family: graduated colour, split toning, colour accent, cast
// remover, cross processing and colour grading, all per pixel in gamma space.
import type { ProcessOptions } from "../effect";
import type { ImageBuffer } from "../image-buffer";
import { clamp, smoothstep } from "../math";
import { midtoneSums } from "../stats";
import { hueColor, hueDistance, hueSat, luma, mapGamma, type FilterKernels, type FilterValues } from "./kit";

// Split toning of a gamma colour (rewritten in place and returned): the highlight hue hh at
// strength sh, the shadow hue hs at strength ss, weighted by the luma moved by 0.3 * balance.
export function splitTone(
  rgb: number[],
  hh: number,
  sh: number,
  hs: number,
  ss: number,
  balance: number,
): number[] {
  const w = smoothstep(0.2, 0.85, luma(rgb[0], rgb[1], rgb[2]) + 0.3 * balance);
  const ch = hueColor(hh),
    cs = hueColor(hs);
  const lh = luma(ch[0], ch[1], ch[2]),
    ls = luma(cs[0], cs[1], cs[2]);
  const a = 0.45 * sh * w,
    e = 0.45 * ss * (1 - w);
  for (let c = 0; c < 3; ++c) rgb[c] = rgb[c] + (ch[c] - lh) * a + (cs[c] - ls) * e;
  return rgb;
}

function graduatedColor(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const tint = hueColor(v.color);
  const t = 0.02 + (0.5 * v.transition) / 100,
    position = v.position / 100,
    strength = v.strength / 100;
  const H = image.height;
  const soft = (x: number, c: number) =>
    c < 0.5 ? x - (1 - 2 * c) * x * (1 - x) : x + (2 * c - 1) * (Math.sqrt(Math.max(x, 0)) - x);
  return mapGamma(image, context, (rgb, _x, y) => {
    const u = smoothstep(-t, t, y / H - position);
    const k = strength * (v.side !== 1 ? 1 - u : u);
    for (let c = 0; c < 3; ++c) rgb[c] = rgb[c] + (soft(rgb[c], tint[c]) - rgb[c]) * k;
    return rgb;
  });
}

function splitToneKernel(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  return mapGamma(image, context, (rgb) =>
    splitTone(rgb, v.highlightHue, v.highlightSat / 100, v.shadowHue, v.shadowSat / 100, v.balance / 100),
  );
}

function colorAccent(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const desaturate = v.desaturate / 100,
    boost = v.boost / 100;
  return mapGamma(image, context, (rgb) => {
    const [r, g, b] = rgb;
    const { hue, sat } = hueSat(r, g, b);
    const kept = sat < 0.08 ? 0 : 1 - smoothstep(0.6 * v.range, v.range, hueDistance(hue, v.keepHue));
    const l = luma(r, g, b);
    const f = (1 - desaturate) * (1 - kept) + (1 + 0.6 * boost) * kept;
    for (let c = 0; c < 3; ++c) rgb[c] = l + (rgb[c] - l) * f;
    return rgb;
  });
}

// Gains of the cast remover; a channel whose mean is zero (or whose gain is not finite) keeps 1.
export function castRemoverGains(
  sums: readonly number[],
  strength: number,
  keepWarmth: number,
): [number, number, number] {
  const n = sums[3];
  const grey = (sums[0] + sums[1] + sums[2]) / (3 * n);
  const p = 1 - 0.6 * keepWarmth;
  const gain = (sum: number, s: number) => {
    const mean = sum / n;
    const g = 1 + (grey / mean - 1) * s;
    return mean > 0 && Number.isFinite(g) ? g : 1;
  };
  return [gain(sums[0], strength * p), gain(sums[1], strength), gain(sums[2], strength * p)];
}

function castRemover(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const sums = midtoneSums(image.data);
  if (!(sums[3] > 0)) return image.clone();
  const gains = castRemoverGains(sums, v.strength / 100, v.keepWarmth / 100);
  return mapGamma(image, context, (rgb) => {
    for (let c = 0; c < 3; ++c) rgb[c] *= gains[c];
    return rgb;
  });
}

function crossProcess(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const curve = (x: number, k: number) => clamp(x + 4 * k * x * (1 - x) * (x - 0.5));
  const fade = (x: number, t: number) => clamp(x * (1 - t) + 0.18 * t);
  const strength = v.strength / 100;
  return mapGamma(image, context, (rgb) => {
    const [r, g, b] = rgb;
    const target =
      v.variant === 1
        ? [curve(r, 0.35), fade(curve(g, -0.25), 0.12), curve(b, 0.3)]
        : v.variant === 2
          ? [fade(curve(r, -0.3), 0.1), curve(g, 0.3), curve(b, 0.35)]
          : [curve(r, 0.4), curve(g, 0.3), fade(curve(b, -0.35), 0.22)];
    for (let c = 0; c < 3; ++c) rgb[c] = rgb[c] + (target[c] - rgb[c]) * strength;
    return rgb;
  });
}

function colorGrading(image: ImageBuffer, v: FilterValues, context: ProcessOptions): ImageBuffer {
  const zones = (["shadow", "mid", "highlight"] as const).map((z) => {
    const c = hueColor(v[z + "Hue"]);
    const l = luma(c[0], c[1], c[2]);
    return { tint: [c[0] - l, c[1] - l, c[2] - l], sat: v[z + "Sat"] / 100, lum: v[z + "Lum"] / 100 };
  });
  const e = 0.08 + (0.27 * v.blending) / 100,
    o = (0.2 * v.balance) / 100;
  return mapGamma(image, context, (rgb) => {
    const t = luma(rgb[0], rgb[1], rgb[2]) + o;
    const ws = 1 - smoothstep(0.33 - e, 0.33 + e, t),
      wh = smoothstep(0.67 - e, 0.67 + e, t);
    const weights = [ws, Math.max(0, 1 - ws - wh), wh];
    const delta = [0, 0, 0];
    let lift = 0;
    for (let z = 0; z < 3; ++z) {
      const a = 0.5 * zones[z].sat * weights[z];
      for (let c = 0; c < 3; ++c) delta[c] += zones[z].tint[c] * a;
    }
    for (let z = 0; z < 3; ++z) lift += 0.25 * zones[z].lum * weights[z];
    for (let c = 0; c < 3; ++c) rgb[c] = rgb[c] + delta[c] + lift;
    return rgb;
  });
}

export const kernels: FilterKernels = {
  "filter.graduated-color": graduatedColor,
  "filter.split-tone": splitToneKernel,
  "filter.color-accent": colorAccent,
  "filter.cast-remover": castRemover,
  "filter.cross-process": crossProcess,
  "filter.color-grading": colorGrading,
};
