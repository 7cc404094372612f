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
// - a repeat the system sends (SIGTERM twice, SIGINT then SIGTERM, SIGTERM then SIGHUP) is the
//   same request and ends in order; a second SIGINT, a person's "quit now", ends the process at
//   once, whatever the share holds;
// - with nothing under way, each stop signal ends the program promptly, its exit telling which;
// - started from a terminal, the end that waits says so there, once, a second after the signal.
// Each case prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { png } from "./png.mjs";
import {
  askedToEnd, EXIT_CODES, howEnded, PHOTOS, Program, releaseThenEnd, seconds, withWindow,
} from "./program.mjs";
import { crashed, filesMade, windowShown, windowSteps } from "./saves.mjs";
import { parseArgs, programEnvironment, sleep, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
// How long the share holds a create before the test lets it go. Bounds that hold on a loaded
// machine (load 50 stretched a window's going, a few tenths of a second when idle, to 4.3 s):
// the window gone after a stop signal; the process ended once the held create returned, or after
// a second Ctrl+C, or after a signal with nothing under way. What a user sees is measured and
// printed; the order of events is what the cases judge.
const STALL_MS = 3000;
const WINDOW_GONE_MS = 10000;
const PROCESS_GONE_MS = 15000;
const AT_ONCE_MS = 10000;
// The end's limit (kEndLimit) and the bounds the test holds the process's end to, from the signal.
const END_LIMIT_MS = 30000;
const LIMIT_BOUNDS_MS = [END_LIMIT_MS - 1000, END_LIMIT_MS + 5000];
// The end that waits tells the terminal after a second; the test waits for the line this long.
const TOLD_WITHIN_MS = 15000;
const TEMPORARY = ".lq-writing.";

let driver = null;
const { startSave, answerSaveWith } = windowSteps(() => driver);

// Runs `body` on a window the test started itself with its user's folder on a share that stalls,
// holding PHOTOS; the window opens the first photo, or with `job` a filter job in that folder.
// body({ share, folder, mountPoint, program, log, job }) (withWindow). With `terminal`, the program
// runs as from a terminal; with `killable`, the share gives up a held call whose caller was killed.
const onStallingShare = (body, { job = false, terminal = false, killable = false } = {}) => withWindow(opts, (d) => { driver = d; }, body,
  { share: true, job, killable, launch: (env, args) => new Program(opts.exe, args, env, { terminal }) });

// Waits until the window has gone; answers when, in ms since `t0`.
async function windowGoneSince(t0, ms = 30000) {
  await until(windowShown, (shown) => !shown, { ms, what: "the window gone after the stop signal" });
  driver.session = null;
  return Date.now() - t0;
}

// The files under `folder` other than the photos put there, by their paths inside it.
const made = (folder) => filesMade(folder, PHOTOS);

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
      assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the signal: ${windowMs} ms`);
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
      assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the signal: ${windowMs} ms`);
      assert.ok(endMs >= LIMIT_BOUNDS_MS[0] && endMs <= LIMIT_BOUNDS_MS[1], `the program ended at the end's limit: ${endMs} ms`);
      assert.equal(answered, 0, "the program ended while the share still held its answer");
      assert.ok(log().includes("[app] work under way did not end in time; the program ends without it"), `the end said it gave up:\n${log()}`);
      assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
      assert.deepEqual([ended.code, ended.signal], [EXIT_CODES.SIGTERM, null], "the exit tells SIGTERM");
    }, { job: true, killable: true });
  });

  // A repeat that the system sends (a hang-up passed on, `make` passing SIGTERM on, a logout's
  // SIGTERM and SIGHUP) is the same request: the end still waits for the held create, leaves
  // nothing, and the exit tells the signal that began it. Signals sent 10 ms apart may reach the
  // process as one, or both pending at once (the lower number is then handed first): the outcome
  // judged is the same either way.
  for (const [first, second] of [["SIGTERM", "SIGTERM"], ["SIGINT", "SIGTERM"], ["SIGTERM", "SIGHUP"]]) {
    it(`${first}, then ${second} 10 ms later, during a Save As: one request, an ordered end`, async () => {
      await onStallingShare(async ({ share, folder, mountPoint, program, log }) => {
        await saveAsHeld(share, mountPoint);
        const t0 = Date.now();
        program.signal(first);
        await sleep(10);
        program.signal(second);
        const windowMs = await windowGoneSince(t0);
        const { waited, released, ended } = await releaseThenEnd(share, program, t0, STALL_MS);
        const asked = askedToEnd(log());
        console.log(`# ${first} then ${second} 10 ms later: window gone in ${seconds(windowMs)} s; the program ended `
          + `${howEnded(ended)} ${seconds(ended.at - released)} s after the create was let go; log: ${JSON.stringify(asked)}; `
          + `left: ${JSON.stringify(made(folder))}`);
        assert.ok(waited, `the repeat did not end the process at once: it ended ${howEnded(ended)}`);
        assert.deepEqual(made(folder), [], "nothing of the write outlives the program");
        assert.equal(asked.length, 1, `asked to end once:\n${log()}`);
        const named = /\((\w+)\)$/.exec(asked[0])[1];
        assert.ok([first, second].includes(named), `the end was one of the two signals': ${asked[0]}`);
        assert.deepEqual([ended.code, ended.signal], [EXIT_CODES[named], null], `the exit tells ${named}, which began the end`);
        assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
        assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the signal: ${windowMs} ms`);
        assert.ok(ended.at - released <= PROCESS_GONE_MS, "the program ended soon after the create returned");
      });
    });
  }

  // A person's repeat quits at once: a second Ctrl+C, sent once the end has begun (so that the
  // two are certainly two).
  it("SIGINT, then SIGINT once the end has begun, during a Save As: the second ends the process at once", async () => {
    await onStallingShare(async ({ share, folder, mountPoint, program, log }) => {
      await saveAsHeld(share, mountPoint);
      program.signal("SIGINT");
      await until(() => askedToEnd(log()), (lines) => lines.length > 0, { ms: 30000, what: "the end begun by SIGINT" });
      const t0 = Date.now();
      program.signal("SIGINT");
      const ended = await program.exit(30000).catch((error) => error);
      const answered = share.passed().length;
      await share.release();
      if (ended instanceof Error) throw ended;
      const endMs = ended.at - t0;
      // What the write made may stay: the second Ctrl+C said not to wait for it.
      await sleep(500);
      console.log(`# SIGINT then SIGINT: the program ended ${howEnded(ended)} ${seconds(endMs)} s after the second, `
        + `the held create ${answered ? "carried out" : "given up"}; left once let go: ${JSON.stringify(made(folder))}`);
      assert.equal(answered, 0, "the process ended without waiting for the share");
      assert.ok(ended.signal === "SIGINT" || ended.code === EXIT_CODES.SIGINT, `the process ended as SIGINT ends it: ${howEnded(ended)}`);
      assert.ok(endMs <= AT_ONCE_MS, `the second SIGINT ended the process at once: ${endMs} ms`);
    }, { killable: true });
  });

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
      assert.match(line.text, /saved\.jpg/, "it names the save it waits for");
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
      const program = new Program(opts.exe, [photo], programEnvironment(base));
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
