// End-to-end test of the program's end while a file is being made on a share that stalls, in the
// real window: the user's folder is a share (share.mjs) whose creates of save temporaries wait
// until the test lets them go, so each end below certainly comes while the write sits in its
// create. A stop signal (SIGTERM, SIGINT) during a Save As or a batch photo takes the window away
// at once; once the create returns, the write withdraws what it made and the program ends soon
// after, crash-free, leaving nothing in the folder. A close request during a Save As waits for the
// file instead, then closes; soon (a second when idle) the window says what the close waits for, with
// "Close now", and that button or a second close request ends the program as a stop signal does.
// Each case prints what it measured (a "#" line). Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { describe, it } from "node:test";
import { png } from "./png.mjs";
import { expectEnded, programPid, startWindow, wholeJpeg, windowShown, windowSteps } from "./saves.mjs";
import { mountShare } from "./share.mjs";
import { closeWindow, parseArgs, sleep, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
// How long the share holds the create. Bounds that hold on a loaded machine (load 50 stretched a
// window's going, a few tenths of a second when idle, to 4.3 s, and the note's coming to 1.8 s):
// the window gone after a stop signal or a hurried close; the program ended once the held create
// returned; the note there after a close request that waits. What a user sees is measured and
// printed; the order of events is what the cases judge.
const STALL_MS = 3000;
const WINDOW_GONE_MS = 10000;
const PROCESS_GONE_MS = 15000;
const NOTE_MS = 10000;
const TEMPORARY = ".lq-writing.";
const PHOTOS = ["p1.png", "p2.png"];

let driver = null;
const { waitFor, startSave, answerSaveWith, startBatch, requestClose } = windowSteps(() => driver);
const seconds = (ms) => (ms / 1000).toFixed(2);

// Waits until the window has gone; answers when, in ms since `t0`.
async function windowGoneSince(t0, ms, what) {
  await until(windowShown, (shown) => !shown, { ms, what });
  driver.session = null;
  return Date.now() - t0;
}

// Runs `body` on a window whose photos (PHOTOS, the first one open) sit in the user's folder on a
// share that stalls: body({ share, folder, mountPoint, photos, program, log }), with the folder
// itself, the photos' paths through the share, the program's process and its log's text. Everything
// is taken down afterwards, whatever happened.
async function onStallingShare(body) {
  const base = mkdtempSync(join(tmpdir(), "lq-e2e-ending-"));
  const [home, folder, mountPoint] = ["home", "folder", "share"].map((name) => join(base, name));
  [home, folder, mountPoint].forEach((f) => mkdirSync(f));
  PHOTOS.forEach((name, i) => writeFileSync(join(folder, name), png(800, 600, (x, y) => [(x * (i + 3) + y) % 256, (x + y * 7) % 256, (x ^ y) % 256])));
  let share = null;
  try {
    share = await mountShare(folder, mountPoint);
    const photos = PHOTOS.map((name) => join(mountPoint, name));
    driver = await startWindow(opts, home, photos[0]);
    const program = programPid(driver, opts.exe);
    assert.ok(program > 0, "the program's process is found");
    const logFile = join(home, "local", "Lumaquill", "lumaquill.log");
    const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
    await body({ share, folder, mountPoint, photos, program, log });
  } finally {
    await closeWindow(driver);
    driver = null;
    await share?.unmount();
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// The files under `folder` other than the photos put there, by their paths inside it.
const made = (folder) => readdirSync(folder, { recursive: true, withFileTypes: true })
  .filter((e) => !e.isDirectory())
  .map((e) => relative(folder, join(e.parentPath ?? e.path, e.name)))
  .filter((name) => !PHOTOS.includes(name))
  .sort();

// What shows that the program crashed or ended out of order: a panic line, or the C++ run-time's
// last words.
const crashed = (log) => log.split("\n").filter((line) => line.startsWith("[panic]") || line.includes("pure virtual method called"));

// Lets the held create go once it has been held STALL_MS since `since`, and waits until the program
// has ended: answers how long the create was held, how soon after it went the program ended, and
// what was left in the folder.
async function releaseAndEnd({ share, folder, program }, since) {
  await sleep(Math.max(0, since + STALL_MS - Date.now()));
  const released = Date.now();
  await share.release();
  await expectEnded(program, 30000);
  return { heldMs: released - since, endMs: Date.now() - released, left: made(folder) };
}

// Until the share holds the create of a temporary: answers its path inside the share.
async function createHeld(share) {
  const [call] = await share.waiting(1);
  assert.equal(call.op, "create");
  return call.paths[0];
}

describe("the program's end while a write waits on a share that stalls", () => {
  const stopped = [
    {
      name: "SIGTERM during a Save As",
      signal: "SIGTERM",
      start: async ({ mountPoint }) => {
        await answerSaveWith(join(mountPoint, "saved.jpg"));
        await startSave();
      },
    },
    {
      name: "SIGINT during a batch photo",
      signal: "SIGINT",
      start: ({ photos }) => startBatch(photos, "JPEG"),
    },
  ];
  for (const { name, signal, start } of stopped) {
    it(`${name}: the window goes at once; once the create returns, what it made goes and the program ends`, async () => {
      await onStallingShare(async ({ share, folder, program, log, ...where }) => {
        await share.stall("create", TEMPORARY);
        await start(where);
        const held = await createHeld(share);
        assert.ok(await windowShown(), "the window is on the screen");
        const t0 = Date.now();
        process.kill(program, signal);
        const windowMs = await windowGoneSince(t0, 30000, "the window gone after the stop signal");
        const { heldMs, endMs, left } = await releaseAndEnd({ share, folder, program }, t0);
        console.log(`# ${name}: window gone in ${seconds(windowMs)} s; the program ended ${seconds(endMs)} s after the create `
          + `(held ${seconds(heldMs)} s) was let go; left: ${JSON.stringify(left)}`);
        assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after: ${windowMs} ms`);
        assert.deepEqual(left, [], `nothing of the write outlives the program (the held create: ${held})`);
        assert.deepEqual(crashed(log()), [], `the program ended in order:\n${log()}`);
        assert.ok(endMs <= PROCESS_GONE_MS, `the program ended soon after the create returned: ${endMs} ms`);
      });
    });
  }

  it("a close request during a Save As: the window stays until the file is written whole, then closes", async () => {
    await onStallingShare(async ({ share, folder, program, log, mountPoint }) => {
      await share.stall("create", TEMPORARY);
      await answerSaveWith(join(mountPoint, "saved.jpg"));
      await startSave();
      await createHeld(share);
      await requestClose();
      await sleep(STALL_MS);
      assert.ok(await windowShown(), "the window waits for the save");
      const released = Date.now();
      await share.release();
      const windowMs = await windowGoneSince(released, 30000, "the window closes once the file is written");
      await expectEnded(program, 30000);
      const endMs = Date.now() - released;
      const left = made(folder);
      console.log(`# a close during a Save As: window gone ${seconds(windowMs)} s and the program ended ${seconds(endMs)} s after `
        + `the create was let go; left: ${JSON.stringify(left)}`);
      assert.deepEqual(left, ["saved.jpg"], "the saved photo and nothing else");
      assert.ok(wholeJpeg(join(folder, "saved.jpg")), "the saved photo is whole");
      assert.deepEqual(crashed(log()), [], `the program ended in order:\n${log()}`);
      assert.ok(endMs <= PROCESS_GONE_MS, `the program ended soon after the save: ${endMs} ms`);
    });
  });
});

describe("a close request that waits for a write on a share that stalls", () => {
  // The note's title and whether its Close now can be pressed, once the note is there.
  const NOTE = `const title = document.querySelector(".close-wait .close-wait-title");
    const button = document.querySelector(".close-wait .close-now");
    return title && button && { title: title.textContent, pressable: !button.classList.contains("is-disabled") };`;
  const hurry = [
    { how: "a second close request", close: () => requestClose() },
    {
      how: "Close now",
      close: () => driver.execute(`document.querySelector(".close-wait .close-now").click(); return null;`),
    },
  ];
  for (const { how, close } of hurry) {
    it(`during a Save As: soon says what it waits for; ${how} takes the window away at once, and once the create returns nothing is left`, async () => {
      await onStallingShare(async ({ share, folder, program, log, mountPoint }) => {
        await share.stall("create", TEMPORARY);
        await answerSaveWith(join(mountPoint, "saved.jpg"));
        await startSave();
        const held = await createHeld(share);
        const t0 = Date.now();
        await requestClose();
        const note = await waitFor(NOTE, 30000);
        const noteMs = Date.now() - t0;
        writeFileSync(join(opts.out, `e2e-ending-close-waits-${how.replaceAll(" ", "-")}.png`), await driver.screenshot());
        assert.deepEqual(note, { title: "Closing once “saved.jpg” is saved", pressable: true },
          "the window says what the close waits for, and Close now can be pressed");
        assert.ok(noteMs <= NOTE_MS, `the note came soon after the close request: ${noteMs} ms`);
        assert.ok(await windowShown(), "the window waits for the save");

        const t1 = Date.now();
        await close();
        const windowMs = await windowGoneSince(t1, 30000, `the window gone after ${how}`);
        const { heldMs, endMs, left } = await releaseAndEnd({ share, folder, program }, t0);
        console.log(`# a close during a Save As, then ${how}: the note in ${seconds(noteMs)} s; the window gone `
          + `${seconds(windowMs)} s after ${how}; the program ended ${seconds(endMs)} s after the create (held `
          + `${seconds(heldMs)} s) was let go; left: ${JSON.stringify(left)}`);
        assert.ok(windowMs <= WINDOW_GONE_MS, `the window went soon after: ${windowMs} ms`);
        assert.deepEqual(left, [], `the write withdrew what it made, as after a stop signal: no temporary, no photo (the held create: ${held})`);
        assert.ok(log().includes("[app] closed at once"), `the log says how the program ended:\n${log()}`);
        assert.deepEqual(crashed(log()), [], `the program ended in order:\n${log()}`);
        assert.ok(endMs <= PROCESS_GONE_MS, `the program ended soon after the create returned: ${endMs} ms`);
      });
    });
  }
});
