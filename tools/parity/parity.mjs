// Native/page parity: renders each case's edit over the same fixture images with the page's
// engine (in node) and with `lqcore render`, and compares the 8-bit sRGB results. The native
// renders go as render lines to a few long-lived `lqcore invoke` processes (one per job), so
// that a case costs its render, not a process start.
// Prints "EFFECT CASE MAXDIFF" per case (the largest difference in 8-bit levels over every
// fixture and channel) and exits 1 when any exceeds 1 level or a side fails.
//
// Cases live in cases/*.json, one file per effect family; every file is read. A file holds
// an array of cases: {"effect", "case", and either "parameters" (one step of that effect) or
// "steps" (StepDto records; effectId defaults to the case's effect, enabled to true,
// opacity to 1), optionally "opacity" and "fixtures" (a list of names, default all)}. A case fails
// when its "fixtures" is not a list of names (an object, a text, a number, null), renders no
// fixture (its list names none) or its list names a fixture there is not, and the run fails when
// no case is left to compare.
//
// Usage: node parity.mjs [--lqcore PATH] [--cases DIR] [--only REGEX] [--jobs N]
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { loadEngine } from "../../app/ui/scripts/engine-node.mjs";
import { FIXTURES } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const lqcore = option("--lqcore", join(here, "../../build/tools/lqcore/lqcore"));
const casesDir = option("--cases", join(here, "cases"));
const only = option("--only", null);
const onlyRe = only ? new RegExp(only) : null;
const jobs = Math.max(1, Number(option("--jobs", "2")) || 1);

// The error text of a render's answer line, never empty, or null for a render that worked
// ({"reply": ...}).
function renderError(line) {
  let answer = null;
  try {
    answer = JSON.parse(line);
  } catch {}
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return `not an answer: ${line}`;
  if ("error" in answer) return String(answer.error) || "failed without a message";
  return "reply" in answer ? null : `not an answer: ${line}`;
}

// A long-lived `lqcore invoke` taking render lines; its answers come in the order of the lines.
// render() resolves with the error text of a failed render, or null.
function startNative() {
  const child = spawn(lqcore, ["invoke"], { stdio: ["pipe", "pipe", "pipe"] });
  const waiting = [];
  let stderrTail = "";
  let ended = null;
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    stderrTail = (stderrTail + text).slice(-2000);
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    waiting.shift()?.(renderError(line));
  });
  const end = (why) => {
    ended ??= why;
    for (const resolve of waiting.splice(0)) resolve(ended);
  };
  child.on("error", (e) => end(`lqcore: ${e.message}`));
  child.on("close", (code, signal) => {
    const last = stderrTail.trim().split("\n").pop();
    end(`lqcore ended (${signal ?? code})${last ? `: ${last}` : ""}`);
  });
  child.stdin.on("error", () => {}); // a closed input shows as the process's end
  return {
    render(stepsPath, inPath, outPath) {
      if (ended) return Promise.resolve(ended);
      return new Promise((resolve) => {
        waiting.push(resolve);
        // The page renders in "final" mode, the native side at full size.
        const args = ["--steps", stepsPath, "--in", inPath, "--out", outPath, "--full-size"];
        child.stdin.write(`${JSON.stringify({ render: args })}\n`);
      });
    },
    close() {
      return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else {
          child.once("close", resolve);
          child.stdin.end();
        }
      });
    },
  };
}

function readCases() {
  const out = [];
  for (const file of readdirSync(casesDir).filter((f) => f.endsWith(".json")).sort()) {
    const list = JSON.parse(readFileSync(join(casesDir, file), "utf8"));
    if (!Array.isArray(list)) throw new Error(`${file}: expected an array of cases`);
    for (const c of list) {
      if (typeof c.effect !== "string" || typeof c.case !== "string") throw new Error(`${file}: a case needs "effect" and "case"`);
      const steps = (c.steps ?? [{ parameters: c.parameters ?? {}, opacity: c.opacity ?? 1 }]).map((s) => ({
        effectId: s.effectId ?? c.effect,
        enabled: s.enabled ?? true,
        opacity: s.opacity ?? 1,
        parameters: s.parameters ?? {},
      }));
      out.push({ ...c, steps, file });
    }
  }
  return out;
}

// RGBA float32 little-endian rows after a u32 width and height.
function writeRaw(path, width, height, data) {
  const buf = Buffer.alloc(8 + data.length * 4);
  buf.writeUInt32LE(width, 0);
  buf.writeUInt32LE(height, 4);
  Buffer.from(data.buffer, data.byteOffset, data.byteLength).copy(buf, 8);
  writeFileSync(path, buf);
}

function readRaw(path) {
  const buf = readFileSync(path);
  if (buf.length < 8) throw new Error("the picture has no header");
  const width = buf.readUInt32LE(0), height = buf.readUInt32LE(4);
  if (buf.length - 8 < width * height * 16) throw new Error(`the ${width}x${height} picture is cut short`);
  const data = new Float32Array(width * height * 4);
  Buffer.from(data.buffer).set(buf.subarray(8, 8 + data.byteLength));
  return { width, height, data };
}

// The engine's 8-bit encoding: non-finite -> 0, clamp, sRGB encode, round; alpha linear.
function to8bit(data) {
  const out = new Uint8Array(data.length);
  for (let i = 0; i < data.length; ++i) {
    let v = data[i];
    v = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
    if (i % 4 !== 3) v = v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055;
    out[i] = Math.round(Math.min(1, Math.max(0, v)) * 255);
  }
  return out;
}

const engine = await loadEngine();
const work = mkdtempSync(join(tmpdir(), "lq-parity-"));
let failed = 0;
let empty = false;
try {
  const fixtures = FIXTURES.map((f) => {
    const image = engine.rgba8SrgbToLinear(f.bytes, f.width, f.height, 4);
    const path = join(work, `${f.name}.raw`);
    writeRaw(path, f.width, f.height, image.data);
    return { ...f, image, path };
  });
  const cases = readCases().filter((c) => !onlyRe || onlyRe.test(`${c.effect} ${c.case}`));
  if (cases.length === 0) {
    console.log(only ? `no case matches ${only}` : "no case to compare");
    empty = true;
  }

  // The fixtures a case renders: all, or those its list names; a list that is no list of names,
  // or a name no fixture has, is the case's problem, since it would compare less than it says.
  function chosenFixtures(c) {
    if (c.fixtures === undefined) return { list: fixtures };
    const names = c.fixtures;
    if (!Array.isArray(names) || !names.every((name) => typeof name === "string"))
      return { problem: `its "fixtures" is not a list of fixture names: ${JSON.stringify(names)}` };
    const unknown = names.filter((name) => !fixtures.some((f) => f.name === name));
    if (unknown.length) return { problem: `no fixture is named ${unknown.map((n) => JSON.stringify(n)).join(", ")}` };
    return { list: fixtures.filter((f) => names.includes(f.name)) };
  }

  // The largest 8-bit difference of one case over its fixtures, or the failure of a side. The
  // native renders of every fixture are asked for first, and run while the page renders.
  async function runCase(lq, c, index) {
    const stepsPath = join(work, `steps-${index}.json`);
    writeFileSync(stepsPath, JSON.stringify(c.steps));
    const chosen = chosenFixtures(c);
    if (chosen.problem) return chosen;
    // A case that compares nothing proves nothing.
    if (chosen.list.length === 0) return { problem: "it renders no fixture" };
    const renders = chosen.list.map((f) => {
      const outPath = join(work, `out-${index}-${f.name}.raw`);
      return { f, outPath, nativeDone: lq.render(stepsPath, f.path, outPath) };
    });
    let worst = 0;
    for (const { f, outPath, nativeDone } of renders) {
      let page;
      try {
        const pipeline = new engine.ImagePipeline(engine.effectRegistry);
        pipeline.setSteps(c.steps.map((s, i) => ({ id: `s${i}`, ...s })));
        page = await pipeline.process(f.image.clone(), { mode: "final" });
      } catch (e) {
        return { problem: `page: ${e.message}` };
      }
      const nativeError = await nativeDone;
      if (nativeError) return { problem: `native: ${nativeError}` };
      let native;
      try {
        native = readRaw(outPath);
      } catch (e) {
        return { problem: `native: ${e.message}` };
      }
      if (native.width !== page.width || native.height !== page.height) return { problem: "sizes differ" };
      const a = to8bit(native.data), b = to8bit(page.data);
      for (let i = 0; i < a.length; ++i) worst = Math.max(worst, Math.abs(a[i] - b[i]));
    }
    return { worst };
  }

  const results = new Array(cases.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(jobs, cases.length) }, async () => {
    const lq = startNative();
    try {
      while (next < cases.length) {
        const i = next++;
        results[i] = await runCase(lq, cases[i], i);
      }
    } finally {
      await lq.close();
    }
  }));
  cases.forEach((c, i) => {
    const r = results[i];
    if (r.problem) {
      failed++;
      console.log(`${c.effect} ${c.case} FAILED ${r.problem}`);
    } else {
      if (r.worst > 1) failed++;
      console.log(`${c.effect} ${c.case} ${r.worst}`);
    }
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
if (failed) console.log(`${failed} case(s) above 1 level or failed`);
process.exit(failed || empty ? 1 : 0);
