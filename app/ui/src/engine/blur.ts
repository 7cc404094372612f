// Blurs of single-channel planes: the true Gaussian and the three-round box blur.
import { throwIfCancelled, type CancelSignal } from "./cancel";

function checkPlane(values: ArrayLike<number>, width: number, height: number): void {
  if (!(values.length === width * height))
    throw new RangeError("Plane dimensions do not match buffer length.");
}

// Weights of a Gaussian of the given radius: 2r + 1 single-precision values, normalised by the
// sum of their double-precision originals.
export function gaussianKernel(radius: number): Float32Array {
  const r = Number.isNaN(radius) ? 0 : Math.max(1, Math.min(128, Math.round(radius)));
  const sigma = Math.max(r / 2.2, 0.65);
  const weights = new Float32Array(2 * r + 1);
  let sum = 0;
  for (let i = -r; i <= r; ++i) {
    const w = Math.exp(-(i * i) / (2 * sigma * sigma));
    weights[i + r] = w;
    sum += w;
  }
  for (let k = 0; k < weights.length; ++k) weights[k] = weights[k] / sum;
  return weights;
}

export function gaussianBlurPlane(
  values: Float32Array,
  width: number,
  height: number,
  radius: number,
  cancel?: CancelSignal | null,
): Float32Array {
  checkPlane(values, width, height);
  if (!(radius > 0)) return values.slice();
  const weights = gaussianKernel(radius);
  const half = (weights.length - 1) / 2;
  const mid = new Float32Array(width * height);
  const padded = new Float64Array(width + 2 * half);
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(cancel);
    const row = y * width;
    for (let k = 0; k < padded.length; ++k) {
      const x = Math.min(Math.max(k - half, 0), width - 1);
      padded[k] = values[row + x];
    }
    for (let x = 0; x < width; ++x) {
      let s = 0;
      for (let k = 0; k < weights.length; ++k) s += weights[k] * padded[x + k];
      mid[row + x] = s;
    }
  }
  const out = new Float32Array(width * height);
  for (let y = 0; y < height; ++y) {
    throwIfCancelled(cancel);
    for (let x = 0; x < width; ++x) {
      let s = 0;
      for (let k = -half; k <= half; ++k) {
        const yy = Math.min(Math.max(y + k, 0), height - 1);
        s += weights[k + half] * mid[yy * width + x];
      }
      out[y * width + x] = s;
    }
  }
  return out;
}

// One box pass of radius r along rows y and y2 (y2 may be y again): per row a running double
// sum of the 2r + 1 clamped neighbours, each output sum / (2r + 1). The two rows' sums are
// independent and made side by side, which keeps the processor busier than one chain of sums.
// The edges, where neighbours are clamped, and the middle run in separate loops.
function rowPass(
  src: Float32Array,
  dst: Float32Array,
  width: number,
  y: number,
  y2: number,
  r: number,
): void {
  const last = width - 1;
  const div = 2 * r + 1;
  const o = y * width,
    p = y2 * width;
  // Outputs i with both i - r >= 0 and i + r + 1 <= last need no clamping.
  const lo = Math.min(r, width),
    hi = Math.max(lo, last - r);
  let sum = 0,
    sum2 = 0;
  for (let k = -r; k <= r; ++k) {
    const c = k < 0 ? 0 : k > last ? last : k;
    sum += src[o + c];
    sum2 += src[p + c];
  }
  let i = 0;
  for (; i < lo; ++i) {
    dst[o + i] = sum / div;
    dst[p + i] = sum2 / div;
    const a = i + r + 1,
      s = i - r;
    const ca = a > last ? last : a,
      cs = s < 0 ? 0 : s;
    sum += src[o + ca] - src[o + cs];
    sum2 += src[p + ca] - src[p + cs];
  }
  for (; i < hi; ++i) {
    dst[o + i] = sum / div;
    dst[p + i] = sum2 / div;
    sum += src[o + i + r + 1] - src[o + i - r];
    sum2 += src[p + i + r + 1] - src[p + i - r];
  }
  for (; i < width; ++i) {
    dst[o + i] = sum / div;
    dst[p + i] = sum2 / div;
    const a = i + r + 1,
      s = i - r;
    const ca = a > last ? last : a,
      cs = s < 0 ? 0 : s;
    sum += src[o + ca] - src[o + cs];
    sum2 += src[p + ca] - src[p + cs];
  }
}

function addRow(sums: Float64Array, src: Float32Array, o: number): void {
  for (let x = 0; x < sums.length; ++x) sums[x] += src[o + x];
}

// Output row i of the column pass, then the sums moved on by one row; two columns per turn
// (the columns are independent, so this only saves loop tests).
function columnStep(
  sums: Float64Array,
  src: Float32Array,
  dst: Float32Array,
  o: number,
  oa: number,
  os: number,
  div: number,
): void {
  const n = sums.length;
  let x = 0;
  for (; x + 1 < n; x += 2) {
    const s0 = sums[x],
      s1 = sums[x + 1];
    dst[o + x] = s0 / div;
    dst[o + x + 1] = s1 / div;
    sums[x] = s0 + (src[oa + x] - src[os + x]);
    sums[x + 1] = s1 + (src[oa + x + 1] - src[os + x + 1]);
  }
  if (x < n) {
    dst[o + x] = sums[x] / div;
    sums[x] += src[oa + x] - src[os + x];
  }
}

// Output rows i and i + 1 (from o and o + width), with the sums moved on by one row after each:
// the steps of two calls of columnStep, with the sums kept in registers between them.
function columnStepPair(
  sums: Float64Array,
  src: Float32Array,
  dst: Float32Array,
  o: number,
  oa: number,
  os: number,
  oa2: number,
  os2: number,
  div: number,
): void {
  const n = sums.length;
  const o2 = o + n;
  let x = 0;
  for (; x + 1 < n; x += 2) {
    let s0 = sums[x],
      s1 = sums[x + 1];
    dst[o + x] = s0 / div;
    dst[o + x + 1] = s1 / div;
    s0 += src[oa + x] - src[os + x];
    s1 += src[oa + x + 1] - src[os + x + 1];
    dst[o2 + x] = s0 / div;
    dst[o2 + x + 1] = s1 / div;
    sums[x] = s0 + (src[oa2 + x] - src[os2 + x]);
    sums[x + 1] = s1 + (src[oa2 + x + 1] - src[os2 + x + 1]);
  }
  if (x < n) {
    let s0 = sums[x];
    dst[o + x] = s0 / div;
    s0 += src[oa + x] - src[os + x];
    dst[o2 + x] = s0 / div;
    sums[x] = s0 + (src[oa2 + x] - src[os2 + x]);
  }
}

// One round of the box blur: the pass along every row of `source` into `b`, then the pass along
// every column of `b` into `plane` (all columns advancing together row by row; the sums and
// their order per column are those of a pass along the column). The row pass runs just ahead of
// the column pass that reads it, so both sweep the planes once; when `source` is `plane`, a row
// is always read before the column pass writes it. Both passes go two rows at a time.
function boxRound(
  source: Float32Array,
  plane: Float32Array,
  b: Float32Array,
  width: number,
  height: number,
  r: number,
  sums: Float64Array,
): void {
  const last = height - 1;
  const div = 2 * r + 1;
  const row = (y: number) => (y < 0 ? 0 : y > last ? last : y) * width;
  let ready = 0; // rows of b made so far (two at a time; the last one alone)
  const need = (y: number) => {
    for (; ready <= y; ready += 2) rowPass(source, b, width, ready, ready < last ? ready + 1 : ready, r);
  };
  need(Math.min(r, last));
  sums.fill(0);
  for (let k = -r; k <= r; ++k) addRow(sums, b, row(k));
  let i = 0;
  for (; i < last; i += 2) {
    need(Math.min(i + r + 2, last));
    columnStepPair(
      sums,
      b,
      plane,
      i * width,
      row(i + r + 1),
      row(i - r),
      row(i + r + 2),
      row(i + 1 - r),
      div,
    );
  }
  if (i === last) {
    need(last);
    columnStep(sums, b, plane, i * width, row(i + r + 1), row(i - r), div);
  }
}

export function fastBlurPlane(
  values: Float32Array,
  width: number,
  height: number,
  radius: number,
  cancel?: CancelSignal | null,
): Float32Array {
  checkPlane(values, width, height);
  const out = values.slice();
  boxBlurInPlace(out, width, height, radius, cancel, null);
  return out;
}

// The box blur of fastBlurPlane written over the plane itself, with an optional scratch plane
// of the same length (one is made when none is given).
export function boxBlurInPlace(
  plane: Float32Array,
  width: number,
  height: number,
  radius: number,
  cancel?: CancelSignal | null,
  scratch?: Float32Array | null,
): void {
  boxBlurInto(plane, plane, width, height, radius, cancel, scratch);
}

// The same blur of `source` written into `target` (the same plane, or another one of that
// length, which then needs no copy of the source first); `source` is read only.
export function boxBlurInto(
  source: Float32Array,
  target: Float32Array,
  width: number,
  height: number,
  radius: number,
  cancel?: CancelSignal | null,
  scratch?: Float32Array | null,
): void {
  checkPlane(source, width, height);
  checkPlane(target, width, height);
  const r = Math.max(0, Math.round(radius / 2));
  if (!(r > 0)) {
    if (target !== source) target.set(source);
    return;
  }
  const b =
    scratch && scratch.length === target.length && scratch !== source && scratch !== target
      ? scratch
      : new Float32Array(target.length);
  const sums = new Float64Array(width);
  // Horizontal, vertical, three times over: the passes commute, so this equals three row
  // passes followed by three column passes up to rounding.
  for (let round = 0; round < 3; ++round) {
    throwIfCancelled(cancel);
    boxRound(round === 0 ? source : target, target, b, width, height, r, sums);
  }
}
