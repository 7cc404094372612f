// What the end-to-end tests of the window's layout share: the fixture photo, an AI folder of the
// AI runtime's tiny test models, waiting in the page, checks of what lies on top, and the window's
// size and the mouse as a user handles them.
import assert from "node:assert/strict";
import { AFTER_PAINT, waitFor } from "./webdriver.mjs";
import { existsSync, mkdirSync, symlinkSync } from "node:fs";
import { homedir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const fixtures = process.env.LQ_FIXTURES ?? join(homedir(), ".cache", "lumaquill-fixtures");
export const PHOTO = join(fixtures, "usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg");
const RUNTIME = process.env.LQ_TEST_AI_RUNTIME
  ?? join(repo, "lq-ai/runtime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1");
const MODELS = process.env.LQ_TEST_AI_MODELS ?? join(repo, "lq-ai/tests/fixtures/models");

// An AI folder of the tiny test models: the analysis models that make a folder count (the
// portrait model left out when `portrait` is false), and the three AI tools (a model that adds a
// constant stands for each).
export function makeAiFolder(home, portrait = true) {
  if (!existsSync(RUNTIME)) return null;
  const folder = join(home, "ai");
  mkdirSync(folder);
  symlinkSync(RUNTIME, join(folder, "libonnxruntime.so.1"));
  for (const [name, model] of [["depth_anything_v2_vits.onnx", "depth_mean3.onnx"], ["selfie_multiclass_256x256.onnx", "people_red.onnx"],
    ["ai_denoise.onnx", "restore_add.onnx"], ["ai_detail.onnx", "restore_add.onnx"], ["ai_sharpen.onnx", "restore_add.onnx"]]) {
    if (portrait || name !== "selfie_multiclass_256x256.onnx") symlinkSync(join(MODELS, model), join(folder, name));
  }
  return folder;
}

// Waits in the page until the function body returns something truthy, polling every 50 ms;
// answers that value, or null when `ms` passed first.
export const waitIn = (driver, body, ms = 15000, args = []) => driver.executeAsync(`const done = arguments[arguments.length - 1];
  const test = () => { ${body} }; const t0 = Date.now();
  (function poll() { let v = null; try { v = test(); } catch (e) { v = null; }
    if (v) return done(v); if (Date.now() - t0 > ${ms}) return done(null); setTimeout(poll, 50); })();`, args);

// The screen is idle: no render running and no busy status.
export const SETTLED = `return document.querySelector("[data-state]").getAttribute("data-state") === "ready"
  && document.querySelector(".status").getAttribute("data-tone") !== "busy";`;

// A short name of an element for failure texts.
export const NAME = `const name = (e) => e ? (e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\\s+/).join(".") : e.tagName)
  + (e.getAttribute && e.getAttribute("title") ? " [" + e.getAttribute("title") + "]" : "")
  + (e.textContent ? " “" + e.textContent.trim().slice(0, 40) + "”" : "") : "nothing";
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";`;

// The shown elements of `arguments[0]` that are not on top at their own centre (the element
// there is neither the element nor inside it), or that reach outside `arguments[1]`'s box.
export const NOT_ON_TOP = `${NAME}
  const frame = arguments[1] ? document.querySelector(arguments[1]).getBoundingClientRect() : null;
  const out = [];
  for (const el of document.querySelectorAll(arguments[0])) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) out.push(name(el) + " under " + name(hit));
    else if (frame && (r.left < frame.left - 0.5 || r.right > frame.right + 0.5)) out.push(name(el) + " outside " + arguments[1]);
  }
  return out;`;

// Runs `script` (with `args`) in the page once it has drawn two more frames: what a change lays
// out has been painted when the script reads it.
export const paintedRead = (driver, script, args = []) => driver.executeAsync(`const done = arguments[arguments.length - 1];
  const args = [...arguments].slice(0, -1);
  ${AFTER_PAINT("try { done({ value: (function () { " + script + " }).apply(null, args) }); } catch (e) { done({ error: String(e) }); }")}`, args)
  .then((r) => {
    if ("error" in r) throw new Error(`the page's script failed: ${r.error}`);
    return r.value;
  });

// Two frames of the page: what a change lays out has been drawn.
export const frames = (driver) => paintedRead(driver, "return true;");

// The window's inner size, through the driver, as a user drags it.
export async function resize(driver, width, height) {
  await driver.request("POST", `/session/${driver.session}/window/rect`, { width, height });
  assert.ok(await waitIn(driver, `return innerWidth === arguments[0] && innerHeight === arguments[1];`, 15000, [width, height]),
    `the window at ${width} × ${height}: ${JSON.stringify(await driver.execute(`return [innerWidth, innerHeight];`))}`);
  await frames(driver);
}

// A real click of the mouse at the centre of the element.
export async function realClick(driver, selector) {
  const [x, y] = await driver.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, [selector]);
  await driver.request("POST", `/session/${driver.session}/actions`, {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", duration: 0, origin: "viewport", x, y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
  });
  await driver.request("DELETE", `/session/${driver.session}/actions`);
}

// Reads `script` (with `args`) in the page, each time once it has been painted, until the read has
// stayed the same for `hold` ms and `ok` holds for it (a change lays the page out again a frame or
// a render later); answers the read with `steady`, the ms it has stood. Fails with the last read
// after `ms`.
export async function steadyRead(driver, script, ok, { what, ms = 15000, hold = 300, args = [] }) {
  let last = "", since = Date.now();
  return waitFor(async () => {
    const read = await paintedRead(driver, script, args);
    if (JSON.stringify(read) !== last) [last, since] = [JSON.stringify(read), Date.now()];
    return { ...read, steady: Date.now() - since };
  }, (r) => r.steady >= hold && ok(r), { ms, what });
}
