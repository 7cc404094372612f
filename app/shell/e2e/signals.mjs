// End-to-end test of the stop signals (SIGHUP, SIGTERM, SIGINT) in the real window. The test starts
// the program itself, so that it sees how the process ends (its exit status), and a driver
// connects to it. The user's folder is a share that stalls (share.mjs), so each signal certainly
// comes while a call waits there; where a process must be able to leave while the share still
// holds its call, the share is like NFS or SMB, giving up a held call whose caller has been killed:
// - SIGHUP during a Save As whose create waits takes the window away at once, and once the create
//   returns, the write withdraws what it made, and the process ends, as SIGHUP ends it (129);
// - SIGTERM while the end's answer to a host's job waits in its rename onto "done.json" for good:
//   the window goes at once and the process leaves at the end's limit, with the call still held
//   and the exit telling the signal (143);
// - a second stop signal ends the process at once, whatever the share holds;
// - with nothing under way, each stop signal ends the program promptly, its exit telling which;
// - started from a terminal, the end that waits says so there, once, a second after the signal.
// Each case prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { jobOpened, makeJob } from "./jobs.mjs";
import { png } from "./png.mjs";
import { crashed, filesMade, startWindow, windowShown, windowSteps } from "./saves.mjs";
import { mountShare } from "./share.mjs";
import {
  closeWindow, Driver, listeningPort, parseArgs, programEnvironment, sleep, waitFor as until,
} from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const TERMINAL = join(dirname(fileURLToPath(import.meta.url)), "terminal.py");
// Debian's interpreter, as share.mjs runs it.
const PYTHON = "/usr/bin/python3";
// How long the share holds a create before the test lets it go; how soon after a stop signal the
// window has gone; how soon the process ends once the held create returns, or after a second
// signal, or after a signal with nothing under way.
const STALL_MS = 3000;
const WINDOW_GONE_MS = 2000;
const PROCESS_GONE_MS = 5000;
const AT_ONCE_MS = 2000;
// The end's limit (kEndLimit) and the bounds the test holds the process's end to, from the signal.
const END_LIMIT_MS = 30000;
const LIMIT_BOUNDS_MS = [END_LIMIT_MS - 1000, END_LIMIT_MS + 5000];
// The end that waits tells the terminal after a second; the test waits for the line this long.
const TOLD_WITHIN_MS = 5000;
const TEMPORARY = ".lq-writing.";
const PHOTOS = ["p1.png", "p2.png"];
const EXIT_CODES = { SIGHUP: 129, SIGINT: 130, SIGTERM: 143 };

let driver = null;
const { startSave, answerSaveWith } = windowSteps(() => driver);
const seconds = (ms) => (ms / 1000).toFixed(2);

// Programs the test started, killed (with their helpers) however the test process ends.
const programs = new Set();
process.once("exit", () => { for (const p of programs) p.kill(); });

// The program run by the test itself: `args` its arguments, `env` its environment; through
// terminal.py, as from a terminal, when `terminal`, else directly. `ended` is set once it has
// ended ({ code, signal, at }), `lines` holds what it wrote to the terminal ({ text, at }).
class Program {
  constructor(args, env, terminal) {
    Object.assign(this, { pid: 0, ended: null, lines: [], failure: null });
    programs.add(this);
    if (!terminal) {
      this.proc = spawn(opts.exe, args, { env, stdio: "ignore", detached: true });
      this.pid = this.proc.pid;
      this.proc.once("exit", (code, signal) => { this.ended = { code, signal, at: Date.now() }; });
    } else {
      this.proc = spawn(PYTHON, [TERMINAL, opts.exe, ...args], { env, stdio: ["pipe", "pipe", "inherit"] });
      this.proc.stdin.on("error", () => {});
      createInterface({ input: this.proc.stdout }).on("line", (line) => {
        const e = JSON.parse(line);
        if (e.event === "started") this.pid = e.pid;
        else if (e.event === "line") this.lines.push({ text: e.text, at: Date.now() });
        else if (e.event === "ended") this.ended = { code: e.code, signal: e.signal, at: Date.now() };
      });
      this.proc.once("exit", (code, signal) => {
        if (!this.ended) this.failure ??= `terminal.py ended (${signal ?? `exit code ${code}`}) before the program did`;
      });
    }
    this.proc.once("error", (e) => { this.failure ??= `could not run the program: ${e.message}`; });
  }

  // Waits until the program has ended; answers { code, signal, at }.
  async exit(ms, what = "the program ended") {
    await until(() => this.ended ?? this.failure, Boolean, { ms, what });
    if (!this.ended) throw new Error(this.failure);
    return this.ended;
  }

  signal(name) {
    process.kill(this.pid, name);
  }

  // Kills the program's process group, the program and its helpers, while the program is not yet
  // reaped (its number then names no other group): node reaps its own child only as it tells of
  // its exit, and terminal.py kills the group itself once its input ends.
  kill() {
    if (!programs.delete(this)) return;
    if (this.proc.stdin) return this.proc.stdin.end();
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    try {
      process.kill(-this.pid, "SIGKILL");
    } catch {
      // the group has no process left to end
    }
  }
}

// A TCP port that was free a moment ago.
const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.once("error", reject);
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

// Starts the program with the user folders in `home` and `args`, allowing a driver to connect to
// it; answers it with the address a driver reaches it at (Driver.start's `target`) once it
// listens there. Another process may take the port between the test's look and the program's
// start: then the program is started again on another one.
async function startProgram(home, args, terminal) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const env = { ...programEnvironment(home), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` };
    const program = new Program(["--automation", ...args], env, terminal);
    const heard = await until(() => program.ended ?? program.failure ?? (program.pid && listeningPort(program.pid)),
      Boolean, { ms: 30000, what: "the program listening for its driver" }).catch(() => null);
    if (heard === port) return { program, target: `127.0.0.1:${port}` };
    program.kill();
    const why = program.failure ?? (program.ended ? `it ended: ${JSON.stringify(program.ended)}` : `it listens on ${heard}, not ${port}`);
    if (attempt >= 3) throw new Error(`the program did not start for its driver: ${why}`);
    console.log(`# the program did not start for its driver (${why}); starting it again`);
  }
}

// Runs `body` on a window the test started itself with its user's folder on a share that stalls,
// holding PHOTOS; the window opens the first photo, or with `job` a filter job in that folder.
// body({ share, folder, mountPoint, program, log, job }): the folder itself, the program
// (Program), its log's text and the job ({ job, folder }). With `terminal`, the program runs as
// from a terminal; with `killable`, the share gives up a held call whose caller was killed.
// Everything is taken down afterwards, whatever happened.
async function onStallingShare(body, { job = false, terminal = false, killable = false } = {}) {
  const base = mkdtempSync(join(tmpdir(), "lq-e2e-signals-"));
  const [home, folder, mountPoint] = ["home", "folder", "share"].map((name) => join(base, name));
  [home, folder, mountPoint].forEach((f) => mkdirSync(f));
  PHOTOS.forEach((name, i) => writeFileSync(join(folder, name), png(800, 600, (x, y) => [(x * (i + 3) + y) % 256, (x + y * 7) % 256, (x ^ y) % 256])));
  let share = null;
  let program = null;
  try {
    share = await mountShare(folder, mountPoint, { killable });
    const opened = job ? makeJob(folder, mountPoint, "filter-1-2") : null;
    const first = opened ? opened.job : join(mountPoint, PHOTOS[0]);
    const started = await startProgram(home, [first], terminal);
    program = started.program;
    if (opened) {
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home, target: started.target });
      await driver.newSession();
      await driver.waitForPage();
      await jobOpened(driver);
    } else {
      driver = await startWindow(opts, home, first, started.target);
    }
    const logFile = join(home, "local", "Lumaquill", "lumaquill.log");
    const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
    await body({ share, folder, mountPoint, program, log, job: opened });
  } finally {
    // A driver whose program has ended has no session to end.
    if (driver && program?.ended) driver.session = null;
    await closeWindow(driver);
    driver = null;
    program?.kill();
    await share?.unmount();
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Waits until the window has gone; answers when, in ms since `t0`.
async function windowGoneSince(t0, ms = 30000) {
  await until(windowShown, (shown) => !shown, { ms, what: "the window gone after the stop signal" });
  driver.session = null;
  return Date.now() - t0;
}

// The files under `folder` other than the photos put there, by their paths inside it.
const made = (folder) => filesMade(folder, PHOTOS);

// How the program ended, in words.
const howEnded = ({ code, signal }) => (signal ? `by ${signal}` : `with exit code ${code}`);

// Starts a Save As onto the share whose create the share holds; answers the held create's path.
async function saveAsHeld(share, mountPoint) {
  await share.stall("create", TEMPORARY);
  await answerSaveWith(join(mountPoint, "saved.jpg"));
  await startSave();
  const [call] = await share.waiting(1);
  assert.equal(call.op, "create");
  return call.paths[0];
}

describe("the stop signals in the real window, with a share that stalls", () => {
  it("SIGHUP during a Save As: the window goes at once; once the create returns, nothing is left and the exit says SIGHUP", async () => {
    await onStallingShare(async ({ share, folder, mountPoint, program, log }) => {
      const held = await saveAsHeld(share, mountPoint);
      assert.ok(await windowShown(), "the window is on the screen");
      const t0 = Date.now();
      program.signal("SIGHUP");
      const windowMs = await windowGoneSince(t0);
      await sleep(Math.max(0, t0 + STALL_MS - Date.now()));
      const released = Date.now();
      await share.release();
      const ended = await program.exit(30000);
      const endMs = ended.at - released;
      const left = made(folder);
      console.log(`# SIGHUP during a Save As: window gone in ${seconds(windowMs)} s; the program ended ${howEnded(ended)} `
        + `${seconds(endMs)} s after the create (held ${seconds(released - t0)} s) was let go; left: ${JSON.stringify(left)}`);
      assert.ok(windowMs <= WINDOW_GONE_MS, `the window went at once: ${windowMs} ms`);
      assert.deepEqual(left, [], `nothing of the write outlives the program (the held create: ${held})`);
      assert.ok(log().includes("[app] asked to end (SIGHUP)"), `the end was SIGHUP's:\n${log()}`);
      assert.deepEqual(crashed(log()), [], `the program ended in order:\n${log()}`);
      assert.deepEqual([ended.code, ended.signal], [EXIT_CODES.SIGHUP, null], "the exit tells SIGHUP");
      assert.ok(endMs <= PROCESS_GONE_MS, `the program ended soon after the create returned: ${endMs} ms`);
    });
  });

  it("SIGTERM while the host's answer waits on the share for good: the window goes at once, the process at the end's limit", async () => {
    await onStallingShare(async ({ share, program, log, job }) => {
      await share.stall("rename", "done.json");
      const t0 = Date.now();
      program.signal("SIGTERM");
      const windowMs = await windowGoneSince(t0);
      const [held] = await share.waiting(1, 20000);
      assert.ok(held.op === "rename" && held.paths.some((p) => p.endsWith("/done.json")), `the end's answer is held: ${JSON.stringify(held)}`);
      // Held until the process has ended, or for longer than it may take.
      const ended = await program.exit(LIMIT_BOUNDS_MS[1] + 10000, "the program ended while the share held the answer")
        .catch((error) => error);
      const [answered, givenUp] = [share.passed().length, share.killed().length];
      await share.release();
      if (ended instanceof Error) throw ended;
      const endMs = ended.at - t0;
      const answer = existsSync(join(job.folder, "done.json")) ? readFileSync(join(job.folder, "done.json"), "utf8") : "none";
      const left = readdirSync(job.folder).filter((name) => !["input.tif", "edit.lqjob", "done.json"].includes(name));
      console.log(`# SIGTERM with the host's answer held: window gone in ${seconds(windowMs)} s; the program ended ${howEnded(ended)} `
        + `${seconds(endMs)} s after the signal; held calls carried out before: ${answered}, given up as it ended: ${givenUp}; `
        + `the answer once let go: ${answer}; left in the job's folder: ${JSON.stringify(left)}`);
      assert.ok(windowMs <= WINDOW_GONE_MS, `the window went at once: ${windowMs} ms`);
      assert.ok(endMs >= LIMIT_BOUNDS_MS[0] && endMs <= LIMIT_BOUNDS_MS[1], `the program ended at the end's limit: ${endMs} ms`);
      assert.equal(answered, 0, "the program ended while the share still held its answer");
      assert.ok(log().includes("[app] work under way did not end in time; the program ends without it"), `the end said it gave up:\n${log()}`);
      assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
      assert.deepEqual([ended.code, ended.signal], [EXIT_CODES.SIGTERM, null], "the exit tells SIGTERM");
    }, { job: true, killable: true });
  });

  // Two of one signal are sent apart, since the system keeps only one of them pending.
  for (const [first, second, apart] of [["SIGTERM", "SIGTERM", 10], ["SIGINT", "SIGTERM", 10], ["SIGINT", "SIGTERM", 0]]) {
    it(`${first}, then ${second} ${apart} ms later, during a Save As: the second ends the process at once`, async () => {
      await onStallingShare(async ({ share, folder, mountPoint, program }) => {
        await saveAsHeld(share, mountPoint);
        program.signal(first);
        if (apart) await sleep(apart);
        const t0 = Date.now();
        program.signal(second);
        const ended = await program.exit(30000).catch((error) => error);
        const answered = share.passed().length;
        await share.release();
        if (ended instanceof Error) throw ended;
        const endMs = ended.at - t0;
        // What the write made may stay: the second signal said not to wait for it.
        await sleep(500);
        console.log(`# ${first} then ${second} ${apart} ms later: the program ended ${howEnded(ended)} ${seconds(endMs)} s after the second signal, `
          + `the held create ${answered ? "carried out" : "given up"}; left once let go: ${JSON.stringify(made(folder))}`);
        assert.ok(endMs <= AT_ONCE_MS, `the second signal ended the process at once: ${endMs} ms`);
        assert.equal(answered, 0, "the process ended without waiting for the share");
        // Sent at once, the two may be heard in either order, each by a thread of its own.
        const enders = apart ? [second] : [first, second];
        assert.ok(ended.code === null && enders.includes(ended.signal), `the process ended as ${enders.join(" or ")} ends it: ${howEnded(ended)}`);
      }, { killable: true });
    });
  }

  it("started from a terminal, a SIGINT whose end waits for a Save As says so there once; the exit says SIGINT", async () => {
    await onStallingShare(async ({ share, folder, mountPoint, program }) => {
      await saveAsHeld(share, mountPoint);
      const t0 = Date.now();
      program.signal("SIGINT");
      const told = () => program.lines.filter((l) => l.text.startsWith("Lumaquill is ending"));
      const [line] = await until(told, (lines) => lines.length > 0, { ms: TOLD_WITHIN_MS, what: "the terminal told why the end waits" });
      await sleep(Math.max(0, t0 + STALL_MS - Date.now()));
      await share.release();
      const ended = await program.exit(30000);
      const lineMs = line.at - t0;
      console.log(`# SIGINT from a terminal during a Save As: after ${seconds(lineMs)} s the terminal read "${line.text}"; `
        + `the program ended ${howEnded(ended)} ${seconds(ended.at - t0)} s after the signal; lines on the terminal: ${told().length}`);
      // Not at once, but once the end has waited a second (and within TOLD_WITHIN_MS).
      assert.ok(lineMs >= 900, `the line came a second after the signal: ${lineMs} ms`);
      assert.match(line.text, /waits for .*1 write under way/, "it names the write it waits for");
      assert.match(line.text, /Press Ctrl\+C again to quit at once/);
      assert.equal(told().length, 1, `the terminal was told once: ${JSON.stringify(program.lines)}`);
      assert.deepEqual(made(folder), [], "nothing of the write outlives the program");
      assert.deepEqual([ended.code, ended.signal], [EXIT_CODES.SIGINT, null], "the exit tells SIGINT");
    }, { terminal: true });
  });
});

describe("the stop signals with nothing under way", () => {
  for (const signal of ["SIGHUP", "SIGTERM", "SIGINT"]) {
    it(`${signal} ends the program promptly, with exit code ${EXIT_CODES[signal]}`, async () => {
      const base = mkdtempSync(join(tmpdir(), "lq-e2e-signals-"));
      const photo = join(base, "p1.png");
      writeFileSync(photo, png(800, 600, (x, y) => [x % 256, y % 256, (x ^ y) % 256]));
      const logFile = join(base, "local", "Lumaquill", "lumaquill.log");
      const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
      // Started as a user starts it: neither the automation switch nor a driver.
      const program = new Program([photo], programEnvironment(base), false);
      try {
        await until(async () => program.ended ?? (log().includes("[open] p1.png") && (await windowShown())), Boolean,
          { ms: 60000, what: "the window up with the photo open" });
        assert.equal(program.ended, null, `the program runs: ${log()}`);
        const t0 = Date.now();
        program.signal(signal);
        const ended = await program.exit(30000);
        const endMs = ended.at - t0;
        console.log(`# ${signal} with nothing under way: the program ended ${howEnded(ended)} ${seconds(endMs)} s after the signal`);
        assert.deepEqual([ended.code, ended.signal], [EXIT_CODES[signal], null], `the exit tells ${signal}`);
        assert.ok(endMs <= PROCESS_GONE_MS, `the program ended promptly: ${endMs} ms`);
        assert.ok(log().includes(`[app] asked to end (${signal})`), log());
        assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
      } finally {
        program.kill();
        rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      }
    });
  }
});
