// The page's core.basic on a 1600 x 1067 picture in node: the engine benchmark's typical edit
// (every stage) and a lighter one (light, tone, presence), median of several runs after a
// warm-up.
// Usage: node app/ui/bench/basic.bench.mjs [runs]
import { loadEngine } from "../scripts/engine-node.mjs";

const runs = Math.max(3, Number(process.argv[2]) || 9);
const engine = await loadEngine();
const width = 1600,
  height = 1067;
// The picture and the typical edit of the engine's BM_BasicTypicalEdit, for a like-for-like figure.
const image = engine.ImageBuffer.empty(width, height);
for (let y = 0; y < height; ++y) {
  for (let x = 0; x < width; ++x) {
    const u = Math.fround(x / width),
      v = Math.fround(y / height);
    image.data.set([u * u, 0.5 + 0.4 * Math.sin(12 * u + 7 * v), v * (1 - u), 1], 4 * (y * width + x));
  }
}
const edits = {
  typical: {
    exposure: 0.3,
    contrast: 20,
    highlights: -40,
    shadows: 35,
    whites: 10,
    blacks: -10,
    clarity: 25,
    texture: 15,
    dehaze: 10,
    vibrance: 20,
    sat_blue: 15,
    hue_orange: -10,
    lum_green: 10,
    vignette: -25,
    grain: 15,
    glow: 20,
  },
  light: {
    exposure: 0.35,
    contrast: 18,
    highlights: -40,
    shadows: 35,
    vibrance: 20,
    saturation: 5,
    clarity: 15,
  },
};
// Each edit twice: the result dropped after every render, and the result handed back for the
// next render of that size (what the page's pipeline does with a step's result, and its preview
// with the final image).
for (const [name, parameters] of Object.entries(edits)) {
  for (const release of [false, true]) {
    engine.processBasic(image, parameters); // warm-up
    const times = [],
      cpu = [];
    for (let r = 0; r < runs; ++r) {
      const c0 = process.cpuUsage();
      const t0 = performance.now();
      const out = engine.processBasic(image, parameters);
      if (release) engine.releaseImage(out);
      times.push(performance.now() - t0);
      const c = process.cpuUsage(c0);
      cpu.push((c.user + c.system) / 1000);
    }
    const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
    const how = release ? ", result buffer reused" : "";
    // The process's processor time beside the wall time: on a busy machine it is the steadier one.
    console.log(
      `page core.basic ${name} ${width}x${height}${how}: median ${median(times).toFixed(1)} ms over ${runs} runs` +
        ` (1 thread; processor time median ${median(cpu).toFixed(1)} ms, min ${Math.min(...cpu).toFixed(1)} ms)`,
    );
  }
}
