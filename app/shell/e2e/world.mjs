// End-to-end test of the program's end as the desktop sends it, in the real window: the stop
// signals come from where they come from on a user's machine, in the pairs the system sends.
// - A terminal window that closes: bash on a terminal of its own runs the program as a user types
//   it; the terminal's master side closes. bash passes its hang-up on to its job, and the kernel
//   sends its own: two SIGHUPs, one request.
// - `make run`: a Makefile of the test's own starts the program as `make run` does, and its
//   process group gets SIGTERM; make passes its SIGTERM on to the program as well.
// - A logout: the session's processes get SIGTERM and SIGHUP together.
// Each ends in order while a write waits (a Save As whose create a share holds, or one under way
// on a local folder) or while a host's job, given at the start, is open: nothing is left in the
// folder, the job is answered "cancelled", the log says that the program was asked to end, once,
// and where the exit status can be seen it tells the signal that began the end. A second Ctrl+C
// in the terminal, a person's "quit now", still ends the program at once.
// Each case prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { existsSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import {
  askedToEnd, EXIT_CODES, howEnded, PHOTOS, Program, releaseThenEnd, seconds, ShellTerminal, withWindow,
} from "./program.mjs";
import { crashed, filesMade, running, wholeJpeg, windowShown, windowSteps } from "./saves.mjs";
import { parseArgs, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
// How long the share holds a create before the test lets it go.
const STALL_MS = 3000;
// Bounds that hold on a loaded machine: the window gone after the end began (measured in tenths
// of a second on an idle one), and the program gone once nothing holds it any more.
const WINDOW_GONE_MS = 10000;
const PROCESS_GONE_MS = 15000;
const TEMPORARY = ".lq-writing.";
const MAKE = "/usr/bin/make";

let driver = null;
const { startSave, answerSaveWith } = windowSteps(() => driver);

// The program run the way each end comes to it, and that end. `launch(exe, env, args, base)`
// answers the program's handle (as a Program's); `end(handle)` ends it as the world does;
// `signal` is the signal (or those) that may begin the program's end. Where the program's exit can
// be seen (not when bash or make reaped it), it must tell the signal that began the end.
const WORLDS = {
  "a terminal window that closes": {
    launch: async (exe, env, args) => new ShellProgram(await ShellTerminal.open(env), exe, args),
    end: async (program) => program.shell.close(),
    signal: "SIGHUP",
  },
  "SIGTERM to `make run`'s group": {
    launch: async (exe, env, args, base) => {
      const makefile = join(base, "Makefile");
      // As `make run` does: a recipe that runs the program, with make's own job in the foreground.
      writeFileSync(makefile, 'run:\n\t"$(LQ_EXE)" $(LQ_ARGS)\n');
      assert.ok(args.every((a) => /^[\w./-]+$/.test(a)), `arguments a recipe takes as they are: ${args}`);
      const shell = await ShellTerminal.open(env);
      await shell.run([MAKE, "-f", makefile, `LQ_EXE=${exe}`, `LQ_ARGS=${args.join(" ")}`, "run"]);
      return new ShellProgram(shell, exe, null);
    },
    end: async (program) => {
      const make = program.shell.child(MAKE);
      assert.ok(make > 0, "make runs");
      process.kill(-make, "SIGTERM");
    },
    signal: "SIGTERM",
  },
  "a logout (SIGTERM and SIGHUP together)": {
    launch: async (exe, env, args) => new Program(exe, args, env),
    end: async (program) => {
      // To every process of the program's group, as a session's scope is stopped.
      process.kill(-program.pid, "SIGTERM");
      process.kill(-program.pid, "SIGHUP");
    },
    // Both may be pending when the first handler runs: the system hands the lower number first.
    signal: ["SIGHUP", "SIGTERM"],
  },
};

// The program that bash, on its terminal, runs as typed (`args` given), or that something typed
// there starts (a make): its process is found below bash; it is reaped by the terminal's script
// once bash has gone, by bash before.
class ShellProgram {
  constructor(shell, exe, args) {
    Object.assign(this, { shell, exe: realpathSync(exe), found: 0, end: null, stopped: null, failure: null });
    if (args) shell.run([exe, ...args]).catch((e) => { this.failure = e.message; });
  }

  get pid() {
    this.found ||= this.shell.child(this.exe);
    return this.found;
  }

  // Once it has ended: { code, signal, at }, with an undefined code and signal where bash reaped it
  // (its exit is then not seen here).
  get ended() {
    const pid = this.found;
    if (!pid || this.end) return this.end ?? null;
    const reaped = this.shell.endOf(pid);
    if (reaped) return (this.end = reaped);
    if (running(pid)) return null;
    // An orphan of bash's is this terminal's script's to reap, in a moment.
    this.stopped ??= Date.now();
    if (this.shell.endOf(this.shell.pid) && Date.now() - this.stopped < 3000) return null;
    return (this.end = { code: undefined, signal: undefined, at: this.stopped });
  }

  async exit(ms, what = "the program ended") {
    await until(() => this.ended ?? this.failure, Boolean, { ms, what });
    if (this.failure) throw new Error(this.failure);
    return this.ended;
  }

  kill() {
    this.shell.kill();
  }
}

// Runs `body` on a window that `world` started (withWindow's `options`).
const inWorld = (world, body, options = {}) => withWindow(opts, (d) => { driver = d; }, body,
  { ...options, launch: (env, args) => world.launch(opts.exe, env, args, dirname(dirname(env.LOCALAPPDATA))) });

// Waits until the window has gone; answers when, in ms since `t0`.
async function windowGoneSince(t0) {
  await until(windowShown, (shown) => !shown, { ms: 60000, what: "the window gone once the end began" });
  if (driver) driver.session = null;
  return Date.now() - t0;
}

// What the log, the exit and the program's end must show after `world` ended it.
function expectOrderedEnd(world, { ended, log }) {
  const signals = [world.signal].flat();
  const asked = askedToEnd(log());
  assert.equal(asked.length, 1, `the program was asked to end once, however many signals came:\n${log()}`);
  assert.ok(signals.some((s) => asked[0] === `[app] asked to end (${s})`), `the end was ${signals.join(" or ")}'s: ${asked[0]}`);
  assert.deepEqual(crashed(log()), [], `the program ended in order:\n${log()}`);
  assert.notEqual(ended.signal ?? null, "SIGHUP", "not ended at once by a repeated hang-up");
  // Seen unless bash or make reaped the program.
  if (ended.code !== undefined) {
    const named = /\((\w+)\)$/.exec(asked[0])[1];
    assert.deepEqual([ended.code, ended.signal], [EXIT_CODES[named], null], `the exit tells ${named}, which began the end`);
  }
}

describe("the program's end as the desktop sends it", () => {
  for (const [name, world] of Object.entries(WORLDS)) {
    it(`${name}, during a Save As whose create a share holds: the window goes; once the create returns, nothing is left`, async () => {
      await inWorld(world, async ({ share, folder, where, program, log }) => {
        await share.stall("create", TEMPORARY);
        await answerSaveWith(join(where, "saved.jpg"));
        await startSave();
        const [held] = await share.waiting(1);
        assert.equal(held.op, "create");
        const t0 = Date.now();
        await world.end(program);
        const windowMs = await windowGoneSince(t0);
        const { waited: stillOn, released, ended } = await releaseThenEnd(share, program, t0, STALL_MS);
        const left = filesMade(folder, PHOTOS);
        console.log(`# ${name}, a Save As held: window gone in ${seconds(windowMs)} s; the program ended `
          + `${ended.code === undefined ? "(its exit not seen)" : howEnded(ended)} ${seconds(ended.at - released)} s after the create `
          + `(held ${seconds(released - t0)} s) was let go; left: ${JSON.stringify(left)}`);
        assert.ok(stillOn, "the program waited for the held create: a repeated signal did not end it at once");
        assert.deepEqual(left, [], `nothing of the write outlives the program (the held create: ${held.paths[0]})`);
        expectOrderedEnd(world, { ended, log });
        assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the end began: ${windowMs} ms`);
        assert.ok(ended.at - released <= PROCESS_GONE_MS, `the program ended soon after the create returned`);
      }, { share: true });
    });

    it(`${name}, with a host's job given at the start: the job is answered "cancelled"`, async () => {
      await inWorld(world, async ({ program, log, job }) => {
        const t0 = Date.now();
        await world.end(program);
        const windowMs = await windowGoneSince(t0);
        const ended = await program.exit(60000);
        const answer = existsSync(join(job.folder, "done.json")) ? readFileSync(join(job.folder, "done.json"), "utf8") : "none";
        const left = filesMade(job.folder, ["input.tif", "edit.lqjob", "done.json", "done.claim"]);
        console.log(`# ${name}, a host's job open: window gone in ${seconds(windowMs)} s; the program ended `
          + `${ended.code === undefined ? "(its exit not seen)" : howEnded(ended)} ${seconds(ended.at - t0)} s after; `
          + `the answer: ${answer}; left: ${JSON.stringify(left)}`);
        assert.equal(answer, '{"status":"cancelled"}', "the job is answered cancelled");
        assert.deepEqual(left, [], "nothing else is left in the job's folder");
        expectOrderedEnd(world, { ended, log });
        assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the end began: ${windowMs} ms`);
      }, { job: true });
    });
  }

  it("a terminal window that closes during a Save As on a local folder: no temporary is left, and a photo left is whole", async () => {
    const world = WORLDS["a terminal window that closes"];
    await inWorld(world, async ({ folder, where, program, log }) => {
      await answerSaveWith(join(where, "saved.jpg"));
      await startSave();
      const t0 = Date.now();
      await world.end(program);
      const windowMs = await windowGoneSince(t0);
      const ended = await program.exit(60000);
      const left = filesMade(folder, PHOTOS);
      console.log(`# a terminal window that closes, a Save As on a local folder: window gone in ${seconds(windowMs)} s; `
        + `the program ended ${howEnded(ended)} ${seconds(ended.at - t0)} s after; left: ${JSON.stringify(left)}`);
      assert.ok(left.length === 0 || (left.length === 1 && left[0] === "saved.jpg" && wholeJpeg(join(folder, "saved.jpg"))),
        `no temporary and no broken photo: ${JSON.stringify(left)}`);
      expectOrderedEnd(world, { ended, log });
    }, { large: true });
  });

  it("Ctrl+C in the terminal during a held Save As: the terminal is told why the end waits; a second Ctrl+C ends the program at once", async () => {
    const world = WORLDS["a terminal window that closes"];
    await inWorld(world, async ({ share, where, program, log }) => {
      await share.stall("create", TEMPORARY);
      await answerSaveWith(join(where, "saved.jpg"));
      await startSave();
      await share.waiting(1);
      const t1 = Date.now();
      await program.shell.interrupt();
      await until(() => askedToEnd(log()), (lines) => lines.length > 0, { ms: 30000, what: "the end begun by Ctrl+C" });
      // The end that waits says so on the terminal, on a line of its own after the "^C" shown.
      const said = () => program.shell.lines.filter((l) => l.text.includes("Lumaquill is ending"));
      const [line] = await until(said, (lines) => lines.length > 0, { ms: 30000, what: "the terminal told why the end waits" });
      console.log(`# Ctrl+C during a held Save As: ${seconds(line.at - t1)} s later the terminal read ${JSON.stringify(line.text)}`);
      assert.ok(line.text.startsWith("Lumaquill is ending"), `the line starts on a line of its own: ${JSON.stringify(line.text)}`);
      assert.match(line.text, /saved\.jpg/, "it names the save it waits for");
      const t0 = Date.now();
      await program.shell.interrupt();
      const ended = await program.exit(PROCESS_GONE_MS + STALL_MS, "the program ended at once").catch((error) => error);
      const answered = share.passed().length;
      await share.release();
      if (ended instanceof Error) throw ended;
      console.log(`# a second Ctrl+C: the program ended ${seconds(ended.at - t0)} s after it, the held create `
        + `${answered ? "carried out first" : "given up"}`);
      assert.equal(answered, 0, "the program ended without waiting for the share");
      assert.deepEqual(askedToEnd(log()), ["[app] asked to end (SIGINT)"], "the end was Ctrl+C's");
    }, { share: true, killable: true });
  });
});
