// What the end-to-end tests of a call held for good (held.mjs, held-invoke.mjs) check once a stop
// signal came: the window gone soon, the main thread gone by the end's limit, and, where the share
// gives up a killed caller's call, the process gone with the exit telling SIGTERM.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { EXIT_CODES, howEnded, mainThreadState, median, seconds } from "./program.mjs";
import { crashed } from "./saves.mjs";
import { waitFor as until } from "./webdriver.mjs";

// The end's limit (kEndLimit), and bounds that hold on a loaded machine: the window gone after the
// signal (a few tenths of a second when idle), the main thread gone past the limit.
const END_LIMIT_MS = 30000;
export const WINDOW_GONE_MS = 10000;
const MAIN_GONE_MS = END_LIMIT_MS + 15000;
export const TEMPORARY = ".lq-writing.";

const windowTimes = [];
const mainTimes = [];

// Waits until the main thread of `pid` has left (the process gone, or only other threads left);
// answers when, in ms since `t0`, or null when it had not by MAIN_GONE_MS.
async function mainGoneSince(pid, t0) {
  const state = await until(() => mainThreadState(pid), (s) => s === "" || s === "Z" || Date.now() - t0 > MAIN_GONE_MS,
    { ms: MAIN_GONE_MS + 5000, what: "the main thread gone" });
  return state === "" || state === "Z" ? Date.now() - t0 : null;
}

// The models folder on the share, named so that the share can hang it, holding the AI runtime
// and a depth model (copies: a link out of the share would be read past it).
export function modelsOnShare(source, mountPoint, runtime, testModels) {
  const models = join(source, "models-hangs");
  mkdirSync(models);
  copyFileSync(runtime, join(models, "libonnxruntime.so.1"));
  copyFileSync(join(testModels, "depth_mean3.onnx"), join(models, "depth_anything_v2_vits.onnx"));
  return join(mountPoint, "models-hangs");
}

// After a stop signal at `t0` with a call held for good: the window goes soon (`windowMs`: when, null
// if it did not, undefined for a program without one), the main thread by
// the bound, and with a killable share the process then ends, its exit telling SIGTERM.
export async function expectBoundHeld(name, { program, log, share, t0, windowMs, killable }) {
  const mainMs = await mainGoneSince(program.pid, t0);
  const ended = killable ? await program.exit(10000, "the process gone once the main thread left").catch(() => null) : null;
  const stillHeld = share.stillWaiting().map((c) => `${c.op} ${c.paths.join(" ")}`);
  if (typeof windowMs === "number") windowTimes.push(windowMs);
  if (mainMs !== null) mainTimes.push(mainMs);
  const window = windowMs === undefined ? "" : `window ${windowMs === null ? "not gone" : `gone in ${seconds(windowMs)} s`}; `;
  console.log(`# ${name}: ${window}the main thread gone `
    + `${mainMs === null ? `not by ${seconds(MAIN_GONE_MS)} s` : `${seconds(mainMs)} s`} after the signal; `
    + `${ended ? `the process ended ${howEnded(ended)}` : "the process still held by the share"}; calls still held: ${JSON.stringify(stillHeld)}`);
  assert.ok(mainMs !== null, `the main thread left by the bound (state ${mainThreadState(program.pid)})`);
  if (killable) {
    assert.ok(ended, "the process ended once its held call was given up");
    assert.deepEqual([ended.code, ended.signal], [EXIT_CODES.SIGTERM, null], "the exit tells SIGTERM");
  }
  assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
  if (typeof windowMs === "number") assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the signal: ${windowMs} ms`);
}

// Prints the medians measured so far over the cases of `what`.
export function printMeasured(what) {
  const window = windowTimes.length ? `window gone after the signal: median ${seconds(median(windowTimes))} s over ${windowTimes.length} cases; ` : "";
  console.log(`# ${what}: ${window}main thread gone: median ${seconds(median(mainTimes))} s over ${mainTimes.length}`);
}
