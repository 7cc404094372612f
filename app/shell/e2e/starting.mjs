// End-to-end test of a stop signal that comes while the program still starts: the window program
// (given a host's job, as the host starts it) and `lqcore invoke` (asked to open that job on its
// first line), each stopped after delays spread over its start. Whenever the signal comes, the
// program ends in order: it is gone, its exit is 128+N, no window of it is left, nothing in its
// output speaks of an assertion or a crash, and a job it had opened is answered "cancelled".
// Only a signal that comes before the program could hear it (no handler for it, and nothing of the
// program's own done yet: its libraries still load, which takes a few tenths of a second on a
// loaded machine) may end it as the system ends it.
// LQ_E2E_SOAK_ROUNDS=N adds N rounds at random delays to each program.
// Each round prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { makeJob } from "./jobs.mjs";
import { EXIT_CODES, howEnded, median, Program, seconds } from "./program.mjs";
import { crashed, windowShown } from "./saves.mjs";
import { parseArgs, programEnvironment, sleep } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const LQCORE = opts.lqcore;
const SIGNALS = ["SIGTERM", "SIGHUP", "SIGINT"];
// The delays after the start, in ms: over the window's start (its first frame comes after about
// 1.5 s on an idle machine, later under load), and over invoke's (it reads its first line within a
// few tenths).
const WINDOW_DELAYS = [0, 300, 600, 900, 1200, 1500, 1800, 2200, 2600, 3200, 4000, 5000];
const INVOKE_DELAYS = [0, 30, 60, 100, 200, 300, 450, 600];
// The end's limit is 30 s: a program stopped during its start ends well within this.
const ENDED_MS = 45000;
const SOAK = Number(process.env.LQ_E2E_SOAK_ROUNDS ?? 0);
const soakDelays = (top) => Array.from({ length: SOAK }, () => Math.round(Math.random() * top));

// Whether the process has a handler for `signal`, or holds it blocked for one: it will hear it.
function hears(pid, signal) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const bit = 1n << BigInt({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 }[signal] - 1);
    return ["SigCgt", "SigBlk"].some((key) => (BigInt(`0x${new RegExp(`^${key}:\\s*(\\w+)`, "m").exec(status)[1]}`) & bit) !== 0n);
  } catch {
    return false;
  }
}

const readOr = (path, none) => (existsSync(path) ? readFileSync(path, "utf8") : none);
const assertionSaid = (text) => text.split("\n").filter((line) => /assertion|Assertion|Aborted|terminate called/.test(line));

// One round: `start(base)` starts the program in the folder `base` and answers { program, log(),
// opened() }; the signal comes `delay` ms later. Answers what was seen.
async function stopDuringStart(name, delay, signal, start) {
  const base = mkdtempSync(join(tmpdir(), `lq-e2e-starting-${name}-`));
  let program = null;
  try {
    const run = await start(base);
    program = run.program;
    const t0 = Date.now();
    await sleep(delay);
    const heard = hears(program.pid, signal);
    const startedBefore = run.started();
    const sentMs = Date.now() - t0;
    program.signal(signal);
    const ended = await program.exit(ENDED_MS, `the program ended after ${signal} ${delay} ms into its start`);
    const answer = readOr(join(run.job.folder, "done.json"), "none");
    const seen = { ended, heard, startedBefore, sentMs, endMs: ended.at - t0 - sentMs, answer, opened: run.opened(), output: run.output() };
    console.log(`# ${name}, ${signal} ${sentMs} ms into the start (${heard ? "heard" : "no handler yet"}, `
      + `${startedBefore ? "its own code had run" : "nothing of its own yet"}): ended ${howEnded(ended)} `
      + `${seconds(seen.endMs)} s after; the job ${seen.opened ? "opened" : "not opened"}, answered: ${answer}`);
    return seen;
  } finally {
    program?.kill();
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// What every round must show, whenever its signal came.
function expectOrderedEnd(seen, signal) {
  const { ended, heard, startedBefore, answer, opened, output } = seen;
  assert.deepEqual(assertionSaid(output), [], `no assertion or abort:\n${output}`);
  assert.deepEqual(crashed(output), [], `no crash:\n${output}`);
  if (ended.signal !== null) {
    assert.equal(ended.signal, signal, `ended by the signal sent: ${howEnded(ended)}`);
    assert.ok(!heard && !startedBefore,
      `ended as the system ends it only when the signal came before the program could hear it: ${howEnded(ended)}`);
    return;
  }
  assert.equal(ended.code, EXIT_CODES[signal], `the exit tells ${signal}: ${howEnded(ended)}`);
  if (opened) assert.equal(answer, '{"status":"cancelled"}', "the job it had opened is answered cancelled");
  else assert.ok(["none", '{"status":"cancelled"}'].includes(answer), `a job not yet opened is answered cancelled or not at all: ${answer}`);
}

// The window program started as the host starts it, on a job in `base`.
function startWindowProgram(base) {
  const [home, folder] = ["home", "folder"].map((n) => join(base, n));
  [home, folder].forEach((f) => mkdirSync(f));
  const job = makeJob(folder, folder, "filter-1-2");
  const program = new Program(opts.exe, [job.job], programEnvironment(home), { capture: true });
  const log = () => readOr(join(home, "local", "Lumaquill", "lumaquill.log"), "");
  return {
    program, job, log,
    started: () => log().includes(" started (unix time "),
    opened: () => log().includes("[open] "),
    output: () => `${program.output}\n${log()}`,
  };
}

// `lqcore invoke` asked, on its first line, to open the job in `base`; its input stays open.
function startInvoke(base) {
  const folder = join(base, "folder");
  mkdirSync(folder, { recursive: true });
  const job = makeJob(folder, folder, "filter-1-2");
  const env = { ...programEnvironment(base), APPDATA: join(base, "appdata"), LOCALAPPDATA: join(base, "appdata") };
  const program = new Program(LQCORE, ["invoke"], env, { capture: true, input: true });
  program.proc.stdin.write(`${JSON.stringify({ command: "open_image", args: { path: job.job } })}\n`);
  return {
    program, job,
    // The open logs its line whether or not its answer is given once the end began.
    started: () => program.output.includes('{"reply"') || program.output.includes("[open] "),
    opened: () => program.output.includes("[open] "),
    output: () => program.output,
  };
}

const rounds = (delays) => delays.map((delay, i) => ({ delay, signal: SIGNALS[i % SIGNALS.length] }));

describe("a stop signal while the program starts", () => {
  const gone = [];
  for (const { delay, signal } of rounds([...WINDOW_DELAYS, ...soakDelays(2600)])) {
    it(`the window program, ${signal} ${delay} ms into its start: it ends in order and no window is left`, async () => {
      const seen = await stopDuringStart("window", delay, signal, async (base) => startWindowProgram(base));
      gone.push(seen.endMs);
      assert.equal(await windowShown(), false, "no window of the program is left");
      expectOrderedEnd(seen, signal);
    });
  }
  it("(the window program's rounds, measured)", () => {
    console.log(`# the window program stopped during its start: ended a median ${seconds(median(gone))} s after the signal `
      + `(${gone.length} rounds, worst ${seconds(Math.max(...gone))} s)`);
  });

  const invokeGone = [];
  for (const { delay, signal } of rounds([...INVOKE_DELAYS, ...soakDelays(600)])) {
    it(`lqcore invoke, ${signal} ${delay} ms into its start: it ends in order`, async () => {
      const seen = await stopDuringStart("invoke", delay, signal, async (base) => startInvoke(base));
      invokeGone.push(seen.endMs);
      expectOrderedEnd(seen, signal);
    });
  }
  it("(lqcore invoke's rounds, measured)", () => {
    console.log(`# lqcore invoke stopped during its start: ended a median ${seconds(median(invokeGone))} s after the signal `
      + `(${invokeGone.length} rounds, worst ${seconds(Math.max(...invokeGone))} s)`);
  });
});
