// End-to-end test of the end's bound when a file call never returns, in the real window and in
// `lqcore invoke`: a share holds a write's data for good (a Save As, a batch photo, the host's
// answer), the program's own folders (its log, its settings: XDG_STATE_HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME) sit on a share that stops answering, or its models folder (LQ_AI_DIR) does.
// A stop signal then takes the window away soon, and the program's main thread leaves by the
// end's limit without waiting on anything that the held call holds (a stream's lock, the AI
// engine's). Where the share gives up a held call once its caller is killed, as NFS does, the
// process is then gone, its exit telling the signal; where it holds the call for good, as a plain
// FUSE share does, the thread inside it keeps the process, but the main thread has gone.
// Each case prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { makeJob } from "./jobs.mjs";
import { png } from "./png.mjs";
import {
  askedToEnd, EXIT_CODES, howEnded, mainThreadState, median, PHOTOS, Program, seconds, withWindow,
} from "./program.mjs";
import { crashed, windowShown, windowSteps } from "./saves.mjs";
import { mountShare } from "./share.mjs";
import { parseArgs, programEnvironment, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const LQCORE = opts.lqcore;
const AI_RUNTIME = process.env.LQ_TEST_AI_RUNTIME;
const AI_MODELS = process.env.LQ_TEST_AI_MODELS;
// The end's limit (kEndLimit), and bounds that hold on a loaded machine: the window gone after the
// signal (a few tenths of a second when idle), the main thread gone past the limit.
const END_LIMIT_MS = 30000;
const WINDOW_GONE_MS = 10000;
const MAIN_GONE_MS = END_LIMIT_MS + 15000;
const TEMPORARY = ".lq-writing.";

let driver = null;
const { startSave, answerSaveWith, startBatch } = windowSteps(() => driver);
const windowTimes = [];
const mainTimes = [];

// Waits until the window has gone; answers when, in ms since `t0`.
async function windowGoneSince(t0) {
  await until(windowShown, (shown) => !shown, { ms: 60000, what: "the window gone after the stop signal" });
  if (driver) driver.session = null;
  return Date.now() - t0;
}

// Waits until the main thread of `pid` has left (the process gone, or only other threads left);
// answers when, in ms since `t0`, or null when it had not by MAIN_GONE_MS.
async function mainGoneSince(pid, t0) {
  const state = await until(() => mainThreadState(pid), (s) => s === "" || s === "Z" || Date.now() - t0 > MAIN_GONE_MS,
    { ms: MAIN_GONE_MS + 5000, what: "the main thread gone" });
  return state === "" || state === "Z" ? Date.now() - t0 : null;
}

// The program's user folders on the share at `mountPoint`, in a folder that the share can hang
// ("own-hangs"), with no LOCALAPPDATA or APPDATA: as a Linux user's home on a network share.
function ownFoldersOnShare(base, mountPoint) {
  const own = join(mountPoint, "own-hangs");
  mkdirSync(own);
  const env = programEnvironment(own);
  delete env.LOCALAPPDATA;
  delete env.APPDATA;
  return { ...env, HOME: own };
}

// The models folder on the share, named so that the share can hang it, holding the AI runtime
// and a denoise model (copies: a link out of the share would be read past it).
function modelsOnShare(source, mountPoint) {
  const models = join(source, "models-hangs");
  mkdirSync(models);
  copyFileSync(AI_RUNTIME, join(models, "libonnxruntime.so.1"));
  copyFileSync(join(AI_MODELS, "restore_add.onnx"), join(models, "ai_denoise.onnx"));
  symlinkSync("ai_denoise.onnx", join(models, "ai_denoise_smooth.onnx"));
  return join(mountPoint, "models-hangs");
}

// After a stop signal at `t0` with a call held for good: the window goes soon, the main thread by
// the bound, and with a killable share the process then ends, its exit telling SIGTERM.
async function expectBoundHeld(name, { program, log, share, t0, windowMs, killable }) {
  const mainMs = await mainGoneSince(program.pid, t0);
  const ended = killable ? await program.exit(10000, "the process gone once the main thread left").catch(() => null) : null;
  const stillHeld = share.stillWaiting().length;
  if (windowMs !== null) windowTimes.push(windowMs);
  if (mainMs !== null) mainTimes.push(mainMs);
  console.log(`# ${name}: window gone in ${windowMs === null ? "-" : seconds(windowMs)} s; the main thread gone `
    + `${mainMs === null ? `not by ${seconds(MAIN_GONE_MS)} s` : `${seconds(mainMs)} s`} after the signal; `
    + `${ended ? `the process ended ${howEnded(ended)}` : "the process still held by the share"}; calls still held: ${stillHeld}`);
  assert.ok(mainMs !== null, `the main thread left by the bound (state ${mainThreadState(program.pid)})`);
  if (killable) {
    assert.ok(ended, "the process ended once its held call was given up");
    assert.deepEqual([ended.code, ended.signal], [EXIT_CODES.SIGTERM, null], "the exit tells SIGTERM");
  }
  assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
  if (windowMs !== null) assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after the signal: ${windowMs} ms`);
}

describe("the window's end while a file call never returns", () => {
  const cases = [
    {
      name: "a Save As whose data the share holds for good (a share that gives up a killed caller's call)",
      killable: true,
      hold: async ({ share, where }) => {
        await share.stall("write", TEMPORARY);
        await answerSaveWith(join(where, "saved.jpg"));
        await startSave();
      },
    },
    {
      name: "a batch photo whose data the share holds for good (a plain FUSE share)",
      killable: false,
      hold: async ({ share, where }) => {
        await share.stall("write", TEMPORARY);
        await startBatch(PHOTOS.map((p) => join(where, p)), "JPEG");
      },
    },
    {
      name: "the host's answer whose data the share holds for good",
      killable: true,
      job: true,
      hold: async ({ share }) => share.stall("write", "done"),
      heldAfterSignal: true,
    },
    {
      name: "the program's own folders on a share that stops answering",
      killable: true,
      ownFolders: true,
      hold: async ({ share }) => share.hang("own-hangs"),
      heldAfterSignal: true,
    },
  ];
  for (const { name, killable, job, hold, heldAfterSignal, ownFolders } of cases) {
    it(`${name}: the window goes soon, the main thread by the end's limit`, async () => {
      await withWindow(opts, (d) => { driver = d; }, async ({ share, where, program, log, ...rest }) => {
        await hold({ share, where, ...rest });
        if (!heldAfterSignal) await share.waiting(1);
        assert.ok(await windowShown(), "the window is on the screen");
        const t0 = Date.now();
        program.signal("SIGTERM");
        const windowMs = await windowGoneSince(t0).catch(() => null);
        if (heldAfterSignal && !ownFolders) await share.waiting(1, 20000);
        await expectBoundHeld(name, { program, log, share, t0, windowMs, killable });
        if (!ownFolders) assert.deepEqual(askedToEnd(log()), ["[app] asked to end (SIGTERM)"], "the log says the program was asked to end");
        assert.ok(windowMs !== null, "the window went after the signal");
      }, {
        share: true, killable, job,
        // The log read from the share's source: through the share it hangs.
        ...(ownFolders ? { home: ownFoldersOnShare, logFile: (folder) => join(folder, "own-hangs", "state", "Lumaquill", "lumaquill.log") } : {}),
      });
    });
  }

  it("(the window's cases, measured)", () => {
    console.log(`# window gone after the signal: median ${seconds(median(windowTimes))} s over ${windowTimes.length} cases; `
      + `main thread gone: median ${seconds(median(mainTimes))} s over ${mainTimes.length}`);
  });
});

describe("lqcore invoke's end while a file call never returns", () => {
  // Runs `lqcore invoke` with its input open, on a share of its own (killable); `env(source,
  // mountPoint)` adds to its environment. body({ share, program, mountPoint, source, send(command,
  // args), replies() }).
  async function withInvoke(body, env = () => ({})) {
    const base = mkdtempSync(join(tmpdir(), "lq-e2e-held-"));
    const [source, mountPoint, photo] = ["folder", "share", "p1.png"].map((n) => join(base, n));
    [source, mountPoint].forEach((f) => mkdirSync(f));
    writeFileSync(photo, png(1600, 1200, (x, y) => [x % 256, y % 256, (x ^ y) % 256]));
    let share = null;
    let program = null;
    try {
      share = await mountShare(source, mountPoint, { killable: true });
      program = new Program(LQCORE, ["invoke"], {
        ...programEnvironment(base), APPDATA: join(base, "appdata"), LOCALAPPDATA: join(base, "appdata"), ...env(source, mountPoint),
      }, { capture: true, input: true });
      const send = (command, args) => program.proc.stdin.write(`${JSON.stringify({ command, args })}\n`);
      const replies = () => program.output.split("\n").filter((l) => l.startsWith('{"reply"') || l.startsWith('{"error"'));
      await body({ share, program, mountPoint, source, photo, send, replies });
    } finally {
      program?.kill();
      await share?.unmount();
      rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  }
  const repliesCome = (replies, n, what) => until(replies, (r) => r.length >= n, { ms: 60000, what });

  const cases = [
    {
      name: "a batch photo whose data the share holds for good",
      hold: async ({ share, mountPoint, photo, send, replies }) => {
        send("batch_open", { path: photo });
        await repliesCome(replies, 1, "the batch photo opened");
        await share.stall("write", TEMPORARY);
        send("batch_save", { output: join(mountPoint, "p1-lq.png"), steps: [] });
        await share.waiting(1);
      },
    },
    {
      name: "the host's answer whose data the share holds for good",
      hold: async ({ share, mountPoint, source, send, replies }) => {
        const job = makeJob(source, mountPoint, "filter-1-2");
        send("open_image", { path: job.job });
        await repliesCome(replies, 1, "the job opened");
        await share.stall("write", "done");
      },
      heldAfterSignal: true,
    },
    {
      name: "a models folder that stops answering while the AI engine loads",
      skip: !AI_RUNTIME || !AI_MODELS ? "no AI test files named by the build" : false,
      env: (source, mountPoint) => ({ LQ_AI_DIR: modelsOnShare(source, mountPoint) }),
      hold: async ({ share, photo, send, replies }) => {
        send("gpu_set_mode", { mode: "off" });
        send("open_image", { path: photo });
        await repliesCome(replies, 2, "the photo opened");
        await share.hang("models-hangs");
        send("ai_restore", { kind: "denoise", strength: 1, onProgress: "__CHANNEL__:7" });
        await share.waiting(1);
      },
    },
  ];
  for (const { name, hold, heldAfterSignal, skip, env } of cases) {
    it(`${name}: the main thread leaves by the end's limit, and the exit tells SIGTERM`, { skip }, async () => {
      await withInvoke(async (run) => {
        await hold(run);
        const { share, program } = run;
        const t0 = Date.now();
        program.signal("SIGTERM");
        if (heldAfterSignal) await share.waiting(1, 20000);
        await expectBoundHeld(`lqcore invoke, ${name}`, { program, log: () => program.output, share, t0, windowMs: null, killable: true });
      }, env);
    });
  }
});
