// The window's program run by a test itself, so that the test sees how the process ends (its exit
// status), and the terminals it may run in: shared by the tests of the program's end (signals.mjs,
// world.mjs, starting.mjs, held.mjs).
//   const program = new Program(exe, args, env);                  // directly, in a group of its own
//   const program = new Program(exe, args, env, { terminal: true }); // its output on a terminal
//   const { program, target } = await startProgram(exe, home, args); // a driver may connect to it
//   const shell = await ShellTerminal.open(env);                  // bash on a terminal, as a user's
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { jobOpened, makeJob } from "./jobs.mjs";
import { png } from "./png.mjs";
import { startWindow, windowShown } from "./saves.mjs";
import { mountShare } from "./share.mjs";
import { closeWindow, Driver, freePort, listeningPort, programEnvironment, waitFor as until } from "./webdriver.mjs";

const TERMINAL = join(dirname(fileURLToPath(import.meta.url)), "terminal.py");
// Debian's interpreter, as share.mjs runs it.
const PYTHON = "/usr/bin/python3";
export const EXIT_CODES = { SIGHUP: 129, SIGINT: 130, SIGTERM: 143 };

// How the program ended, in words.
export const howEnded = ({ code, signal }) => (signal ? `by ${signal}` : `with exit code ${code}`);
export const seconds = (ms) => (ms / 1000).toFixed(2);

// The median of the numbers; NaN for none.
export function median(values) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Programs and terminals the test started, killed (with their helpers) however the test ends.
const programs = new Set();
process.once("exit", () => { for (const p of programs) p.kill(); });

// Runs terminal.py with `args`; hands each event it tells to `onEvent`. Its input ending (the
// test ended) kills what runs on the terminal.
function runTerminal(args, env, onEvent, onGone) {
  const proc = spawn(PYTHON, [TERMINAL, ...args], { env, stdio: ["pipe", "pipe", "inherit"] });
  proc.stdin.on("error", () => {});
  createInterface({ input: proc.stdout }).on("line", (line) => onEvent(JSON.parse(line)));
  proc.once("exit", onGone);
  return proc;
}

// The program `exe` run by the test: `args` its arguments, `env` its environment; through
// terminal.py, as from a terminal, with `terminal`, else directly in a process group of its own.
// `ended` is set once it has ended ({ code, signal, at }), `lines` holds what it wrote to the
// terminal ({ text, at }), `output` what it wrote to its standard output and error when run
// directly with `capture`. With `input`, its standard input is a pipe (`proc.stdin`) that stays
// open until the test ends it.
export class Program {
  constructor(exe, args, env, { terminal = false, capture = false, input = false } = {}) {
    Object.assign(this, { pid: 0, ended: null, lines: [], output: "", failure: null, terminal });
    programs.add(this);
    if (!terminal) {
      const out = capture ? "pipe" : "ignore";
      this.proc = spawn(exe, args, { env, stdio: [input ? "pipe" : "ignore", out, out], detached: true });
      this.proc.stdin?.on("error", () => {});
      this.pid = this.proc.pid;
      if (capture) for (const s of [this.proc.stdout, this.proc.stderr]) s.on("data", (d) => { this.output += d; });
      this.proc.once("exit", (code, signal) => { this.ended = { code, signal, at: Date.now() }; });
    } else {
      this.proc = runTerminal([exe, ...args], env, (e) => {
        if (e.event === "started") this.pid = e.pid;
        else if (e.event === "line") this.lines.push({ text: e.text, at: Date.now() });
        else if (e.event === "ended") this.ended = { code: e.code, signal: e.signal, at: Date.now() };
      }, (code, signal) => {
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
    if (this.terminal) return this.proc.stdin.end();
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    try {
      process.kill(-this.pid, "SIGKILL");
    } catch {
      // the group has no process left to end
    }
  }
}

// bash on a terminal of its own, as in a user's terminal window (terminal.py --shell): the test
// types into it, reads what it shows, and closes it as the window closing closes it. `reaped`
// tells how each process ended that the terminal's script reaped: bash, and the processes bash
// left behind once it has gone ({ pid, code, signal, at } each).
export class ShellTerminal {
  static async open(env) {
    const t = new ShellTerminal(env);
    await until(() => t.failure ?? t.pid, Boolean, { ms: 10000, what: "bash started on its terminal" });
    if (t.failure) throw new Error(t.failure);
    return t;
  }

  constructor(env) {
    Object.assign(this, { pid: 0, lines: [], reaped: [], acks: 0, failure: null });
    programs.add(this);
    this.proc = runTerminal(["--shell"], env, (e) => {
      if (e.event === "started") this.pid = e.pid;
      else if (e.event === "line") this.lines.push({ text: e.text, at: Date.now() });
      else if (e.event === "reaped") this.reaped.push({ pid: e.pid, code: e.code, signal: e.signal, at: Date.now() });
      else if (e.event === "ok") this.acks++;
    }, (code, signal) => { this.failure ??= `terminal.py ended (${signal ?? `exit code ${code}`})`; });
  }

  async send(command) {
    const before = this.acks;
    this.proc.stdin.write(`${JSON.stringify(command)}\n`);
    await until(() => this.failure ?? this.acks > before, Boolean, { ms: 10000, what: `the terminal doing ${JSON.stringify(command)}` });
    if (this.failure) throw new Error(this.failure);
  }

  // Types the command line that runs `argv` (quoted as bash reads it), then Enter.
  run(argv) {
    return this.send({ do: "type", argv });
  }

  // Presses Ctrl+C: the terminal sends SIGINT to the job in the foreground.
  interrupt() {
    return this.send({ do: "type", text: "\u0003" });
  }

  // Closes the terminal, as its window closing does: the master side goes.
  close() {
    return this.send({ do: "close" });
  }

  // The process running `exe` that bash started; 0 while there is none.
  child(exe) {
    return descendant(this.pid, realpathSync(exe));
  }

  // How the process `pid` ended, once this terminal's script has reaped it; null before.
  endOf(pid) {
    return this.reaped.find((r) => r.pid === pid) ?? null;
  }

  kill() {
    if (programs.delete(this)) this.proc.stdin.end();
  }
}

// A process below `parent` (any depth) that runs the program file `program`; 0 when none does.
export function descendant(parent, program) {
  let children = [];
  try {
    for (const task of readdirSync(`/proc/${parent}/task`))
      children.push(...readFileSync(`/proc/${parent}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number));
  } catch {
    return 0;
  }
  for (const child of children) {
    try {
      if (readlinkSync(`/proc/${child}/exe`) === program) return child;
    } catch {
      // ended meanwhile
    }
  }
  for (const child of children) {
    const found = descendant(child, program);
    if (found) return found;
  }
  return 0;
}

// The state letter of the process's main thread (R, S, D, Z, ...), "" once the process is gone.
export function mainThreadState(pid) {
  try {
    return /^\d+ \(.*\) (\S) /s.exec(readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8"))?.[1] ?? "";
  } catch {
    return "";
  }
}

// Starts the program `exe` with `env` (programEnvironment's user folders, at least) and `args`,
// allowing a driver to connect to it: `launch(env, args)` answers { pid, ended(), stop() } for the
// program it started (by default a Program, run as from a terminal with `terminal`). Answers
// { program, target } once the program listens at the address a driver reaches it at
// (Driver.start's `target`). Another process may take the port between the test's look and the
// program's start: then the program is started again on another one.
export async function startProgram(exe, env, args, { terminal = false, launch = null } = {}) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const full = { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` };
    const program = launch ? await launch(full, ["--automation", ...args]) : new Program(exe, ["--automation", ...args], full, { terminal });
    const heard = await until(() => program.ended ?? program.failure ?? (program.pid && listeningPort(program.pid)),
      Boolean, { ms: 30000, what: "the program listening for its driver" }).catch(() => null);
    if (heard === port) return { program, target: `127.0.0.1:${port}` };
    program.kill();
    const why = program.failure ?? (program.ended ? `it ended: ${JSON.stringify(program.ended)}` : `it listens on ${heard}, not ${port}`);
    if (attempt >= 3) throw new Error(`the program did not start for its driver: ${why}`);
    console.log(`# the program did not start for its driver (${why}); starting it again`);
  }
}

export { programEnvironment };

// The photos a window of withWindow finds in the user's folder.
export const PHOTOS = ["p1.png", "p2.png"];

// Runs `body` on a window that the test started itself (startProgram), with the user's folder
// holding PHOTOS (6000 × 4000 with `large`, else 800 × 600): on a share (share.mjs) with `share`
// (like NFS with `killable`), else a local folder. With `job`, the window opens a host's filter
// job in that folder, else the first photo. `home(base, mountPoint)` answers the user folders'
// environment (programEnvironment's by default); `launch` starts the program (startProgram's).
// `setDriver` is handed the window's driver, and null once it is gone. body({ share, folder,
// where, mountPoint, program, log, job, base }): `folder` the folder itself, `where` the path the
// program sees it at, `log()` the program's log (`logFile(folder)` its path, else LOCALAPPDATA's).
// Everything is taken down afterwards, whatever happened.
export async function withWindow(opts, setDriver, body, { share: onShare = false, killable = false, job = false, large = false,
  home = null, launch = null, logFile = null } = {}) {
  const base = mkdtempSync(join(tmpdir(), "lq-e2e-end-"));
  const [homeFolder, folder, mountPoint] = ["home", "folder", "share"].map((name) => join(base, name));
  [homeFolder, folder, mountPoint].forEach((f) => mkdirSync(f));
  const [width, height] = large ? [6000, 4000] : [800, 600];
  PHOTOS.forEach((name, i) => writeFileSync(join(folder, name), png(width, height, (x, y) => [(x * (i + 3) + y) % 256, (x + y * 7) % 256, (x ^ y) % 256])));
  let share = null;
  let program = null;
  let driver = null;
  try {
    if (onShare) share = await mountShare(folder, mountPoint, { killable });
    const where = onShare ? mountPoint : folder;
    const env = home ? home(base, mountPoint) : programEnvironment(homeFolder);
    const opened = job ? makeJob(folder, where, "filter-1-2") : null;
    const first = opened ? opened.job : join(where, PHOTOS[0]);
    const started = await startProgram(opts.exe, env, [first], { launch });
    program = started.program;
    if (opened) {
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home: homeFolder, target: started.target });
      setDriver(driver);
      await driver.newSession();
      await driver.waitForPage();
      await jobOpened(driver);
    } else {
      driver = await startWindow(opts, homeFolder, first, started.target);
      setDriver(driver);
    }
    const logPath = logFile ? logFile(folder) : join(env.LOCALAPPDATA, "Lumaquill", "lumaquill.log");
    const log = () => (existsSync(logPath) ? readFileSync(logPath, "utf8") : "");
    await body({ share, folder, where, mountPoint, program, log, job: opened, base });
  } finally {
    // A driver whose program has ended has no session to end.
    if (driver && (program?.ended || !(await windowShown()))) driver.session = null;
    await closeWindow(driver);
    setDriver(null);
    program?.kill();
    await share?.unmount();
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Lets the share's held calls go once `stallMs` have passed since `t0` and waits until `program`
// has ended: answers { waited: whether it still ran when they were let go, released: when,
// ended }.
export async function releaseThenEnd(share, program, t0, stallMs) {
  await new Promise((r) => setTimeout(r, Math.max(0, t0 + stallMs - Date.now())));
  const waited = !program.ended;
  const released = Date.now();
  await share.release();
  return { waited, released, ended: await program.exit(30000) };
}

// The lines of the log that tell the program was asked to end (not those of a repeat that the end
// took as the same request).
export const askedToEnd = (log) => log.split("\n").filter((line) => line.startsWith("[app] asked to end ("));
