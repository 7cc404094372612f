// End-to-end test of the preview stage in the real window, on a photo the test draws itself (a
// grey field with a few dark specks and a red figure): what reaches the screen after a slider's
// move, the dust rings of a dust search, the push brush's hint, Stop button and stroke, and the
// leg lines of body shaping with their labels, found by the AI runtime's tiny test models (a red
// figure is a person to them). The pointer is driven through WebDriver's input actions.
// Screenshots go into the build folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { png } from "./png.mjs";
import { Driver, editSettled, EXPOSURE_TRACK, parseArgs, waitFor, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-stage-"));
const PHOTO = join(home, "figure.png");
// The AI runtime library and the tiny test models, named by the build.
const AI_RUNTIME = process.env.LQ_TEST_AI_RUNTIME;
const AI_MODELS = process.env.LQ_TEST_AI_MODELS;
let driver;

// 1400 × 900 (the dust search's own size): a grey field, darker specks of 2 and 3 pixels' radius,
// and a red figure from 10 % to 90 % of the height. On the stage the smaller specks' rings are
// the 10-pixel minimum, the larger ones' a little more.
const SPECKS = [[190, 150, 2], [310, 630, 3], [1090, 225, 2], [1210, 720, 3], [960, 480, 2]];
function figure(x, y) {
  if (x >= 620 && x < 780 && y >= 90 && y < 810) return [220, 30, 30];
  for (const [sx, sy, r] of SPECKS) if ((x - sx) ** 2 + (y - sy) ** 2 <= r * r) return [60, 60, 60];
  return [150, 150, 150];
}

const shot = async (name) => writeFileSync(join(opts.out, `e2e-stage-${name}.png`), await driver.screenshot());
const INVOKE = `const done = arguments[arguments.length - 1];
  window.__LUMAQUILL__.invoke(arguments[0], arguments[1] || {}).then((value) => done({ ok: true, value }), (e) => done({ error: String(e) }));`;
const invoke = (name, args) => driver.executeAsync(INVOKE, [name, args ?? {}]);
const click = (selector) => driver.execute(`const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;`, [selector]);
const clickText = (selector, text) => driver.execute(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent === arguments[1]);
  if (!e) return false; e.click(); return true;`, [selector, text]);
// The processed canvas's drawing number and the screen's state, as expressions of the page.
const CANVAS_FRAME = `document.querySelector(".preview-frame canvas.processed").getAttribute("data-frame")`;
const SCREEN_STATE = `document.querySelector("[data-state]").getAttribute("data-state")`;
const idle = (what) => waitFor(() => driver.execute(`return ${SCREEN_STATE};`), (state) => state === "ready", { what });
const rectOf = (selector) => driver.execute(`const e = document.querySelector(arguments[0]); if (!e) return null;
  const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };`, [selector]);
const addFilter = async (effect) => {
  assert.ok(await click(".add-btn"));
  await waitFor(() => click(`.add-item[data-effect="${effect}"]`), Boolean, { what: `${effect} in the add menu` });
};
const removeFilter = (effect) => driver.execute(`document.querySelector('.filter-card[data-effect="${effect}"] [title="Remove filter"]').click(); return null;`);

// The real pointer: moves to (x, y) of the window, presses, moves through `path` and releases
// unless `hold`; the input state stays between calls, so a held button is released later.
const pointer = (steps) => driver.request("POST", `/session/${driver.session}/actions`, {
  actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }],
});
const moveTo = (x, y) => ({ type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(x), y: Math.round(y) });
const down = { type: "pointerDown", button: 0 };
const up = { type: "pointerUp", button: 0 };

describe("the preview stage's marks in the window", () => {
  before(async () => {
    writeFileSync(PHOTO, png(1400, 900, figure));
    if (AI_RUNTIME && AI_MODELS) {
      // The models folder the program finds through LQ_AI_DIR: depth and people only.
      const ai = join(home, "ai");
      mkdirSync(ai);
      symlinkSync(AI_RUNTIME, join(ai, "libonnxruntime.so.1"));
      symlinkSync(join(AI_MODELS, "depth_mean3.onnx"), join(ai, "depth_anything_v2_vits.onnx"));
      symlinkSync(join(AI_MODELS, "people_red.onnx"), join(ai, "selfie_multiclass_256x256.onnx"));
      process.env.LQ_AI_DIR = ai;
    }
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home: join(home, "user") });
    await driver.newSession([PHOTO]);
    const page = await driver.waitForPage();
    // With a photo on the command line the page may already be rendering its first preview.
    assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
    await waitFor(() => driver.execute(`const canvas = document.querySelector(".preview-frame canvas.processed");
      return { loaded: Boolean(canvas && canvas.getAttribute("data-frame")), status: document.querySelector(".status-text").textContent };`),
    (v) => v.loaded && /^Preview /.test(v.status), { ms: 30000, what: "the photo's preview" });
  });
  after(() => closeWindow(driver, home));

  // The screen update that shows a slider's move also shows the preview as rendering (the stage's
  // badge, the footer's button), so that nothing on the page changes while the engine renders the
  // quick preview; the status text changes with the quick preview's answer, then shows the full
  // render. Once the page is still, the window's frames are settled with one changed pixel.
  it("marks the preview as rendering with a slider's move, and shows the new preview's status when it arrives", async () => {
    await idle("an idle screen");
    const moved = await driver.execute(`const before = ${CANVAS_FRAME};
      const statusText = document.querySelector(".status-text");
      const statusBefore = statusText.textContent;
      // The statuses shown, and how many had been shown when the frames were last settled.
      const seen = window.__lqSeen = { statuses: [], settledAfter: -1 };
      new MutationObserver(() => {
        const text = statusText.textContent;
        if (seen.statuses[seen.statuses.length - 1] !== text) seen.statuses.push(text);
      }).observe(statusText, { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => { seen.settledAfter = seen.statuses.length; })
        .observe(document.querySelector(".frame-settle"), { attributes: true });
      const t = ${EXPOSURE_TRACK};
      t.focus();
      t.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      return { before, statusBefore, status: statusText.textContent, frame: ${CANVAS_FRAME},
               badge: getComputedStyle(document.querySelector(".render-indicator")).visibility,
               refresh: document.querySelectorAll(".adjust-footer .btn-gray")[1].textContent };`);
    assert.deepEqual([moved.status, moved.badge, moved.refresh, moved.frame],
      [moved.statusBefore, "visible", "Rendering…", moved.before], "marked at once, before any render answers");
    const done = await waitFor(() => driver.execute(`return { status: document.querySelector(".status-text").textContent,
        badge: getComputedStyle(document.querySelector(".render-indicator")).visibility, state: ${SCREEN_STATE},
        frame: ${CANVAS_FRAME}, seen: window.__lqSeen };`),
    (v) => v.state === "ready" && v.seen.statuses.includes("Rendering preview…") && /^Preview /.test(v.status)
      && v.badge === "hidden" && v.seen.settledAfter === v.seen.statuses.length,
    { ms: 30000, what: "the full preview's status, and the frames settled after it" });
    assert.notEqual(done.frame, moved.before, "a new picture on the stage");
    const { statuses } = done.seen;
    assert.match(statuses[0], /^Preview /, `the quick preview's answer comes first: ${statuses.join(" | ")}`);
    assert.ok(statuses.indexOf("Rendering preview…") > 0, `the full render shows its mark: ${statuses.join(" | ")}`);
    assert.match(statuses[statuses.length - 1], /^Preview /);
  });

  // A canvas given a new size takes a new bitmap: the quick and the full picture of a slider's
  // move go on two canvases that keep their sizes, and only the one shown is the picture. The full
  // picture goes on the hidden canvas in slices, and that canvas is shown only once it holds all.
  it("alternates the quick and the full picture between two canvases that keep their sizes", async () => {
    const win = await driver.request("GET", `/session/${driver.session}/window/rect`);
    // A stage wide enough for a full picture wider than the quick one (960 px).
    await driver.request("POST", `/session/${driver.session}/window/rect`, { width: 1600, height: win.height });
    const CANVASES = `return [...document.querySelectorAll(".preview-frame canvas")].map((c, i) => {
      c.dataset.e2e ??= String(i);
      return { id: c.dataset.e2e, width: c.width, picture: c.matches(".processed[role=img]"),
               displayed: getComputedStyle(c).display !== "none" };
    });`;
    const move = async (key) => {
      const before = await driver.execute(`return ${CANVAS_FRAME};`);
      // Each putting of pixels on a canvas: its width, whether it was hidden, and the rows put.
      await driver.execute(`const put = CanvasRenderingContext2D.prototype.putImageData;
        window.__e2ePuts = { put, puts: [] };
        CanvasRenderingContext2D.prototype.putImageData = function (image, ...at) {
          window.__e2ePuts.puts.push({ width: this.canvas.width, hidden: this.canvas.hidden, rows: at.length > 2 ? at[5] : image.height });
          return put.call(this, image, ...at);
        };
        const t = ${EXPOSURE_TRACK}; t.focus();
        t.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true })); return null;`, [key]);
      // The quick picture first, then the full one.
      await waitFor(() => driver.execute(`const c = document.querySelector(".preview-frame canvas.processed");
        return { frame: c.getAttribute("data-frame"), width: c.width, state: ${SCREEN_STATE} };`),
      (v) => v.frame !== before && v.width > 960 && v.state === "ready", { what: "the full preview of the slider's move" });
      const canvases = await driver.execute(CANVASES);
      const puts = await driver.execute(`const { put, puts } = window.__e2ePuts;
        CanvasRenderingContext2D.prototype.putImageData = put;
        return { puts, height: document.querySelector(".preview-frame canvas.processed").height };`);
      assert.equal(canvases.length, 2);
      const [shown, spare] = canvases[0].displayed ? canvases : [canvases[1], canvases[0]];
      assert.deepEqual([shown.picture, shown.displayed, spare.picture, spare.displayed], [true, true, false, false]);
      assert.equal(spare.width, 960, "the quick picture's canvas, hidden");
      return { shown, spare, full: puts.puts.filter((p) => p.width === shown.width), height: puts.height };
    };
    try {
      const first = await move("ArrowLeft");
      const second = await move("ArrowRight");
      assert.deepEqual([second.shown, second.spare], [first.shown, first.spare], "the same two canvases, at the same sizes");
      // The second move finds the full picture's canvas at its size.
      const { full, height } = second;
      assert.ok(full.length > 1 && full.every((p) => p.hidden), `the full picture in slices on the hidden canvas: ${JSON.stringify(full)}`);
      assert.equal(full.reduce((sum, p) => sum + p.rows, 0), height, "every row of the full picture");
    } finally {
      await driver.request("POST", `/session/${driver.session}/window/rect`, { width: win.width, height: win.height });
      await idle("the stage back at its size");
    }
  });

  // Frames redraw only what changed in them: the X screen itself (not the page's own snapshot)
  // must then show exactly what a redraw of the whole window shows.
  it("puts on the screen after a slider's move what a full redraw puts there", async () => {
    const frameId = () => driver.execute(`return ${CANVAS_FRAME};`);
    const before = await frameId();
    // Twice ten steps: one EV brighter, a change no stale region could hide.
    await driver.execute(`const t = ${EXPOSURE_TRACK}; t.focus();
      for (let i = 0; i < 2; i++) t.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", shiftKey: true, bubbles: true }));
      return null;`);
    await waitFor(frameId, (frame) => frame !== before, { what: "a new preview" });
    await idle("the preview rendered");
    // No focus ring or hover that a redraw could drop: the pointer rests on the presets' panel,
    // left out of the comparison with the rest of the window that no step above touched.
    await driver.execute(`document.activeElement && document.activeElement.blur(); return null;`);
    await pointer([moveTo(10, 600)]);
    const win = await driver.request("GET", `/session/${driver.session}/window/rect`);
    const centre = await rectOf(".center");
    // The editing panel's overlay scroll bar, shown for a few seconds after the panel moves (its
    // track scrolled into view), fades on its own time: the strip it takes is left out too.
    const panel = await rectOf(".adjust-scroll");
    const right = panel.left + panel.width - 16;
    const size = `${Math.round(right - centre.left)}x${Math.round(centre.height)}`;
    const crop = `${size}+${Math.round(win.x + centre.left)}+${Math.round(win.y + centre.top)}`;
    // The screen's pixels in the crop, read after the page has drawn two more frames.
    const pixels = async () => {
      await driver.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`);
      return execFileSync("import", ["-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:-"], { maxBuffer: 1 << 28 });
    };
    // Reads the screen until it no longer shows `before` and two reads in a row agree: the page's
    // latest frames are on the screen. Kept as a picture for the comparison below and for people.
    const screenAfter = async (before, name, what) => {
      let last = null;
      const settled = await waitFor(async () => {
        const [previous, now] = [last, await pixels()];
        last = now;
        return previous !== null && previous.equals(now) && !(before && before.equals(now)) ? now : null;
      }, Boolean, { what });
      const file = join(opts.out, `e2e-stage-screen-${name}.png`);
      execFileSync("convert", ["-size", size, "-depth", "8", "rgb:-", file], { input: settled });
      return { pixels: settled, file };
    };
    const shown = await screenAfter(null, "drawn", "the screen still after the slider's move");
    await driver.execute(`document.body.style.visibility = "hidden"; return null;`);
    const hidden = await screenAfter(shown.pixels, "hidden", "the hidden page on the screen");
    await driver.execute(`document.body.style.visibility = ""; return null;`);
    const redrawn = await screenAfter(hidden.pixels, "redrawn", "the page drawn again on the screen");
    // The edges of rounded shapes come out a few levels apart when the whole window is redrawn; a
    // stale region (the old preview, the thumb where it was) differs by far more.
    let differing = 0;
    try {
      execFileSync("compare", ["-metric", "AE", "-fuzz", "15%", shown.file, redrawn.file, join(opts.out, "e2e-stage-screen-diff.png")], { stdio: "pipe" });
    } catch (e) {
      differing = Number(String(e.stderr).trim());
      if (!Number.isFinite(differing)) throw e;
    }
    assert.equal(differing, 0, "pixels of the screen that only a full redraw brought up to date");
  });

  it("rings the dust a search finds, three radii across and never under 10 pixels", async () => {
    await addFilter("filter.dust-removal");
    const found = await invoke("find_dust");
    assert.ok(found.ok, found.error);
    const spots = found.value.map((packed) => {
      const R = packed % 1000, q = (packed - R) / 1000, V = q % 10001;
      return { u: (q - V) / 10001 / 10000, v: V / 10000, r: R / 10000 };
    });
    assert.ok(spots.length >= SPECKS.length, `specks found: ${JSON.stringify(spots)}`);
    const rings = await waitFor(() => driver.execute(`return [...document.querySelectorAll(".guide-layer .dust-ring")].map((e) => {
      const r = e.getBoundingClientRect(); return { x: e.style.left, y: e.style.top, width: r.width, height: r.height }; });`),
    (r) => r.length === spots.length, { what: "one ring per spot" });
    const frame = await rectOf(".preview-frame");
    const long = Math.max(frame.width, frame.height);
    for (const [i, ring] of rings.entries()) {
      const want = Math.max(10, Math.round(3 * spots[i].r * long * 10) / 10);
      assert.ok(Math.abs(ring.width - want) < 0.05 && Math.abs(ring.height - want) < 0.05, `ring ${i}: ${JSON.stringify(ring)}, want ${want}`);
      assert.ok(ring.width >= 10);
      assert.ok(Math.abs(parseFloat(ring.x) - spots[i].u * 100) < 1e-6 && Math.abs(parseFloat(ring.y) - spots[i].v * 100) < 1e-6,
        `ring ${i} at ${ring.x}, ${ring.y}`);
    }
    assert.ok(rings.some((r) => Math.abs(r.width - 10) < 0.05), `a small speck gets the 10-pixel ring: ${JSON.stringify(rings)}`);
    await shot("dust");
    await removeFilter("filter.dust-removal");
  });

  it("shows the push hint and Stop button, draws the stroke while it is dragged and records it", async () => {
    await addFilter("filter.body-shape");
    const card = '.filter-card[data-effect="filter.body-shape"]';
    assert.ok(await clickText(`${card} .tool-chip`, "Push brush"), "the body-shape card has the push brush");
    const hint = await waitFor(() => driver.execute(`const h = document.querySelector(".preview .pick-hint");
      const b = h && h.querySelector(".pick-cancel"); return b && { text: h.firstChild.textContent, button: b.textContent, title: b.title };`),
    Boolean, { what: "the push hint" });
    assert.deepEqual(hint, { text: "Drag on the photo to push", button: "✕", title: "Stop (Esc)" });

    const frame = await rectOf(".preview-frame");
    const at = (fx, fy) => [frame.left + fx * frame.width, frame.top + fy * frame.height];
    await pointer([moveTo(...at(0.3, 0.5)), down, moveTo(...at(0.4, 0.45)), moveTo(...at(0.45, 0.4))]);
    const marks = await waitFor(() => driver.execute(`const l = document.querySelector(".preview-frame .stroke-layer line");
      const b = document.querySelector(".preview-frame .stroke-brush");
      return l && b && { line: ["x1", "y1", "x2", "y2"].map((k) => parseFloat(l.getAttribute(k))), brush: [b.style.left, b.style.top, b.style.height],
        brushBox: (({ width, height }) => [width, height])(b.getBoundingClientRect()) };`), Boolean, { what: "the stroke's marks" });
    const near = (a, b) => Math.abs(a - b) < 0.3;
    assert.ok(near(marks.line[0], 30) && near(marks.line[1], 50) && near(marks.line[2], 45) && near(marks.line[3], 40), JSON.stringify(marks));
    // The brush: 2 × 8 (the card's default size) percent of the picture's height, round.
    assert.equal(marks.brush[2], "16%");
    assert.ok(Math.abs(marks.brushBox[0] - 0.16 * frame.height) < 1 && Math.abs(marks.brushBox[1] - 0.16 * frame.height) < 1, JSON.stringify(marks));
    await shot("push");
    await pointer([up]);
    await waitFor(() => driver.execute(`const c = document.querySelector('${card} .push-count'); return c && c.textContent;`),
      (t) => t === "1 push", { what: "the stroke recorded as a push" });
    assert.equal(await driver.execute(`return document.querySelector(".stroke-layer");`), null, "the marks go with the release");

    await click(".preview .pick-cancel");
    await waitFor(() => driver.execute(`return !document.querySelector(".preview .pick-hint") &&
      [...document.querySelectorAll('${card} .tool-chip')].some((b) => b.textContent === "Push brush");`), Boolean, { what: "push mode stopped" });
  });

  it("labels the leg lines found on the person (auto), and without (auto) once dragged", async (t) => {
    if (!AI_RUNTIME || !AI_MODELS) return t.skip("no AI test files named by the build");
    const card = '.filter-card[data-effect="filter.body-shape"]';
    if (!(await driver.execute(`return !!document.querySelector('${card}');`))) await addFilter("filter.body-shape");
    const LEGS = `return [...document.querySelectorAll(".guide-layer .guide-legs")].map((e) => {
      const r = e.getBoundingClientRect(); return { handle: e.getAttribute("data-handle"), title: e.title,
        label: e.querySelector(".guide-legs-label")?.textContent ?? null, y: r.top + r.height / 2, x: r.left + 40 }; });`;
    const legs = await waitFor(() => driver.execute(LEGS), (l) => l.length === 2, { ms: 60000, what: "the legs guide" });
    assert.deepEqual(legs.map((l) => [l.handle, l.label, l.title]), [
      ["legsTop", "Stretch from (auto)", "Drag to choose where the legs stretch"],
      ["legsBottom", "to (auto)", "Drag to choose where the legs stretch"]]);
    // The figure stands from 10 % to 90 % of the height: the legs from its middle to its feet.
    const frame = await rectOf(".preview-frame");
    const rows = legs.map((l) => (l.y - frame.top) / frame.height);
    assert.ok(Math.abs(rows[0] - 0.5) < 0.03 && Math.abs(rows[1] - 0.9) < 0.03, `leg lines at ${rows}`);
    await shot("legs-auto");

    await editSettled(driver);  // a separate undo step from adding the card
    await pointer([moveTo(legs[0].x, legs[0].y), down, moveTo(legs[0].x, legs[0].y - 0.1 * frame.height), up]);
    const custom = await waitFor(() => driver.execute(LEGS), (l) => l.length === 2 && l[0].label === "Stretch from",
      { what: "the dragged leg lines" });
    assert.deepEqual(custom.map((l) => l.label), ["Stretch from", "to"]);
    assert.ok(Math.abs((custom[0].y - frame.top) / frame.height - 0.4) < 0.03, `top line at ${(custom[0].y - frame.top) / frame.height}`);
    await shot("legs-custom");
  });
});
