// The page's renderer of "core.basic": light stage, blurred planes, tone stage on perceptual
// luminance, then the colour stage (luminance transfer, mixer, saturation and vibrance,
// vignette, glow, grain). Double arithmetic, single-precision planes; the gamma conversions
// go through the tables of ../gamma (within 5e-8 of the exact powers above 1e-4).
import { boxBlurInto } from "../blur";
import { throwIfCancelled, type CancelSignal } from "../cancel";
import type { EffectDefinition, ProcessOptions } from "../effect";
import { toGammaFast as toGamma, toLinearFast as toLinear } from "../gamma";
import { ImageBuffer } from "../image-buffer";
import { clampUnit, smoothstep } from "../math";
import { softLimit } from "../tone";
import {
  BASIC_PARAMETERS,
  basicDefaults,
  isBasicIdentity,
  MIXER_COLORS,
  MIXER_HUES,
  validateBasic,
  type BasicValues,
} from "./basic-params";
import {
  BASE_RADIUS,
  BASE_RADIUS_MIN,
  CLARITY_KNEE,
  CLARITY_RADIUS,
  CLARITY_RADIUS_MIN,
  CLARITY_STRENGTH,
  DEHAZE_LIMIT,
  DEHAZE_SATURATION,
  DEHAZE_STRENGTH,
  GLOW_BLUE,
  GLOW_GREEN,
  GLOW_RADIUS,
  GLOW_RADIUS_MIN,
  GLOW_SOURCE_HIGH,
  GLOW_SOURCE_LOW,
  GLOW_STRENGTH,
  GRAIN_CELL,
  GRAIN_CELL_MIN,
  GRAIN_CELL_RANGE,
  GRAIN_CELL_SIDE,
  GRAIN_NOISE_RANGE,
  GRAIN_OCTAVE,
  GRAIN_OCTAVE_SCALE,
  GRAIN_OCTAVE_X,
  GRAIN_OCTAVE_Y,
  GRAIN_STRENGTH,
  GRAIN_WEIGHT,
  GRAIN_WEIGHT_MIDTONES,
  HAZE_RADIUS,
  HAZE_RADIUS_MIN,
  HAZE_SATURATION,
  HAZE_VEIL,
  HAZE_VEIL_LEVEL,
  HIGHLIGHT_DETAIL,
  HIGHLIGHT_DETAIL_HIGH,
  HIGHLIGHT_DETAIL_KNEE,
  HIGHLIGHT_DETAIL_LOW,
  HIGHLIGHT_KEEP_HIGH,
  HIGHLIGHT_KEEP_LOW,
  HIGHLIGHT_PIVOT,
  HIGHLIGHT_PULL,
  HIGHLIGHT_ROLLOFF,
  HIGHLIGHT_ROLLOFF_END,
  HIGHLIGHT_ROLLOFF_START,
  HIGHLIGHT_SPAN,
  MIXER_HUE_SHIFT,
  MIXER_LUMINANCE,
  MIXER_SATURATION_MIN,
  SHADOW_DEEPEN,
  SHADOW_LIFT,
  SHOULDER_KNEE,
  TEXTURE_KNEE,
  TEXTURE_RADIUS,
  TEXTURE_RADIUS_MIN,
  TEXTURE_STRENGTH,
  TRANSFER_LUMA_MIN,
  TRANSFER_RATIO_MAX,
  VIGNETTE_FEATHER_MIN,
  VIGNETTE_POWER,
  VIGNETTE_POWER_RANGE,
  VIGNETTE_PROTECT_HIGH,
  VIGNETTE_PROTECT_LOW,
  VIGNETTE_START,
  VIGNETTE_START_RANGE,
} from "./basic-look";
import {
  applyWhiteBalance,
  buildCurveTable,
  curveLookup,
  type Gains,
  type LightGains,
  lightGains,
  shoulderAbove,
  shoulderScale,
  whiteBalanceGains,
} from "./basic-tone";

// Pixels between two tests of the cancel signal in the per-pixel passes.
const CANCEL_STRIDE = 65536;

// The mixer's band edges: the colours' centre hues, then red again at 360.
const BAND_EDGES = new Float64Array([...MIXER_COLORS.map((colour) => MIXER_HUES[colour]), 360]);
// The band of every whole degree: the edges are whole degrees, so a hue h in 0..360 lies in
// the band of floor(h).
const BAND_OF_DEGREE = new Uint8Array(360);
for (let d = 0, j = 0; d < 360; ++d) {
  while (j < 7 && d >= BAND_EDGES[j + 1]) ++j;
  BAND_OF_DEGREE[d] = j;
}

function hueToRgb(p: number, q: number, x: number): number {
  if (x < 0) x += 1;
  if (x > 1) x -= 1;
  if (x < 1 / 6) return p + (q - p) * 6 * x;
  if (x < 1 / 2) return q;
  if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
  return p;
}

// Lattice hash on 32-bit unsigned values with wrap-around, as a fraction of 2^32.
export function hash(ix: number, iy: number): number {
  return hashRow(ix, Math.imul(iy, 668265263));
}

// The hash with the lattice row's product `hy` already made (it is the same along a row).
function hashRow(ix: number, hy: number): number {
  let h = (Math.imul(ix, 374761393) + hy) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  h = h ^ (h >>> 16);
  return (h >>> 0) * 2.3283064365386963e-10; // / 2^32, exactly
}

// A lattice coordinate: out-of-range and non-finite coordinates read as 0.
function lattice(v: number): number {
  return Math.abs(v) < 9.0e15 ? v : 0;
}

function fade(f: number): number {
  return f * f * (3 - 2 * f);
}

export function valueNoise(x: number, y: number): number {
  const yf = Math.floor(y);
  const yi = lattice(yf);
  return noiseAlongRow(x, Math.imul(yi, 668265263), Math.imul(yi + 1, 668265263), fade(y - yf));
}

// The value noise at x on a lattice row: `h0` and `h1` the row products of the lattice rows
// above and below, `sy` the row's smoothed fraction. A zero weight adds exactly nothing, so the
// corner it would weigh is not hashed. (The hash takes its coordinates modulo 2^32, as `| 0`.)
function noiseAlongRow(x: number, h0: number, h1: number, sy: number): number {
  const xf = Math.floor(x);
  const xi = lattice(xf) | 0;
  const sx = fade(x - xf);
  const a = hashRow(xi, h0);
  const e = sx === 0 ? a : a + (hashRow(xi + 1, h0) - a) * sx;
  if (sy === 0) return e;
  const c = hashRow(xi, h1);
  const f = sx === 0 ? c : c + (hashRow(xi + 1, h1) - c) * sx;
  return e + (f - e) * sy;
}

// One octave of the grain along a row: the noise at ((scale * x) / cell + offset, y).
function noiseRow(out: Float64Array, scale: number, cell: number, offset: number, y: number): void {
  const yf = Math.floor(y);
  const yi = lattice(yf);
  const h0 = Math.imul(yi, 668265263),
    h1 = Math.imul(yi + 1, 668265263),
    sy = fade(y - yf);
  for (let x = 0; x < out.length; ++x) out[x] = noiseAlongRow((scale * x) / cell + offset, h0, h1, sy);
}

function luma(r: number, g: number, b: number): number {
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Planes of the last render, kept for the next render of the same size: a slider drags through
// many renders of one preview, and fresh planes of that size cost more than filling them.
// Pictures above this many pixels get fresh planes that go when the render ends.
const KEEP_PLANES_UP_TO = 4_000_000;
const PLANE_COUNT = 7;
let keptPlanes: Float32Array[] = [];

function planesFor(n: number): Float32Array[] {
  if (n > KEEP_PLANES_UP_TO) return Array.from({ length: PLANE_COUNT }, () => new Float32Array(n));
  if (keptPlanes.length !== PLANE_COUNT || keptPlanes[0].length !== n) {
    keptPlanes = Array.from({ length: PLANE_COUNT }, () => new Float32Array(n));
  }
  return keptPlanes;
}

export function processBasic(image: ImageBuffer, raw: unknown, options: ProcessOptions = {}): ImageBuffer {
  const p = validateBasic(raw);
  if (isBasicIdentity(p)) return image.clone();
  // The light stage writes every value of `out` from the picture's; the colour stage then
  // writes every component within 0..1 (what sanitising would make of it).
  const out = ImageBuffer.forOverwrite(image.width, image.height);
  renderBasic(image.data, out, p, options.signal ?? null);
  return out;
}

function renderBasic(
  source: Float32Array,
  image: ImageBuffer,
  p: BasicValues,
  signal: CancelSignal | null,
): void {
  const { width: w, height: h, data } = image;
  const n = w * h;
  const L = Math.max(w, h);
  const shadows = p.shadows / 100;
  const highlights = p.highlights / 100;
  const clarity = p.clarity / 100;
  const texture = p.texture / 100;
  const dehaze = p.dehaze / 100;

  // Every plane is filled completely before it is read.
  const [percept, darkPlane, basePlane, clarityScratch, textureScratch, glowPlane, scratch] = planesFor(n);
  const dark = dehaze !== 0 ? darkPlane : null;
  lightStage(source, data, percept, dark, whiteBalanceGains(p.wbTemperature, p.wbTint), lightGains(p));

  // Planes, blurred in a fixed order: base, clarity, texture, haze (then glow).
  // The blur of `source` into `target` (the same plane for an in-place blur).
  const blur = (source: Float32Array, target: Float32Array, radius: number) => {
    boxBlurInto(source, target, w, h, radius, signal, scratch);
    return target;
  };
  const base =
    shadows !== 0 || highlights !== 0
      ? blur(percept, basePlane, Math.max(BASE_RADIUS_MIN, BASE_RADIUS * L))
      : null;
  const clarityPlane =
    clarity !== 0 ? blur(percept, clarityScratch, Math.max(CLARITY_RADIUS_MIN, CLARITY_RADIUS * L)) : null;
  const texturePlane =
    texture !== 0 ? blur(percept, textureScratch, Math.max(TEXTURE_RADIUS_MIN, TEXTURE_RADIUS * L)) : null;
  const haze = dark ? blur(dark, dark, Math.max(HAZE_RADIUS_MIN, HAZE_RADIUS * L)) : null;
  throwIfCancelled(signal);

  // Tone stage, row by row: the perceptual plane becomes the toned plane.
  const curve = buildCurveTable(p);
  const lift = shadows > 0 ? SHADOW_LIFT * shadows * Math.sqrt(shadows) : 0;
  const glowSource = p.glow !== 0 ? glowPlane : null;
  const V = new Float64Array(w);
  const rowsPerTest = Math.max(1, Math.floor(CANCEL_STRIDE / w));
  for (let row = 0; row < h; ++row) {
    if (row % rowsPerTest === 0) throwIfCancelled(signal);
    const o = row * w;
    for (let x = 0; x < w; ++x) V[x] = percept[o + x];
    if (base) {
      if (shadows !== 0) shadowRow(V, base, o, shadows, lift);
      if (highlights !== 0) highlightRow(V, base, o, highlights);
    }
    curveRow(V, curve);
    if (clarityPlane) clarityRow(V, clarityPlane, o, clarity);
    if (texturePlane) textureRow(V, texturePlane, o, texture);
    if (dehaze > 0 && haze) dehazeRow(V, haze, o, dehaze);
    else if (dehaze < 0) hazeRow(V, dehaze);
    storeToned(V, percept, glowSource, o);
  }
  throwIfCancelled(signal);
  const glow = glowSource ? blur(glowSource, glowSource, Math.max(GLOW_RADIUS_MIN, GLOW_RADIUS * L)) : null;
  colourStage(image, percept, glow, p, signal);
}

// Light stage: white balance, light gains and the highlight shoulder on the pixels of `source`,
// stored into `data` with their alpha, and the perceptual (and dark-channel) planes measured on
// the stored single-precision values, as the colour stage measures them again.
function lightStage(
  source: Float32Array,
  data: Float32Array,
  percept: Float32Array,
  dark: Float32Array | null,
  wb: Gains | null,
  light: LightGains,
): void {
  const [gr, gg, gb] = light.gains;
  const shoulder = light.shoulder,
    scale = shoulderScale(light.white);
  const px = [0, 0, 0];
  const n = percept.length;
  for (let i = 0, k = 0; i < n; ++i, k += 4) {
    let r = source[k],
      g = source[k + 1],
      b = source[k + 2];
    data[k + 3] = source[k + 3];
    if (wb) {
      applyWhiteBalance(r, g, b, wb, px);
      r = px[0];
      g = px[1];
      b = px[2];
    }
    r *= gr;
    g *= gg;
    b *= gb;
    if (shoulder) {
      const peak = Math.max(r, g, b);
      if (peak > SHOULDER_KNEE) {
        const f = shoulderAbove(peak, scale) / peak;
        r *= f;
        g *= f;
        b *= f;
      }
    }
    // The stored single-precision values go on (fround is what storing and reading back makes).
    r = Math.fround(r);
    g = Math.fround(g);
    b = Math.fround(b);
    data[k] = r;
    data[k + 1] = g;
    data[k + 2] = b;
    const y = luma(r, g, b);
    percept[i] = toGamma(y > 1 ? 1 : y); // Math.min(y, 1), NaN kept
    if (dark) dark[i] = toGamma(Math.min(1, Math.min(r, g, b)));
  }
}

// The tone stage's steps on one row of toned values (double precision between the steps).
function shadowRow(V: Float64Array, base: Float32Array, o: number, shadows: number, lift: number): void {
  for (let x = 0; x < V.length; ++x) {
    const d = 1 - clampUnit(base[o + x]);
    const e = shadows > 0 ? 1 / (1 + lift * d * d) : 1 - SHADOW_DEEPEN * shadows * d;
    const c = clampUnit(V[x]);
    V[x] = c > 0 ? Math.exp(e * Math.log(c)) : 0; // c^e (e > 0)
  }
}

// Highlights on the toned values against the base plane b (h < 0 darkens, h > 0 lifts): the
// base's tone is moved along a smooth step above 0.45, kept off the shadows, with local detail
// inside darkened highlights and a soft roll-off above 0.7.
function highlightRow(V: Float64Array, base: Float32Array, o: number, h: number): void {
  const a = Math.abs(h);
  for (let x = 0; x < V.length; ++x) {
    const v = V[x],
      b = base[o + x];
    let shift = 0;
    if (b > HIGHLIGHT_PIVOT) {
      const t = clampUnit((b - HIGHLIGHT_PIVOT) / HIGHLIGHT_SPAN);
      const s = t * t * (3 - 2 * t);
      const tn = h < 0 ? t * (1 - HIGHLIGHT_PULL * a * s) : 1 - (1 - t) * (1 - HIGHLIGHT_PULL * a * s);
      shift = (tn - t) * HIGHLIGHT_SPAN;
    }
    const keep = smoothstep(HIGHLIGHT_KEEP_LOW, HIGHLIGHT_KEEP_HIGH, v);
    let out = v + shift * keep;
    if (h < 0) {
      // Both terms are exactly 0 outside their ranges (b <= HIGHLIGHT_DETAIL_LOW, out <=
      // HIGHLIGHT_ROLLOFF_START); out is never -0.
      if (b > HIGHLIGHT_DETAIL_LOW) {
        out =
          out +
          HIGHLIGHT_DETAIL *
            a *
            smoothstep(HIGHLIGHT_DETAIL_LOW, HIGHLIGHT_DETAIL_HIGH, b) *
            keep *
            softLimit(v - b, HIGHLIGHT_DETAIL_KNEE);
      }
      if (out > HIGHLIGHT_ROLLOFF_START) {
        out =
          out -
          HIGHLIGHT_ROLLOFF *
            a *
            smoothstep(HIGHLIGHT_ROLLOFF_START, HIGHLIGHT_ROLLOFF_END, out) *
            Math.max(out - HIGHLIGHT_ROLLOFF_START, 0);
      }
    }
    V[x] = out;
  }
}

function curveRow(V: Float64Array, curve: Float32Array): void {
  for (let x = 0; x < V.length; ++x) V[x] = curveLookup(curve, V[x]);
}

function clarityRow(V: Float64Array, plane: Float32Array, o: number, clarity: number): void {
  for (let x = 0; x < V.length; ++x) {
    const v = V[x];
    const q = 2 * v - 1;
    V[x] = v + CLARITY_STRENGTH * clarity * softLimit(v - plane[o + x], CLARITY_KNEE) * (1 - q * q);
  }
}

function textureRow(V: Float64Array, plane: Float32Array, o: number, texture: number): void {
  for (let x = 0; x < V.length; ++x) {
    V[x] = V[x] + TEXTURE_STRENGTH * texture * softLimit(V[x] - plane[o + x], TEXTURE_KNEE);
  }
}

function dehazeRow(V: Float64Array, haze: Float32Array, o: number, dehaze: number): void {
  for (let x = 0; x < V.length; ++x) {
    let k = DEHAZE_STRENGTH * dehaze * haze[o + x];
    k = Number.isFinite(k) ? Math.min(DEHAZE_LIMIT, Math.max(0, k)) : 0;
    V[x] = (V[x] - k) / (1 - k);
  }
}

function hazeRow(V: Float64Array, dehaze: number): void {
  const k = HAZE_VEIL * -dehaze;
  for (let x = 0; x < V.length; ++x) V[x] = V[x] * (1 - k) + HAZE_VEIL_LEVEL * k;
}

function storeToned(V: Float64Array, toned: Float32Array, glowSource: Float32Array | null, o: number): void {
  for (let x = 0; x < V.length; ++x) toned[o + x] = clampUnit(V[x]);
  if (glowSource) {
    for (let x = 0; x < V.length; ++x) {
      const t = toned[o + x];
      glowSource[o + x] = smoothstep(GLOW_SOURCE_LOW, GLOW_SOURCE_HIGH, t) * t;
    }
  }
}

interface ColourSettings {
  S: number;
  V: number;
  mixer: boolean;
  shift: Float64Array;
  sat: Float64Array;
  lum: Float64Array;
  A: number;
  R: number;
  P: number;
  q: number;
  e0: number;
  e1: number;
  aspect: number;
  wd: number;
  hd: number;
  K: number;
  G: number;
  cell: number;
}

function colourSettings(p: BasicValues, w: number, h: number): ColourSettings {
  const z = p.dehaze / 100;
  const shift = new Float64Array(8),
    sat = new Float64Array(8),
    lum = new Float64Array(8);
  let mixer = false;
  MIXER_COLORS.forEach((colour, i) => {
    const hu = p[`hue_${colour}`],
      sa = p[`sat_${colour}`],
      lu = p[`lum_${colour}`];
    shift[i] = (hu / 100) * MIXER_HUE_SHIFT;
    sat[i] = sa / 100;
    lum[i] = lu / 100;
    if (hu !== 0 || sa !== 0 || lu !== 0) mixer = true;
  });
  const F = Math.max(p.vignetteFeather / 100, VIGNETTE_FEATHER_MIN);
  const start = VIGNETTE_START + VIGNETTE_START_RANGE * (p.vignetteMidpoint / 100);
  const R = p.vignetteRoundness / 100;
  return {
    S: p.saturation / 100 + z * (z > 0 ? DEHAZE_SATURATION : HAZE_SATURATION),
    V: p.vibrance / 100,
    mixer,
    shift,
    sat,
    lum,
    A: p.vignette / 100,
    R,
    P: p.vignetteHighlights / 100,
    q: VIGNETTE_POWER + VIGNETTE_POWER_RANGE * Math.max(0, -R),
    e0: start - F / 2,
    e1: start + F / 2,
    aspect: w / h,
    wd: w - 1 === 0 ? 1 : w - 1,
    hd: h - 1 === 0 ? 1 : h - 1,
    K: p.glow / 100,
    G: p.grain / 100,
    cell: Math.max(
      GRAIN_CELL_MIN,
      ((GRAIN_CELL + (GRAIN_CELL_RANGE * p.grainSize) / 100) * Math.max(w, h)) / GRAIN_CELL_SIDE,
    ),
  };
}

// ((x % 360) + 360) % 360, without the two floating-point remainders for the angles the mixer
// makes (the same roundings: the sums below are those of the expression, the differences exact).
function wrapDegrees(x: number): number {
  if (x >= 0 && x < 720) {
    const b = (x < 360 ? x : x - 360) + 360;
    return b < 720 ? b - 360 : b - 720;
  }
  if (x < 0 && x > -360) {
    const b = x + 360;
    return b < 360 ? b : 0;
  }
  return ((x % 360) + 360) % 360;
}

// The mixer on the gamma pixels of the row arrays.
function mixRow(s: ColourSettings, R: Float64Array, G: Float64Array, B: Float64Array): void {
  const shift = s.shift,
    sat = s.sat,
    lum = s.lum;
  for (let k = 0; k < R.length; ++k) {
    const cr = clampUnit(R[k]),
      cg = clampUnit(G[k]),
      cb = clampUnit(B[k]);
    const mx = cr > cg ? (cr > cb ? cr : cb) : cg > cb ? cg : cb;
    const mn = cr < cg ? (cr < cb ? cr : cb) : cg < cb ? cg : cb;
    if (mx === mn) continue;
    const hl = (mx + mn) / 2;
    const d = mx - mn;
    const hs = hl > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    if (!(hs > MIXER_SATURATION_MIN)) continue;
    let hh: number;
    if (mx === cr) hh = (cg - cb) / d + (cg < cb ? 6 : 0);
    else if (mx === cg) hh = (cb - cr) / d + 2;
    else hh = (cr - cg) / d + 4;
    hh *= 60;
    let ms: number, mt: number, ml: number;
    if (!(hh >= 0 && hh < 360)) {
      ms = shift[0];
      mt = sat[0];
      ml = lum[0];
    } else {
      const j = BAND_OF_DEGREE[hh | 0];
      const u = (hh - BAND_EDGES[j]) / (BAND_EDGES[j + 1] - BAND_EDGES[j]);
      const nx = (j + 1) % 8;
      ms = shift[j] * (1 - u) + shift[nx] * u;
      mt = sat[j] * (1 - u) + sat[nx] * u;
      ml = lum[j] * (1 - u) + lum[nx] * u;
    }
    const s2 = clampUnit(hs * (1 + mt));
    const l2 = clampUnit(hl + MIXER_LUMINANCE * ml * hs * 2 * (ml > 0 ? 1 - hl : hl));
    if (s2 <= 0) {
      R[k] = l2;
      G[k] = l2;
      B[k] = l2;
      continue;
    }
    const qq = l2 < 0.5 ? l2 * (1 + s2) : l2 + s2 - l2 * s2;
    const pp = 2 * l2 - qq;
    const hue = wrapDegrees(hh + ms) / 360;
    R[k] = hueToRgb(pp, qq, hue + 1 / 3);
    G[k] = hueToRgb(pp, qq, hue);
    B[k] = hueToRgb(pp, qq, hue - 1 / 3);
  }
}

// Each step of the colour stage runs over a whole row before the next one starts, each in its
// own short function over the row arrays.
function colourStage(
  image: ImageBuffer,
  toned: Float32Array,
  glow: Float32Array | null,
  p: BasicValues,
  signal: CancelSignal | null,
): void {
  const { width: w, height: h, data } = image;
  const s = colourSettings(p, w, h);
  const R = new Float64Array(w),
    G = new Float64Array(w),
    B = new Float64Array(w);
  const noise = s.G !== 0 ? grainNoise(w, h, s.cell) : null;
  const vignette = s.A !== 0 ? vignetteColumns(s, w) : null;
  const N1 = new Float64Array(w),
    N2 = new Float64Array(w);
  const rowsPerTest = Math.max(1, Math.floor(CANCEL_STRIDE / w));
  for (let row = 0; row < h; ++row) {
    if (row % rowsPerTest === 0) throwIfCancelled(signal);
    const o0 = row * w;
    transferRow(data, toned, o0, R, G, B);
    if (s.mixer) mixRow(s, R, G, B);
    if (s.S !== 0 || s.V !== 0) saturateRow(R, G, B, s.S, s.V);
    if (vignette) vignetteRow(R, G, B, s, vignette, (2 * row) / s.hd - 1);
    if (glow) glowRow(R, G, B, glow, o0, s.K);
    if (noise) {
      const o = noise.rowOnly ? 0 : o0;
      if (!noise.ready) noiseRows(noise.values, o, N1, N2, row, s.cell);
      grainRow(R, G, B, noise.values, o, s.G);
    }
    encodeRow(data, o0, R, G, B);
  }
  if (noise && !noise.rowOnly) noise.ready = true;
}

// The grain's noise (both octaves) at every pixel: it depends only on the position and the
// cell size, so the noise of the last picture is kept for the next render of the same size, as
// the planes are. Bigger pictures get one row at a time.
interface GrainNoise {
  w: number;
  h: number;
  cell: number;
  values: Float64Array;
  rowOnly: boolean;
  ready: boolean;
}
let keptNoise: GrainNoise | null = null;

function grainNoise(w: number, h: number, cell: number): GrainNoise {
  if (w * h > KEEP_PLANES_UP_TO)
    return { w, h, cell, values: new Float64Array(w), rowOnly: true, ready: false };
  if (!keptNoise || keptNoise.w !== w || keptNoise.h !== h || keptNoise.cell !== cell) {
    keptNoise = { w, h, cell, values: new Float64Array(w * h), rowOnly: false, ready: false };
  }
  return keptNoise;
}

// The noise of one row into N from offset o; `N1` and `N2` take the two octaves on the way.
function noiseRows(
  N: Float64Array,
  o: number,
  N1: Float64Array,
  N2: Float64Array,
  row: number,
  cell: number,
): void {
  noiseRow(N1, 1, cell, 0, row / cell);
  noiseRow(N2, GRAIN_OCTAVE_SCALE, cell, GRAIN_OCTAVE_X, (GRAIN_OCTAVE_SCALE * row) / cell + GRAIN_OCTAVE_Y);
  for (let x = 0; x < N1.length; ++x) N[o + x] = N1[x] + GRAIN_OCTAVE * N2[x];
}

// Luminance transfer (the toned value replaces the luminance of the stored pixel), gamut fold
// towards the luminance, gamma encoding.
function transferRow(
  data: Float32Array,
  toned: Float32Array,
  o0: number,
  R: Float64Array,
  G: Float64Array,
  B: Float64Array,
): void {
  for (let x = 0; x < R.length; ++x) {
    const k = 4 * (o0 + x);
    let r = data[k],
      g = data[k + 1],
      b = data[k + 2];
    const o = Math.fround(0.2126 * r + 0.7152 * g + 0.0722 * b);
    const nl = toLinear(toned[o0 + x]);
    if (o > TRANSFER_LUMA_MIN) {
      const ratio = nl / o < TRANSFER_RATIO_MAX ? nl / o : TRANSFER_RATIO_MAX;
      r *= ratio;
      g *= ratio;
      b *= ratio;
    } else {
      r = nl;
      g = nl;
      b = nl;
    }
    const peak = r > g ? (r > b ? r : b) : g > b ? g : b;
    if (peak > 1) {
      const l = nl < 1 ? nl : 1;
      const f = (1 - l) / Math.max(peak - l, 0.000001);
      r = l + (r - l) * f;
      g = l + (g - l) * f;
      b = l + (b - l) * f;
    }
    R[x] = toGamma(r);
    G[x] = toGamma(g);
    B[x] = toGamma(b);
  }
}

function saturateRow(R: Float64Array, G: Float64Array, B: Float64Array, S: number, V: number): void {
  for (let x = 0; x < R.length; ++x) {
    const r = R[x],
      g = G[x],
      b = B[x];
    const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const mx = r > g ? (r > b ? r : b) : g > b ? g : b;
    const mn = r < g ? (r < b ? r : b) : g < b ? g : b;
    const current = mx > 0.000001 ? (mx - mn) / mx : 0;
    let factor = 1 + S;
    if (V > 0)
      factor *= 1 + V * ((1 - current) * Math.sqrt(1 - current)); // (1 - current)^1.5
    else if (V < 0) factor *= 1 + V;
    if (factor < 0) factor = 0;
    R[x] = y + (r - y) * factor;
    G[x] = y + (g - y) * factor;
    B[x] = y + (b - y) * factor;
  }
}

// The vignette's horizontal term of every column: nx^2, or |nx|^q for other roundness powers.
function vignetteColumns(s: ColourSettings, w: number): Float64Array {
  const stretched = s.R > 0,
    stretch = 1 + (s.aspect - 1) * s.R;
  const columns = new Float64Array(w);
  for (let x = 0; x < w; ++x) {
    let nx = (2 * x) / s.wd - 1;
    if (stretched) nx = nx * stretch;
    columns[x] = s.q === 2 ? nx * nx : Math.pow(Math.abs(nx), s.q);
  }
  return columns;
}

// The vignette on a row at ny (-1 at the top, 1 at the bottom): the distance from the centre
// is (|nx|^q + |ny|^q)^(1/q) / sqrt 2, with the columns' terms made once per render.
function vignetteRow(
  R: Float64Array,
  G: Float64Array,
  B: Float64Array,
  s: ColourSettings,
  columns: Float64Array,
  ny: number,
): void {
  const A = s.A,
    q = s.q,
    P = s.P,
    e0 = s.e0,
    e1 = s.e1;
  const rowTerm = q === 2 ? ny * ny : Math.pow(Math.abs(ny), q);
  for (let x = 0; x < R.length; ++x) {
    const d =
      q === 2
        ? Math.sqrt(columns[x] + rowTerm) / Math.SQRT2
        : Math.pow(columns[x] + rowTerm, 1 / q) / Math.SQRT2;
    const mask = smoothstep(e0, e1, d);
    if (A < 0) {
      const y = 0.2126 * R[x] + 0.7152 * G[x] + 0.0722 * B[x];
      const f = 1 + A * mask * (1 - P * smoothstep(VIGNETTE_PROTECT_LOW, VIGNETTE_PROTECT_HIGH, y));
      R[x] *= f;
      G[x] *= f;
      B[x] *= f;
    } else {
      const f = A * mask;
      R[x] += (1 - R[x]) * f;
      G[x] += (1 - G[x]) * f;
      B[x] += (1 - B[x]) * f;
    }
  }
}

function glowRow(
  R: Float64Array,
  G: Float64Array,
  B: Float64Array,
  glow: Float32Array,
  o0: number,
  K: number,
): void {
  for (let x = 0; x < R.length; ++x) {
    const bloom = clampUnit(glow[o0 + x] * K * GLOW_STRENGTH);
    R[x] = 1 - (1 - clampUnit(R[x])) * (1 - bloom);
    G[x] = 1 - (1 - clampUnit(G[x])) * (1 - GLOW_GREEN * bloom);
    B[x] = 1 - (1 - clampUnit(B[x])) * (1 - GLOW_BLUE * bloom);
  }
}

function grainRow(
  R: Float64Array,
  G: Float64Array,
  B: Float64Array,
  noise: Float64Array,
  o: number,
  amount: number,
): void {
  for (let x = 0; x < R.length; ++x) {
    const N = noise[o + x];
    const y = 0.2126 * R[x] + 0.7152 * G[x] + 0.0722 * B[x];
    const weight = GRAIN_WEIGHT + GRAIN_WEIGHT_MIDTONES * y * (1 - y);
    const add = (N / GRAIN_NOISE_RANGE - 0.5) * amount * GRAIN_STRENGTH * weight;
    R[x] += add;
    G[x] += add;
    B[x] += add;
  }
}

// toLinear(clampUnit(v)) in one step: NaN and both infinities give 0, values above 1 give 1.
function decodeClamped(v: number): number {
  return v > 0 && v !== Infinity ? toLinear(v) : 0;
}

function encodeRow(data: Float32Array, o0: number, R: Float64Array, G: Float64Array, B: Float64Array): void {
  for (let x = 0; x < R.length; ++x) {
    const k = 4 * (o0 + x);
    data[k] = decodeClamped(R[x]);
    data[k + 1] = decodeClamped(G[x]);
    data[k + 2] = decodeClamped(B[x]);
    data[k + 3] = clampUnit(data[k + 3]);
  }
}

export const basicEffect: EffectDefinition<BasicValues> = {
  id: "core.basic",
  name: "Basic",
  category: "core",
  description: "Essential adjustments: light, colour, effects, curve and colour mixer.",
  version: 1,
  parameters: BASIC_PARAMETERS,
  defaults: basicDefaults,
  validate: validateBasic,
  process: (image, values, options) => processBasic(image, values, options),
  serialize: (values) => ({ ...validateBasic(values) }),
};
