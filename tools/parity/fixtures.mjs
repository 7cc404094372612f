// Synthetic photographs of odd sizes for the parity cases, as 8-bit sRGB RGBA: smooth colour
// fields, a sky band, skin tones, deep shadows, clipped highlights, saturated patches and
// fine noise, from a fixed seed so that every run sees the same pixels.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function photo(name, width, height, seed, alpha) {
  const rnd = random(seed);
  const bytes = new Uint8Array(width * height * 4);
  const patches = Array.from({ length: 6 }, () => ({
    x: rnd() * width, y: rnd() * height, r: 3 + rnd() * width * 0.12,
    c: [rnd() < 0.5 ? 255 : 20, rnd() * 255, rnd() < 0.5 ? 240 : 10],
  }));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const u = x / (width - 1), v = y / (height - 1);
      let r, g, b;
      if (v < 0.3) {  // sky
        r = 90 + 80 * v; g = 140 + 60 * v; b = 230 - 30 * u;
      } else if (u < 0.35) {  // skin and warm tones
        r = 200 + 40 * Math.sin(7 * v); g = 150 + 30 * Math.cos(5 * u); b = 120 + 20 * v;
      } else if (u < 0.7) {  // foliage fading into deep shadow
        const s = 1 - v;
        r = 60 * s; g = 150 * s + 5; b = 40 * s;
      } else {  // a grey ramp with clipped highlights
        const t = Math.min(255, (u - 0.7) / 0.3 * 300);
        r = t; g = t; b = t;
      }
      for (const p of patches) {
        if ((x - p.x) ** 2 + (y - p.y) ** 2 < p.r * p.r) [r, g, b] = p.c;
      }
      const n = (rnd() - 0.5) * 16;
      const i = 4 * (y * width + x);
      bytes[i] = Math.max(0, Math.min(255, Math.round(r + n)));
      bytes[i + 1] = Math.max(0, Math.min(255, Math.round(g + n)));
      bytes[i + 2] = Math.max(0, Math.min(255, Math.round(b + n)));
      bytes[i + 3] = alpha ? Math.round(255 * (0.3 + 0.7 * u)) : 255;
    }
  }
  return { name, width, height, bytes };
}

export const FIXTURES = [photo("wide", 97, 61, 12345, false), photo("tall", 45, 83, 999, true)];
