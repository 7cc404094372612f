// Slider-to-preview benchmark of the real program: a 24 MP photo (made here: a textured
// 6000×4000 TIFF turned into a JPEG by lqcore) opened from the command line, the window sized so
// the stage is 1600 px wide; each round presses a key on the exposure slider and times, in the
// page, the way to the new preview: the quick preview drawn, then the full-width one, and the
// longest task of the page's main thread after the full preview is drawn (its histograms, the
// screen update). "Drawn" is the first animation frame after the pixels reached the canvas; the
// moment they reached it is timed too, since the wait for that frame (up to one frame, about
// 8 ms on average at 60 frames a second) is the window's, not the render's. Rounds start from an
// idle screen. Prints medians and the rounds whose longest task was longer than a frame; writes a
// JSON report with --benchmark_out=FILE; --rounds=N (15 unless given); --photo FILE measures
// another photo; --probe=0 leaves the task probe out.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, EXPOSURE_TRACK, parseArgs, sleep } from "../e2e/webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const rounds = Number(opts.rounds ?? 15);
const probeTasks = opts.probe !== "0";
const WIDTH = 6000, HEIGHT = 4000, STAGE = 1600;
// One frame at 60 frames a second: a longer task of the page delays a frame.
const FRAME_MS = 16;

// An uncompressed 8-bit RGB TIFF with gradients and fine texture, so the JPEG is photo-sized.
function texturedTiff(width, height) {
  const header = 8, entries = 10, ifdSize = 2 + entries * 12 + 4, bpsAt = header + ifdSize, dataAt = bpsAt + 6;
  const buf = Buffer.alloc(dataAt + width * height * 3);
  buf.write("II", 0, "latin1");
  buf.writeUInt16LE(42, 2);
  buf.writeUInt32LE(header, 4);
  let at = header;
  buf.writeUInt16LE(entries, at);
  at += 2;
  const entry = (tag, type, count, value) => {
    buf.writeUInt16LE(tag, at); buf.writeUInt16LE(type, at + 2); buf.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) buf.writeUInt16LE(value, at + 8); else buf.writeUInt32LE(value, at + 8);
    at += 12;
  };
  entry(256, 4, 1, width); entry(257, 4, 1, height); entry(258, 3, 3, bpsAt); entry(259, 3, 1, 1);
  entry(262, 3, 1, 2); entry(273, 4, 1, dataAt); entry(277, 3, 1, 3); entry(278, 4, 1, height);
  entry(279, 4, 1, width * height * 3); entry(284, 3, 1, 1);
  buf.writeUInt32LE(0, at);
  for (let i = 0; i < 3; i++) buf.writeUInt16LE(8, bpsAt + 2 * i);
  let seed = 12345, p = dataAt;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const n = (seed >>> 24) - 128;
      const wave = 40 * Math.sin(x / 97) * Math.cos(y / 71);
      buf[p++] = Math.max(0, Math.min(255, 60 + (x * 150) / width + wave + (n >> 3)));
      buf[p++] = Math.max(0, Math.min(255, 50 + (y * 140) / height - wave + (n >> 3)));
      buf[p++] = Math.max(0, Math.min(255, 90 + ((x + y) * 60) / (width + height) + (n >> 2)));
    }
  }
  return buf;
}

const MEASURE = `
  const done = arguments[arguments.length - 1];
  const arguments_ = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // The processed picture: a canvas numbered per drawing, or (older pages) an image by its address.
  const drawn = () => {
    const canvas = document.querySelector(".preview-frame canvas.processed");
    if (canvas) return { id: canvas.getAttribute("data-frame"), width: canvas.width };
    const img = document.querySelector(".preview-frame img");
    return img && img.complete && img.naturalWidth > 0 ? { id: img.getAttribute("src"), width: img.naturalWidth } : { id: null, width: 0 };
  };
  const track = ${EXPOSURE_TRACK};
  track.focus();
  const t0 = performance.now();
  let seen = drawn().id;
  track.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true }));
  const out = { quick: -1, full: -1, quickOnCanvas: -1 };
  // The pixels reach the canvas in a task of the page; an observer of the stage notes it as soon
  // as that task's own work is done, before the next frame.
  let onCanvas = seen;
  const canvasWatch = new MutationObserver(() => {
    const id = drawn().id;
    if (id === null || id === onCanvas) return;
    onCanvas = id;
    if (out.quickOnCanvas < 0) out.quickOnCanvas = performance.now() - t0;
  });
  canvasWatch.observe(document.querySelector(".preview"),
                      { subtree: true, childList: true, attributes: true, attributeFilter: ["data-frame", "src"] });
  // The main thread's tasks from the quick preview on: a message the window posts to itself
  // again and again runs between any two tasks, so the longest wait between two of them is the
  // longest task. The waits counted are those that end once the full preview is drawn. (Not a
  // MessageChannel: the web view passes a port's messages through another process, and that
  // round trip, slow while the window draws, would count as work of an idle main thread.)
  let probing = false, last = 0, longest = 0;
  const PROBE = "lq-task-probe";
  const onProbe = (event) => {
    if (event.source !== window || event.data !== PROBE) return;
    const now = performance.now();
    if (out.full >= 0 && now - t0 >= out.full) longest = Math.max(longest, now - last);
    last = now;
    if (probing) window.postMessage(PROBE, location.origin);
  };
  window.addEventListener("message", onProbe);
  const probe = () => { probing = true; last = performance.now(); window.postMessage(PROBE, location.origin); };
  (async function poll() {
    while (performance.now() - t0 < 30000) {
      await frame();
      const el = drawn();
      if (el.id === null || el.id === seen) continue;
      seen = el.id;
      const ms = performance.now() - t0;
      if (out.quick < 0) { out.quick = ms; out.quickWidth = el.width; if (arguments_[1]) probe(); }
      else { out.full = ms; out.fullWidth = el.width; break; }
    }
    // The status follows the frame that shows the picture; the histograms and the screen update follow it.
    await frame();
    const end = performance.now();
    while (document.querySelector("[data-state]").getAttribute("data-state") !== "ready" && performance.now() - end < 5000)
      await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 200));
    probing = false;
    window.removeEventListener("message", onProbe);
    canvasWatch.disconnect();
    out.longestTask = arguments_[1] ? longest : -1;
    out.status = document.querySelector(".status-text").textContent;
    done(out);
  })();`;

// The engine's own share: the same edit (the starting stack, a moved exposure) rendered by a
// direct call at both widths, so that what remains of a round is the page's and the transfer's.
const ENGINE = `
  const [quick, full, exposure, done] = arguments;
  const steps = [
    { effectId: "core.basic", enabled: true, opacity: 1, parameters: { exposure } },
    { effectId: "core.structure", enabled: true, opacity: 1, parameters: { structure: 30, fineDetail: 18, mediumDetail: 32,
      largeDetail: 12, strength: 68, haloProtection: 78, highlightProtection: 55, shadowProtection: 62 } },
  ];
  const time = async (width) => {
    const t0 = performance.now();
    await window.__LUMAQUILL__.invoke("render_native", { width, steps });
    return performance.now() - t0;
  };
  (async () => ({ quick: await time(quick), full: await time(full) }))().then(done, (e) => done({ error: String(e) }));`;

// Waits until no preview render runs (thumbnails of the presets in view included).
const IDLE = `
  const done = arguments[0]; const t0 = Date.now();
  (function poll() {
    if (document.querySelector("[data-state]").getAttribute("data-state") === "ready" || Date.now() - t0 > 30000) return done(null);
    setTimeout(poll, 50); })();`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const work = mkdtempSync(join(tmpdir(), "lq-bench-slider-"));
const driver = await Driver.start({ driver: opts.driver, exe: opts.exe });
try {
  // --photo FILE measures that photo instead of making one.
  const photo = opts.photo ?? join(work, "photo-24mp.jpg");
  if (!opts.photo) {
    const tif = join(work, "photo.tif");
    writeFileSync(tif, texturedTiff(WIDTH, HEIGHT));
    const made = spawnSync(opts.lqcore, ["convert", tif, photo], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`lqcore convert failed: ${made.stderr}`);
    rmSync(tif);
  }
  await driver.newSession([photo]);
  await driver.request("POST", `/session/${driver.session}/window/rect`, { width: STAGE + 300 + 340, height: 1300 }).catch(() => {});
  await driver.waitForPage();
  const opened = await driver.executeAsync(`const done = arguments[0]; const t0 = Date.now();
    (function poll() {
      if (document.querySelector(".preview-frame canvas.processed[data-frame], .preview-frame img") && /^Preview/.test(document.querySelector(".status-text").textContent))
        return done({ ok: true, stage: Math.round(document.querySelector(".preview").getBoundingClientRect().width), dpr: devicePixelRatio });
      if (Date.now() - t0 > 60000) return done({ ok: false });
      setTimeout(poll, 50); })();`);
  if (!opened.ok) throw new Error("the photo did not open");
  console.log(`stage ${opened.stage} px wide, device pixel ratio ${opened.dpr}`);
  // One step up before the rounds, which then move the slider up and down between one and two
  // steps: at its starting value the core.basic step leaves the picture as it is and is skipped,
  // and a round that went back to it would time a render without that step's work.
  await driver.execute(`const track = ${EXPOSURE_TRACK}; track.focus();
    track.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));`);
  await sleep(1000);
  await driver.executeAsync(IDLE);
  await sleep(2000);
  const quick = [], quickOnCanvas = [], full = [], longestTask = [], engineQuick = [], engineFull = [];
  for (let i = 0; i < rounds; i++) {
    await driver.executeAsync(IDLE);
    const r = await driver.executeAsync(MEASURE, [i % 2 ? "ArrowLeft" : "ArrowRight", probeTasks]);
    const task = probeTasks ? `, longest task after it ${Math.round(r.longestTask)} ms` : "";
    console.log(`round ${i + 1}: quick ${Math.round(r.quick)} ms (${r.quickWidth} px, on the canvas at ${Math.round(r.quickOnCanvas)} ms), full ${Math.round(r.full)} ms (${r.fullWidth} px)${task} · ${r.status}`);
    quick.push(r.quick); quickOnCanvas.push(r.quickOnCanvas); full.push(r.full); longestTask.push(r.longestTask);
    await sleep(1500);
    const e = await driver.executeAsync(ENGINE, [r.quickWidth, r.fullWidth, 0.1 * (i + 1)]);
    if (e.error) console.log(`round ${i + 1}: the direct render failed: ${e.error}`);
    else { engineQuick.push(e.quick); engineFull.push(e.full); }
    await sleep(500);
  }
  console.log(`slider to quick preview drawn: median ${median(quick).toFixed(0)} ms (${rounds} rounds)`);
  console.log(`slider to quick preview on the canvas: median ${median(quickOnCanvas).toFixed(0)} ms (before the frame that shows it)`);
  console.log(`slider to full preview drawn:  median ${median(full).toFixed(0)} ms`);
  if (probeTasks) {
    console.log(`longest main-thread task after the full preview: median ${median(longestTask).toFixed(0)} ms, most ${Math.max(...longestTask).toFixed(0)} ms`);
    console.log(`rounds with a main-thread task over ${FRAME_MS} ms after the full preview: ${longestTask.filter((ms) => ms > FRAME_MS).length} of ${rounds}`);
  }
  console.log(`render_native alone: quick width median ${median(engineQuick).toFixed(0)} ms, full width ${median(engineFull).toFixed(0)} ms`);
  if (opts.benchmark_out) {
    const entry = (name, ms) => ({ name, run_type: "aggregate", aggregate_name: "median", real_time: ms, time_unit: "ms",
                                   iterations: rounds, threads: 1 });
    writeFileSync(opts.benchmark_out, JSON.stringify({
      context: { executable: "bench_slider_preview", photo: `${WIDTH}x${HEIGHT}`, stage: opened.stage },
      benchmarks: [entry("slider_preview/quick", median(quick)), entry("slider_preview/full", median(full)),
                   entry("slider_preview/quick_on_canvas", median(quickOnCanvas)),
                   entry("render_native/quick", median(engineQuick)), entry("render_native/full", median(engineFull)),
                   ...(probeTasks ? [entry("slider_preview/longest_task_after_full", median(longestTask))] : [])],
    }, null, 2));
  }
  await driver.endSession().catch(() => {});
} finally {
  driver.stop();
  rmSync(work, { recursive: true, force: true });
}
