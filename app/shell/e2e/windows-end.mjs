// End-to-end test of the program's windows as it ends, and of a display that goes away, in the
// real window. The test starts the program itself, so that it sees how the process ends, on a
// virtual screen of its own that the test may kill (an X server that ends: a remote session that
// drops); a driver connects to it.
// - With the open dialog or the folder dialog up while a Save As waits in the create the share
//   holds, SIGTERM takes every window of the program away, the dialog with the main window, while
//   the end still waits; once the create returns, nothing is left and the exit is 143.
// - The X server killed during a Save As whose create the share holds, with the folder dialog up:
//   the program ends as after a hang-up: once the create returns, nothing of the write is left,
//   the log says the display was lost, the exit is 129, and no process of the program's stays.
// - The X server killed with a host's job open: the job is answered "cancelled", the exit is 129.
// - Closing a host's job without Apply while the share holds the close's "cancelled" answer: the
//   close says what it waits for, and Close now takes the window away.
// Each case prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { promisify } from "node:util";
import { jobOpened, makeJob } from "./jobs.mjs";
import { png } from "./png.mjs";
import { crashed, filesMade, running, startWindow, windowSteps } from "./saves.mjs";
import { mountShare } from "./share.mjs";
import {
  closeWindow, Driver, freePort, listeningPort, parseArgs, programEnvironment, sleep, waitFor as until,
} from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const XVFB = process.env.LQ_XVFB ?? "Xvfb";
// Bounds that hold on a loaded machine; what the program takes is printed, and is far less (the
// windows go within a second).
const WINDOWS_GONE_MS = 10000;
const END_LIMIT_MS = 30000;
// How long the share holds the create after the display went.
const HELD_AFTER_MS = 1500;
const TEMPORARY = ".lq-writing.";
const PHOTOS = ["p1.png"];
const LOST = "[app] the display was lost";
const seconds = (ms) => (ms / 1000).toFixed(2);
const howEnded = ({ code, signal }) => (signal ? `by ${signal}` : `with exit code ${code}`);

// Processes the test started, killed however the test process ends.
const started = new Set();
process.once("exit", () => {
  for (const p of started) {
    try {
      p.kill("SIGKILL");
    } catch {
      // gone
    }
  }
});

// A virtual screen of the test's own, which it may kill; answers { display, server }.
async function startScreen() {
  const server = spawn(XVFB, ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  started.add(server);
  let text = "";
  server.stdio[3].on("data", (d) => { text += d; });
  const number = await until(() => server.exitCode ?? server.signalCode ?? /^(\d+)\n/.exec(text)?.[1], Boolean,
    { ms: 30000, what: "Xvfb reporting its display" });
  if (!/^\d+$/.test(String(number))) throw new Error(`Xvfb ended (${number})`);
  server.stdio[3].destroy();
  return { display: `:${number}`, server };
}

// The program's windows on `display` that are on the screen (the main window and its dialogs).
async function windowsShown(display) {
  const xwininfo = (...args) => promisify(execFile)("xwininfo", ["-display", display, ...args])
    .then(({ stdout }) => stdout, () => "");
  let shown = 0;
  const tops = await xwininfo("-root", "-children");
  for (const [, id] of tops.matchAll(/^\s*(0x[0-9a-f]+) .*\("lumaquill" "Lumaquill"\)/gm))
    if ((await xwininfo("-id", id)).includes("Map State: IsViewable")) shown++;
  return shown;
}

// The process's descendants (the page's processes), by number.
function descendants(pid) {
  const found = [];
  const visit = (p) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = [];
      try {
        children = readFileSync(`/proc/${p}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number);
      } catch {
        continue;
      }
      for (const child of children) {
        found.push(child);
        visit(child);
      }
    }
  };
  visit(pid);
  return found;
}

// The program on `display` with the user folders in `home` and `args`, open to a driver; answers
// { program, target } once it listens for the driver. `program.ended` is set once it has ended
// ({ code, signal, at }).
async function startProgram(home, args, display) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const env = { ...programEnvironment(home), DISPLAY: display, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` };
    const proc = spawn(opts.exe, ["--automation", ...args], { env, stdio: "ignore", detached: true });
    started.add(proc);
    const program = { proc, pid: proc.pid, ended: null };
    proc.once("exit", (code, signal) => { program.ended = { code, signal, at: Date.now() }; });
    program.exit = async (ms) => until(() => program.ended, Boolean, { ms, what: "the program ended" });
    const heard = await until(() => program.ended ?? listeningPort(proc.pid), Boolean,
      { ms: 30000, what: "the program listening for its driver" }).catch(() => null);
    if (heard === port) return { program, target: `127.0.0.1:${port}` };
    kill(program);
    if (attempt >= 3) throw new Error(`the program did not start for its driver: ${JSON.stringify(heard)}`);
  }
}

// Kills the program's process group (it and the page's processes), if it still runs.
function kill(program) {
  if (program.ended) return;
  try {
    process.kill(-program.pid, "SIGKILL");
  } catch {
    // gone
  }
}

// Runs `body` on a window the test started on a screen of its own, with its user's folder on a
// share that stalls and that gives up a held call whose caller was killed. The window opens the
// photo, or with `job` a filter job in that folder. body({ share, folder, mountPoint, program,
// screen, log, job, driver }). Everything is taken down afterwards, whatever happened.
async function onOwnScreen(body, { job = false } = {}) {
  const base = mkdtempSync(join(tmpdir(), "lq-e2e-windows-end-"));
  const [home, folder, mountPoint] = ["home", "folder", "share"].map((name) => join(base, name));
  [home, folder, mountPoint].forEach((f) => mkdirSync(f));
  writeFileSync(join(folder, PHOTOS[0]), png(800, 600, (x, y) => [(x * 3 + y) % 256, (x + y * 7) % 256, (x ^ y) % 256]));
  let screen = null;
  let share = null;
  let program = null;
  let driver = null;
  try {
    screen = await startScreen();
    share = await mountShare(folder, mountPoint, { killable: true });
    const opened = job ? makeJob(folder, mountPoint, "filter-1-2") : null;
    const first = opened ? opened.job : join(mountPoint, PHOTOS[0]);
    const begun = await startProgram(home, [first], screen.display);
    program = begun.program;
    if (opened) {
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home, target: begun.target });
      await driver.newSession();
      await driver.waitForPage();
      await jobOpened(driver);
    } else {
      driver = await startWindow(opts, home, first, begun.target);
    }
    const logFile = join(home, "local", "Lumaquill", "lumaquill.log");
    const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
    await body({ share, folder, mountPoint, program, screen, log, job: opened, driver });
  } finally {
    if (driver && program?.ended) driver.session = null;
    await closeWindow(driver);
    if (program) kill(program);
    await share?.unmount();
    screen?.server.kill("SIGKILL");
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Waits until none of the program's windows is on `display`; answers when, in ms since `t0`.
async function windowsGoneSince(display, t0) {
  await until(() => windowsShown(display), (n) => n === 0, { ms: WINDOWS_GONE_MS, what: "every window of the program gone" });
  return Date.now() - t0;
}

// Starts a Save As onto the share whose create the share holds, and waits until it is held.
async function saveAsHeld(driver, share, mountPoint) {
  const { startSave, answerSaveWith } = windowSteps(() => driver);
  await share.stall("create", TEMPORARY);
  await answerSaveWith(join(mountPoint, "saved.jpg"));
  await startSave();
  await share.waiting(1);
}

// Opens the page's open dialog (the folder dialog with `directory`) and waits until it is on the
// screen beside the main window.
async function openDialog(driver, screen, directory) {
  await driver.execute(`window.__LUMAQUILL__.invoke("shell:dialog_open", { directory: arguments[0] })
    .catch(() => null); return null;`, [directory]);
  await until(() => windowsShown(screen.display), (n) => n >= 2, { ms: 30000, what: "the dialog on the screen" });
}

// The answer in the job's folder, or "none".
const jobAnswer = (folder) => {
  const done = join(folder, "done.json");
  return existsSync(done) ? JSON.parse(readFileSync(done, "utf8")).status : "none";
};

describe("the program's windows as it ends", () => {
  for (const directory of [false, true]) {
    const which = directory ? "the folder dialog" : "the open dialog";
    it(`with ${which} up, SIGTERM takes every window away at once, while the end still waits for a write`, async () => {
      await onOwnScreen(async ({ share, folder, mountPoint, program, screen, log, driver }) => {
        await saveAsHeld(driver, share, mountPoint);
        await openDialog(driver, screen, directory);
        const t0 = Date.now();
        process.kill(program.pid, "SIGTERM");
        const goneMs = await windowsGoneSince(screen.display, t0);
        driver.session = null;
        assert.equal(program.ended, null, "the windows went while the end still waited for the write");
        await share.release();
        const ended = await program.exit(END_LIMIT_MS + 10000);
        const left = filesMade(folder, PHOTOS);
        console.log(`# SIGTERM with ${which} up during a held Save As: every window gone in ${seconds(goneMs)} s; `
          + `the program ended ${howEnded(ended)} once the create was let go; left: ${JSON.stringify(left)}`);
        assert.deepEqual([ended.code, ended.signal], [143, null], "the exit tells SIGTERM");
        assert.deepEqual(left, [], "nothing of the write outlives the program");
        assert.ok(log().includes("[app] asked to end (SIGTERM)"), log());
        assert.ok(!log().includes("did not end in time"), `the end did not give up on anything:\n${log()}`);
        assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
      });
    });
  }
});

describe("a display that goes away", () => {
  it("during a Save As whose create the share holds, the folder dialog up: the program ends as after a hang-up, leaving nothing", async () => {
    await onOwnScreen(async ({ share, folder, mountPoint, program, screen, log, driver }) => {
      await saveAsHeld(driver, share, mountPoint);
      await openDialog(driver, screen, true);
      const helpers = descendants(program.pid);
      assert.ok(helpers.length > 0, "the page runs in processes of the program's");
      const t0 = Date.now();
      screen.server.kill("SIGKILL");
      await until(log, (text) => text.includes(LOST), { ms: WINDOWS_GONE_MS, what: "the log says the display was lost" });
      const toldMs = Date.now() - t0;
      assert.equal(program.ended, null, "the program waits for the write rather than leave at once");
      await sleep(HELD_AFTER_MS);
      const released = Date.now();
      await share.release();
      const ended = await program.exit(END_LIMIT_MS + 10000);
      driver.session = null;
      await until(() => helpers.filter(running), (left) => left.length === 0,
        { ms: WINDOWS_GONE_MS, what: "no process of the program's left" });
      const left = filesMade(folder, PHOTOS);
      console.log(`# the X server killed during a held Save As, a dialog up: the log told of it after ${seconds(toldMs)} s; `
        + `the program ended ${howEnded(ended)} ${seconds(ended.at - released)} s after the create was let go; left: ${JSON.stringify(left)}`);
      assert.deepEqual(left, [], "nothing of the write outlives the program");
      assert.deepEqual([ended.code, ended.signal], [129, null], "the exit is a hang-up's");
      assert.ok(!log().includes("did not end in time"), `the end drained:\n${log()}`);
      assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
    });
  });

  it("with a host's job open: the job is answered \"cancelled\" and the exit is a hang-up's", async () => {
    await onOwnScreen(async ({ program, screen, log, job, driver }) => {
      const t0 = Date.now();
      screen.server.kill("SIGKILL");
      const ended = await program.exit(END_LIMIT_MS + 10000);
      driver.session = null;
      console.log(`# the X server killed with a host's job open: the program ended ${howEnded(ended)} `
        + `${seconds(ended.at - t0)} s later; the job's answer: ${jobAnswer(job.folder)}`);
      assert.equal(jobAnswer(job.folder), "cancelled", "the host is told the edit was cancelled");
      assert.deepEqual([ended.code, ended.signal], [129, null], "the exit is a hang-up's");
      assert.ok(log().includes(LOST), log());
      assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
    }, { job: true });
  });
});

describe("a close that waits for its answer to the host", () => {
  it("closing a host's job without Apply while the share holds the answer says so; Close now takes the window away", async () => {
    await onOwnScreen(async ({ share, program, screen, log, job, driver }) => {
      const { requestClose, expectIn } = windowSteps(() => driver);
      await share.stall("rename", "done.json");
      const t0 = Date.now();
      await requestClose();
      await share.waiting(1);
      const title = await expectIn("the close's note", `return document.querySelector(".close-wait .close-wait-title")?.textContent;`, 20000);
      const noteMs = Date.now() - t0;
      assert.equal(title, "Closing once Photoshop is told the edit was cancelled");
      await driver.execute(`document.querySelector(".close-wait .close-now").click(); return null;`);
      const goneMs = await windowsGoneSince(screen.display, t0);
      driver.session = null;
      await share.release();
      const ended = await program.exit(END_LIMIT_MS + 10000);
      console.log(`# a close without Apply, the answer held: the note after ${seconds(noteMs)} s, the window gone `
        + `${seconds(goneMs)} s after the close; the program ended ${howEnded(ended)}; the job's answer: ${jobAnswer(job.folder)}`);
      assert.equal(jobAnswer(job.folder), "cancelled", "the host is told the edit was cancelled");
      assert.deepEqual(crashed(log()), [], `no crash:\n${log()}`);
    }, { job: true });
  });
});
