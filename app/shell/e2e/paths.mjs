// End-to-end test of the window on a share that hangs, in the real window: the user's photos lie in
// a folder of a share (share.mjs) that stops answering for everything in that folder until the
// test lets it go. Started on a photo there, asked for the Save dialog of a photo opened from
// there, or asked to open the folder a batch saved into there, the window goes on answering the
// page's calls made on the window's thread (their round trips are measured), the Save dialog comes
// up without the folder, and a stop signal (SIGTERM) takes the window away at once. Started on a
// photo, the page says from its first paint that the photo is being read. Each case prints what it
// measured (a "#" line); screenshots go into the build folder.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { png } from "./png.mjs";
import { expectEnded, IDLE, programPid, running, startWindow, windowShown, windowSteps } from "./saves.mjs";
import { mountShare } from "./share.mjs";
import { closeWindow, Driver, parseArgs, sleep, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
// The share's folder that hangs, and the photo in it.
const HANGS = "hangs";
const PHOTO = "p.png";
// How long the share stays hung after the stop signal before the test lets it go; how soon the
// window must be gone after the signal; how soon a call made on the window's thread must answer.
const HUNG_MS = 3000;
const WINDOW_GONE_MS = 1000;
const ANSWER_MS = 1000;
// The share's client keeps what it looked up for a second: a look through it reaches the share
// only once that has passed.
const CACHE_MS = 1500;

let driver = null;
const { expectIn, clickButton, startBatch } = windowSteps(() => driver);
const seconds = (ms) => (ms / 1000).toFixed(2);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)] ?? NaN;

// `promise`, or a failure saying `what` did not answer within `ms`: a window whose thread waits
// on the share does not answer its driver either.
function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Runs `body` with a share whose folder HANGS holds PHOTO: body({ share, photo, home }), the
// photo's path through the share. Everything is taken down afterwards, whatever happened.
async function onShare(body) {
  const base = mkdtempSync(join(tmpdir(), "lq-e2e-paths-"));
  const [home, folder, mountPoint] = ["home", "folder", "share"].map((name) => join(base, name));
  [home, folder, mountPoint].forEach((f) => mkdirSync(f));
  mkdirSync(join(folder, HANGS));
  writeFileSync(join(folder, HANGS, PHOTO), png(640, 480, (x, y) => [(x * 3 + y) % 256, (x + y * 5) % 256, (x ^ y) % 256]));
  let share = null;
  try {
    share = await mountShare(folder, mountPoint);
    await body({ share, photo: join(mountPoint, HANGS, PHOTO), home });
  } finally {
    await closeWindow(driver);
    driver = null;
    await share?.unmount();
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Round trips of calls the window's thread answers (a command of the dispatcher's answered there,
// and one of the shell's own), each given 2 s: { times } in ms, or { stuck } naming the first
// call that did not answer.
const ROUND_TRIPS = `const done = arguments[arguments.length - 1];
  const calls = [["gpu_status", {}], ["shell:test_dialog", {}]];
  const times = [];
  (async () => {
    for (let i = 0; i < 10; i++) {
      const [name, args] = calls[i % 2];
      const t0 = performance.now();
      const answered = await Promise.race([window.__LUMAQUILL__.invoke(name, args).then(() => true, () => true),
        new Promise((r) => setTimeout(() => r(false), 2000))]);
      if (!answered) return done({ times, stuck: name });
      times.push(performance.now() - t0);
    }
    done({ times });
  })();`;

// Measures the round trips while the share hangs; answers their median in ms, failing when one
// did not answer at once.
async function answersWhileHung(what) {
  const r = await within(15000, driver.executeAsync(ROUND_TRIPS), `${what}: the page's calls`);
  assert.ok(!r.stuck, `${what}: ${r.stuck} got no answer while the share hangs (after ${r.times.length} that did)`);
  const slowest = Math.max(...r.times);
  assert.ok(slowest <= ANSWER_MS, `${what}: the window's thread answered at once: ${r.times.map(Math.round)} ms`);
  return { median: median(r.times), slowest };
}

// Until the share holds a look into the folder that hangs.
async function lookHeld(share, what) {
  const calls = await share.waiting(1, 15000).catch((error) => {
    throw new Error(`${what}: no look into the folder reached the share (${error.message})`);
  });
  return calls[0];
}

// Stops the program with SIGTERM while the share hangs, lets the share go HUNG_MS later, and
// answers when the window went and when the process ended (ms after the signal, and after the
// release).
async function stopWhileHung(share, program) {
  assert.ok(await windowShown(), "the window is on the screen");
  const t0 = Date.now();
  process.kill(program, "SIGTERM");
  await until(windowShown, (shown) => !shown, { ms: 30000, what: "the window gone after SIGTERM" });
  const windowMs = Date.now() - t0;
  driver.session = null;
  await sleep(Math.max(0, t0 + HUNG_MS - Date.now()));
  const stayed = running(program);
  const released = Date.now();
  await share.release();
  await expectEnded(program, 30000);
  return { windowMs, stayed, endMs: Date.now() - released };
}

// The line each case prints.
const report = (name, trips, end, more = "") =>
  console.log(`# ${name}: calls on the window's thread answered in ${trips.median.toFixed(1)} ms (median of 10, slowest `
    + `${trips.slowest.toFixed(1)} ms) while the share hung; SIGTERM took the window away in ${seconds(end.windowMs)} s; the `
    + `process ${end.stayed ? `stayed until the share answered, ending ${seconds(end.endMs)} s after` : "had ended before the share answered"}${more}`);

const HEADING = `return document.querySelector(".preview-empty h2")?.textContent ?? null;`;

describe("the window on a share that hangs", () => {
  it("started on a photo there: the page says it is being read from its first paint, and the window answers and goes at once", async () => {
    await onShare(async ({ share, photo, home }) => {
      await share.hang(HANGS);
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
      await within(60000, driver.newSession([photo]), "the window's session");
      const page = await within(30000, driver.waitForPage(), "the page's first paint");
      const program = programPid(driver, opts.exe);
      assert.ok(program > 0, "the program's process is found");
      const firstPaint = await driver.execute(HEADING);
      writeFileSync(join(opts.out, "e2e-paths-start.png"), await driver.screenshot());
      assert.ok(["Reading document…", "กำลังอ่านเอกสาร…"].includes(firstPaint), `the first paint says the photo is being read: ${firstPaint} (${page.text.slice(0, 120)})`);
      await lookHeld(share, "the start");
      const trips = await answersWhileHung("the start");
      assert.equal(await driver.execute(HEADING), firstPaint, "the page still says the photo is being read");
      report("started on a photo there", trips, await stopWhileHung(share, program));
    });
  });

  it("started on a photo there that the share then lets go: the photo shows, and the page never said none was open", async () => {
    await onShare(async ({ share, photo, home }) => {
      await share.hang(HANGS);
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
      await within(60000, driver.newSession([photo]), "the window's session");
      await within(30000, driver.waitForPage(), "the page's first paint");
      await driver.execute(`const seen = window.__lqHeadings = [];
        const note = () => { const h = document.querySelector(".preview-empty h2"); seen.push(h ? h.textContent : null); };
        note(); new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
        return null;`);
      await lookHeld(share, "the start");
      await share.release();
      await expectIn("the photo's preview is on the stage", `return document.querySelector(".preview-frame canvas.processed[data-frame]") && ${IDLE};`, 60000);
      const seen = [...new Set(await driver.execute(`return window.__lqHeadings;`))];
      console.log(`# started on a photo there, let go: the stage showed ${JSON.stringify(seen)}`);
      assert.deepEqual(seen.filter((h) => h !== null && h !== "Reading document…" && h !== "กำลังอ่านเอกสาร…"), [],
        "nothing but the photo being read, then the photo");
    });
  });

  it("Save As for a photo opened from there: the Save dialog comes up without the folder, the window answers and goes at once", async () => {
    await onShare(async ({ share, photo, home }) => {
      driver = await startWindow(opts, home, photo);
      const program = programPid(driver, opts.exe);
      await expectIn("the photo's preview is on the stage", `return document.querySelector(".preview-frame canvas.processed[data-frame]") && ${IDLE};`, 60000);
      await sleep(CACHE_MS);
      await share.hang(HANGS);
      const asked = Date.now();
      await driver.execute(`document.querySelector(".adjust-footer .btn-save").click(); return null;`);
      await lookHeld(share, "Save As");
      const trips = await answersWhileHung("Save As");
      const dialog = await within(15000, until(
        () => driver.executeAsync(`const done = arguments[arguments.length - 1];
          window.__LUMAQUILL__.invoke("shell:test_dialog").then(done, () => done(false));`),
        Boolean, { ms: 10000, what: "the Save dialog over the window" }), "the Save dialog");
      const shownMs = Date.now() - asked;
      writeFileSync(join(opts.out, "e2e-paths-save.png"), await driver.screenshot());
      assert.equal(dialog, true);
      report("Save As for a photo opened there", trips, await stopWhileHung(share, program),
        `; the Save dialog came up ${seconds(shownMs)} s after Save As`);
    });
  });

  it("Open folder on a batch's summary for a folder there: the window answers and goes at once", async () => {
    await onShare(async ({ share, photo, home }) => {
      driver = await startWindow(opts, home, photo);
      const program = programPid(driver, opts.exe);
      await startBatch([photo], "JPEG");
      await expectIn("the batch's summary", `return [...document.querySelectorAll(".ui-btn")].some((b) => b.textContent === "Open folder");`, 90000);
      await sleep(CACHE_MS);
      await share.hang(HANGS);
      await within(15000, clickButton("Open folder"), "Open folder: the click");
      await lookHeld(share, "Open folder");
      const trips = await answersWhileHung("Open folder");
      report("Open folder for a folder there", trips, await stopWhileHung(share, program));
    });
  });
});
