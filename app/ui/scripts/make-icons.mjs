// Draws the page's icon set and brand images from the vector drawings below and writes them as
// 8-bit RGBA PNG files: `node scripts/make-icons.mjs [folder]` (default: src/icons).
// Icons are drawn on a 24-unit grid, rendered at 48 x 48 with 4 x 4 samples per pixel, one flat
// colour per tone with the shape in the alpha channel. The output is committed with this script.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2] ?? join(here, "..", "src", "icons");

export const TONES = { dark: "#1d1d1d", dim: "#6e6e6e", gold: "#f2b31b", gray: "#b4b4b4", white: "#f2f2f2" };

// ---------------------------------------------------------------------------------------------
// Shapes: each is a test (x, y) -> inside, in drawing units.

const segDist = (px, py, ax, ay, bx, by) => {
  const dx = bx - ax,
    dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
};
const line =
  (ax, ay, bx, by, w = 2) =>
  (x, y) =>
    segDist(x, y, ax, ay, bx, by) <= w / 2;
const path =
  (pts, w = 2, closed = false) =>
  (x, y) => {
    const n = pts.length;
    for (let i = 0; i < n - (closed ? 0 : 1); i++) {
      const [ax, ay] = pts[i],
        [bx, by] = pts[(i + 1) % n];
      if (segDist(x, y, ax, ay, bx, by) <= w / 2) return true;
    }
    return false;
  };
const disc = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring =
  (cx, cy, r, w = 2) =>
  (x, y) =>
    Math.abs(Math.hypot(x - cx, y - cy) - r) <= w / 2;
const ellipse = (cx, cy, a, b) => (x, y) => ((x - cx) / a) ** 2 + ((y - cy) / b) ** 2 <= 1;
const ellipseRing = (cx, cy, a, b, w = 2) => {
  const outer = ellipse(cx, cy, a + w / 2, b + w / 2),
    inner = ellipse(cx, cy, a - w / 2, b - w / 2);
  return (x, y) => outer(x, y) && !inner(x, y);
};
// An arc from angle a0 to a1 (degrees, clockwise from the positive x axis, y pointing down).
const arc =
  (cx, cy, r, a0, a1, w = 2) =>
  (x, y) => {
    if (Math.abs(Math.hypot(x - cx, y - cy) - r) > w / 2) {
      // round caps at both ends
      const end = (a) => [cx + r * Math.cos((a * Math.PI) / 180), cy + r * Math.sin((a * Math.PI) / 180)];
      const [ex0, ey0] = end(a0),
        [ex1, ey1] = end(a1);
      return Math.hypot(x - ex0, y - ey0) <= w / 2 || Math.hypot(x - ex1, y - ey1) <= w / 2;
    }
    let a = (Math.atan2(y - cy, x - cx) * 180) / Math.PI;
    const norm = (v) => ((v % 360) + 360) % 360;
    const span = norm(a1 - a0);
    return norm(a - a0) <= span;
  };
const polygon = (pts) => (x, y) => {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i],
      [xj, yj] = pts[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
const roundRect =
  (x0, y0, w, h, r = 0) =>
  (x, y) => {
    if (x < x0 || y < y0 || x > x0 + w || y > y0 + h) return false;
    const cx = Math.min(Math.max(x, x0 + r), x0 + w - r),
      cy = Math.min(Math.max(y, y0 + r), y0 + h - r);
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  };
const rectRing = (x0, y0, w, h, r = 2, sw = 2) => {
  const outer = roundRect(x0 - sw / 2, y0 - sw / 2, w + sw, h + sw, r + sw / 2);
  const inner = roundRect(x0 + sw / 2, y0 + sw / 2, w - sw, h - sw, Math.max(0, r - sw / 2));
  return (x, y) => outer(x, y) && !inner(x, y);
};
const union =
  (...shapes) =>
  (x, y) =>
    shapes.some((s) => s(x, y));
const minus =
  (shape, ...holes) =>
  (x, y) =>
    shape(x, y) && !holes.some((h) => h(x, y));
const clip = (shape, area) => (x, y) => shape(x, y) && area(x, y);
const moved =
  (shape, dx, dy, k = 1) =>
  (x, y) =>
    shape((x - dx) / k, (y - dy) / k);

const star = (cx, cy, ro, ri, n = 5, turn = -90) => {
  const pts = [];
  for (let i = 0; i < n * 2; i++) {
    const a = ((turn + (i * 180) / n) * Math.PI) / 180,
      r = i % 2 ? ri : ro;
    pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  return pts;
};
const sparkle = (cx, cy, r) => polygon(star(cx, cy, r, r * 0.28, 4, -90));
const arrowHead = (tx, ty, dir, size = 4.5, w = 2) => {
  const a = (dir * Math.PI) / 180,
    back = a + Math.PI;
  const p1 = [tx + size * Math.cos(back - 0.7), ty + size * Math.sin(back - 0.7)];
  const p2 = [tx + size * Math.cos(back + 0.7), ty + size * Math.sin(back + 0.7)];
  return path([p1, [tx, ty], p2], w);
};
const chevron = (dir, cx = 12, cy = 12, s = 6, w = 2.2) => {
  const r = (dx, dy) => {
    const a = (dir * Math.PI) / 180;
    return [cx + dx * Math.cos(a) - dy * Math.sin(a), cy + dx * Math.sin(a) + dy * Math.cos(a)];
  };
  return path([r(-s / 2, -s), r(s / 2, 0), r(-s / 2, s)], w);
};
const layers = (y0) =>
  union(
    path(
      [
        [12, y0],
        [21, y0 + 4.5],
        [12, y0 + 9],
        [3, y0 + 4.5],
      ],
      1.8,
      true,
    ),
    path(
      [
        [3, y0 + 9],
        [12, y0 + 13.5],
        [21, y0 + 9],
      ],
      1.8,
    ),
  );
const eyeShape = union(arc(12, 21, 13, 227, 313, 2), arc(12, 3, 13, 47, 133, 2), disc(12, 12, 3.2));
const plusSign = (cx, cy, s, w = 2) =>
  union(line(cx - s, cy, cx + s, cy, w), line(cx, cy - s, cx, cy + s, w));

// ---------------------------------------------------------------------------------------------
// The icons, on a 24-unit grid.

export const ICONS = {
  "ai-denoise": union(
    sparkle(8, 8, 6),
    disc(15, 15, 1.3),
    disc(19.5, 13, 1.1),
    disc(13, 19.5, 1.1),
    disc(18, 19, 1.4),
    disc(20.5, 21.5, 0.9),
  ),
  "ai-detail": union(
    sparkle(8, 8, 6),
    rectRing(13, 13, 8, 8, 1, 1.6),
    line(17, 13, 17, 21, 1.3),
    line(13, 17, 21, 17, 1.3),
  ),
  "ai-sharpen": union(
    sparkle(8, 8, 6),
    path(
      [
        [12.5, 21],
        [17, 12],
        [21.5, 21],
      ],
      2,
      true,
    ),
  ),
  check: path(
    [
      [4.5, 12.5],
      [9.5, 17.5],
      [19.5, 6.5],
    ],
    2.4,
  ),
  "chev-down": chevron(90),
  "chev-right": chevron(0),
  "chev-up": chevron(-90),
  "circ-left": union(ring(12, 12, 9, 1.8), chevron(180, 11.5, 12, 4.5, 2)),
  "circ-right": union(ring(12, 12, 9, 1.8), chevron(0, 12.5, 12, 4.5, 2)),
  clock: union(
    ring(12, 12, 9, 2),
    path(
      [
        [12, 6.5],
        [12, 12],
        [16, 14.5],
      ],
      2,
    ),
  ),
  close: union(line(6, 6, 18, 18, 2.2), line(18, 6, 6, 18, 2.2)),
  "cmp-side": union(rectRing(3, 5, 8, 14, 1.5, 1.8), rectRing(13, 5, 8, 14, 1.5, 1.8)),
  "cmp-single": rectRing(4, 5, 16, 14, 1.5, 2),
  "cmp-split": union(rectRing(4, 5, 16, 14, 1.5, 2), line(12, 3, 12, 21, 2), roundRect(12, 5, 8, 14, 0)),
  dots: union(disc(5.5, 12, 2), disc(12, 12, 2), disc(18.5, 12, 2)),
  edit: union(
    path(
      [
        [15.5, 4.5],
        [19.5, 8.5],
        [9, 19],
        [4.5, 19.5],
        [5, 15],
      ],
      1.9,
      true,
    ),
    line(13, 7, 17, 11, 1.6),
  ),
  export: union(
    path(
      [
        [4, 13],
        [4, 20],
        [20, 20],
        [20, 13],
      ],
      2,
    ),
    line(12, 15, 12, 4, 2),
    arrowHead(12, 4, -90),
  ),
  import: union(
    path(
      [
        [4, 13],
        [4, 20],
        [20, 20],
        [20, 13],
      ],
      2,
    ),
    line(12, 3.5, 12, 15, 2),
    arrowHead(12, 15, 90),
  ),
  eye: eyeShape,
  "eye-off": union(minus(eyeShape, line(3, 3, 21, 21, 4.5)), line(4, 4, 20, 20, 2)),
  eyedropper: union(
    line(5, 19, 14, 10, 2.2),
    disc(17, 7, 3.6),
    line(11.5, 6.5, 17.5, 12.5, 2.2),
    disc(4.5, 19.5, 1.3),
  ),
  filters: union(
    line(4, 7, 20, 7, 1.8),
    line(4, 12, 20, 12, 1.8),
    line(4, 17, 20, 17, 1.8),
    disc(8, 7, 2.4),
    disc(15, 12, 2.4),
    disc(10, 17, 2.4),
  ),
  "full-off": union(
    path(
      [
        [9, 4],
        [9, 9],
        [4, 9],
      ],
      2,
    ),
    path(
      [
        [15, 4],
        [15, 9],
        [20, 9],
      ],
      2,
    ),
    path(
      [
        [9, 20],
        [9, 15],
        [4, 15],
      ],
      2,
    ),
    path(
      [
        [15, 20],
        [15, 15],
        [20, 15],
      ],
      2,
    ),
  ),
  "full-on": union(
    path(
      [
        [4, 9],
        [4, 4],
        [9, 4],
      ],
      2,
    ),
    path(
      [
        [15, 4],
        [20, 4],
        [20, 9],
      ],
      2,
    ),
    path(
      [
        [4, 15],
        [4, 20],
        [9, 20],
      ],
      2,
    ),
    path(
      [
        [20, 15],
        [20, 20],
        [15, 20],
      ],
      2,
    ),
  ),
  "la-add": union(ring(12, 12, 9, 1.8), plusSign(12, 12, 4.5)),
  "la-depth": union(
    polygon([
      [2, 20],
      [9, 9],
      [13, 15],
      [16, 11],
      [22, 20],
    ]),
    disc(17, 5.5, 2),
  ),
  "la-ellipse": ellipseRing(12, 12, 9, 6, 2),
  "la-focus": union(
    path(
      [
        [3, 8],
        [3, 3],
        [8, 3],
      ],
      2,
    ),
    path(
      [
        [16, 3],
        [21, 3],
        [21, 8],
      ],
      2,
    ),
    path(
      [
        [3, 16],
        [3, 21],
        [8, 21],
      ],
      2,
    ),
    path(
      [
        [21, 16],
        [21, 21],
        [16, 21],
      ],
      2,
    ),
    disc(12, 12, 3),
  ),
  "la-gradient": union(
    rectRing(4, 4, 16, 16, 2, 1.8),
    roundRect(5, 5, 14, 5, 1),
    line(6, 13, 18, 13, 1.6),
    line(8, 16.5, 16, 16.5, 1.2),
  ),
  "la-invert": union(
    ring(12, 12, 9, 2),
    clip(disc(12, 12, 9), (x) => x <= 12),
  ),
  "la-lum": union(
    disc(12, 12, 4),
    ...[0, 45, 90, 135, 180, 225, 270, 315].map((a) => {
      const r = (a * Math.PI) / 180;
      return line(
        12 + 7 * Math.cos(r),
        12 + 7 * Math.sin(r),
        12 + 9.5 * Math.cos(r),
        12 + 9.5 * Math.sin(r),
        1.8,
      );
    }),
  ),
  "la-overlap": union(ring(9, 12, 6, 1.8), ring(15, 12, 6, 1.8), clip(disc(9, 12, 6), disc(15, 12, 6))),
  "la-person": union(
    disc(12, 8, 4),
    clip(ellipse(12, 22, 8, 7.5), (x, y) => y <= 21),
  ),
  "la-point": union(ring(12, 12, 8, 2), disc(12, 12, 3)),
  "la-point-minus": union(ring(12, 12, 8, 2), line(8, 12, 16, 12, 2.4)),
  "la-sky": union(disc(9, 13, 4.5), disc(14.5, 11, 5.5), roundRect(4.5, 13, 16, 5.5, 2.7)),
  live: union(
    disc(12, 12, 3),
    arc(12, 12, 7, 135, 225, 1.8),
    arc(12, 12, 7, -45, 45, 1.8),
    arc(12, 12, 10.5, 140, 220, 1.8),
    arc(12, 12, 10.5, -40, 40, 1.8),
  ),
  mask: minus(roundRect(3, 4, 18, 16, 2), disc(12, 12, 5)),
  "move-down": union(line(12, 4, 12, 19, 2), arrowHead(12, 19.5, 90, 6)),
  "move-up": union(line(12, 5, 12, 20, 2), arrowHead(12, 4.5, -90, 6)),
  plus: plusSign(12, 12, 7, 2.2),
  redo: union(
    arc(11, 13, 6.5, 180, 340, 2),
    path(
      [
        [5, 13],
        [5, 13],
      ],
      2,
    ),
    arrowHead(17.6, 11, 60, 4.5),
  ),
  refresh: union(arc(12, 12, 7.5, 200, 150, 2), arrowHead(5.2, 15.8, 110, 4.5)),
  reset: union(arc(12, 12, 7.5, 240, 190, 2), arrowHead(4.6, 10.7, 250, 4.5)),
  save: union(
    minus(roundRect(4, 4, 16, 16, 2), roundRect(7, 4, 9, 5.5, 0.5), roundRect(7, 13, 10, 7, 0.5)),
    roundRect(13, 5, 2, 3, 0),
  ),
  search: union(ring(10, 10, 6, 2), line(14.5, 14.5, 20, 20, 2.6)),
  stack: union(
    layers(4),
    path(
      [
        [3, 17.5],
        [12, 22],
        [21, 17.5],
      ],
      1.8,
    ),
  ),
  "stack-add": union(layers(8), plusSign(19, 4.5, 3.2, 1.8)),
  "star-fill": polygon(star(12, 12.5, 10, 4.2)),
  "star-line": path(star(12, 12.5, 9.5, 4.2), 1.7, true),
  tag: minus(
    union(
      path(
        [
          [3, 4],
          [11, 4],
          [20.5, 13.5],
          [13.5, 20.5],
          [4, 11],
        ],
        1.9,
        true,
      ),
    ),
    disc(8, 8.5, 1.7),
  ),
  trash: union(
    line(4, 6.5, 20, 6.5, 2),
    path(
      [
        [9.5, 6.5],
        [9.5, 3.5],
        [14.5, 3.5],
        [14.5, 6.5],
      ],
      1.8,
    ),
    path(
      [
        [6, 6.5],
        [7, 20],
        [17, 20],
        [18, 6.5],
      ],
      2,
    ),
    line(10, 10, 10, 16.5, 1.6),
    line(14, 10, 14, 16.5, 1.6),
  ),
  "tri-left": polygon([
    [16, 5],
    [16, 19],
    [6.5, 12],
  ]),
  "tri-right": polygon([
    [8, 5],
    [8, 19],
    [17.5, 12],
  ]),
  undo: union(arc(13, 13, 6.5, 200, 360, 2), arrowHead(6.4, 11, 120, 4.5)),
  "zoom-fill": union(
    rectRing(4, 4, 16, 16, 1.5, 1.8),
    line(7.5, 7.5, 16.5, 16.5, 1.6),
    arrowHead(7, 7, 225, 3.5, 1.6),
    arrowHead(17, 17, 45, 3.5, 1.6),
  ),
  "zoom-fit": union(rectRing(3, 3, 18, 18, 1.5, 1.6), rectRing(8, 8, 8, 8, 1, 1.6)),
};

// ---------------------------------------------------------------------------------------------
// Brand drawings. The mark: a quill on a round gold tile; the word mark: "Lumaquill" drawn with a
// small stroke alphabet, 10 units high, x-height 6.

// A feather: a lens-shaped vane along the diagonal (two discs intersected), its shaft cut out, two
// notches in the upper edge and a short quill at the lower left.
const feather = (() => {
  const cx = 13.6,
    cy = 10.4,
    d = 9.8,
    R = 13.3;
  const nx = Math.SQRT1_2,
    ny = Math.SQRT1_2;
  const vane = clip(disc(cx + nx * d, cy + ny * d, R), disc(cx - nx * d, cy - ny * d, R));
  const notch = (px, py) =>
    polygon([
      [px, py],
      [px - 3.2, py - 0.6],
      [px - 0.6, py - 3.2],
    ]);
  return union(
    minus(vane, line(7.2, 16.8, 19.8, 4.2, 0.9), notch(11.2, 10.8), notch(14.6, 7.4)),
    line(8.2, 15.8, 4.2, 19.8, 1.5),
  );
})();

export const MARK = (ink, tile) => [
  { color: tile, shape: disc(12, 12, 11.5) },
  { color: ink, shape: moved(feather, 1.2, 1.2, 0.9) },
];

const glyphs = {
  L: [
    path(
      [
        [0, 0],
        [0, 10],
        [5.5, 10],
      ],
      1.5,
    ),
  ],
  u: [
    path(
      [
        [0, 4],
        [0, 8],
      ],
      1.5,
    ),
    arc(2.5, 8, 2.5, 0, 180, 1.5),
    path(
      [
        [5, 4],
        [5, 10],
      ],
      1.5,
    ),
  ],
  m: [
    path(
      [
        [0, 10],
        [0, 4],
      ],
      1.5,
    ),
    arc(2.25, 6.25, 2.25, 180, 360, 1.5),
    path(
      [
        [4.5, 6.25],
        [4.5, 10],
      ],
      1.5,
    ),
    arc(6.75, 6.25, 2.25, 180, 360, 1.5),
    path(
      [
        [9, 6.25],
        [9, 10],
      ],
      1.5,
    ),
  ],
  a: [
    ring(2.6, 7.4, 2.6, 1.5),
    path(
      [
        [5.2, 4],
        [5.2, 10],
      ],
      1.5,
    ),
  ],
  q: [
    ring(2.6, 7.4, 2.6, 1.5),
    path(
      [
        [5.2, 4],
        [5.2, 13],
      ],
      1.5,
    ),
  ],
  i: [
    path(
      [
        [0, 4.2],
        [0, 10],
      ],
      1.5,
    ),
    disc(0, 1.8, 0.95),
  ],
  l: [
    path(
      [
        [0, 0],
        [0, 10],
      ],
      1.5,
    ),
  ],
};
const advance = { L: 7.5, u: 7, m: 11, a: 7.2, q: 7.2, i: 2.6, l: 2.6 };

function wordShape(word) {
  const parts = [];
  let x = 0.75;
  for (const ch of word) {
    parts.push(...glyphs[ch].map((g) => moved(g, x, 1, 1)));
    x += advance[ch];
  }
  return { shape: union(...parts), width: x - advance[word.at(-1)] + 1.5 + 0.75 };
}
export const WORD = wordShape("Lumaquill"); // 14 units high (descender included)

// ---------------------------------------------------------------------------------------------
// Rendering and PNG writing.

const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));

// Paints layers ({color, shape} in drawing units) into a w x h RGBA image; `scale` maps drawing
// units to pixels, (ox, oy) the drawing origin in pixels.
export function paint(w, h, layersList, scale, ox = 0, oy = 0, background = null) {
  const out = new Uint8Array(w * h * 4);
  const n = 4;
  const bg = background ? [...hex(background), 255] : [0, 0, 0, 0];
  const cols = layersList.map((l) => hex(l.color));
  for (let py = 0; py < h; py++) {
    for (let px = 0; px < w; px++) {
      // premultiplied accumulation over the samples, layers composed in order
      let r = 0,
        g = 0,
        b = 0,
        a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = (px + (sx + 0.5) / n - ox) / scale,
            y = (py + (sy + 0.5) / n - oy) / scale;
          let cr = bg[0],
            cg = bg[1],
            cb = bg[2],
            ca = bg[3];
          for (let i = 0; i < layersList.length; i++) {
            if (layersList[i].shape(x, y)) [cr, cg, cb, ca] = [...cols[i], 255];
          }
          r += cr * ca;
          g += cg * ca;
          b += cb * ca;
          a += ca;
        }
      }
      const o = (py * w + px) * 4;
      if (a > 0) {
        out[o] = Math.round(r / a);
        out[o + 1] = Math.round(g / a);
        out[o + 2] = Math.round(b / a);
      }
      out[o + 3] = Math.round(a / (n * n));
    }
  }
  return out;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
export function encodePng(w, h, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const raw = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    raw.set(rgba.subarray(y * w * 4, (y + 1) * w * 4), y * (w * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function write(name, w, h, rgba) {
  const file = join(outDir, name);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, encodePng(w, h, rgba));
}

// A picture w x h holding the drawing (width dw, height dh units) centred with a margin.
function fitted(w, h, dw, dh, layersList, margin = 0) {
  const scale = Math.min((w - 2 * margin) / dw, (h - 2 * margin) / dh);
  return paint(w, h, layersList, scale, (w - dw * scale) / 2, (h - dh * scale) / 2);
}

const GOLD = TONES.gold,
  INK = "#1d1500",
  LIGHT = "#f0f0f0",
  DARK = "#1d1d1d";

// The mark beside the word mark, for watermarks and wide brand images.
function lockup(ink) {
  const gap = 4,
    markSize = 24,
    dy = (markSize - 14) / 2;
  const word = moved(WORD.shape, markSize + gap, dy + 0.5, 1);
  return {
    width: markSize + gap + WORD.width,
    layers: [...MARK(INK, GOLD), { color: ink, shape: word }],
  };
}

function main() {
  for (const [name, shape] of Object.entries(ICONS)) {
    for (const [tone, color] of Object.entries(TONES)) {
      write(`ui/${name}-${tone}.png`, 48, 48, paint(48, 48, [{ color, shape }], 2));
    }
  }
  const mark = MARK(INK, GOLD);
  write("logo-mark@2x.png", 128, 128, fitted(128, 128, 24, 24, mark, 2));
  write("logo-mark.png", 64, 64, fitted(64, 64, 24, 24, mark, 1));
  write("brand-mark-256.png", 256, 256, fitted(256, 256, 24, 24, mark, 4));
  const word = [{ color: LIGHT, shape: WORD.shape }];
  write("wordmark@2x.png", 241, 44, fitted(241, 44, WORD.width, 14, word, 2));
  write("wordmark.png", 121, 22, fitted(121, 22, WORD.width, 14, word, 1));
  write("brand-wordmark-760.png", 760, 139, fitted(760, 139, WORD.width, 14, word, 6));
  for (const [variant, ink] of [
    ["dark", DARK],
    ["light", LIGHT],
  ]) {
    const l = lockup(ink);
    write(`watermark-lumaquill-${variant}.png`, 1475, 244, fitted(1475, 244, l.width, 24, l.layers, 10));
  }
  const panel = (ink) => [{ color: ink, shape: feather }];
  write("panel.png", 23, 23, fitted(23, 23, 24, 24, panel(TONES.gray)));
  write("panel@2x.png", 46, 46, fitted(46, 46, 24, 24, panel(TONES.gray)));
  write("panel-light.png", 23, 23, fitted(23, 23, 24, 24, panel("#3a3a3a")));
  write("panel-light@2x.png", 46, 46, fitted(46, 46, 24, 24, panel("#3a3a3a")));
  write("plugin.png", 48, 48, fitted(48, 48, 24, 24, mark, 1));
  write("plugin@2x.png", 96, 96, fitted(96, 96, 24, 24, mark, 2));
}

main();
