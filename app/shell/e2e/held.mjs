// End-to-end test of the end's bound when a file call never returns, in the real window
// (`lqcore invoke`'s cases are held-invoke.mjs): a share holds a write's data for good (a Save
// As, a batch photo, the host's answer), or the program's own folders (its log, its settings:
// XDG_STATE_HOME, XDG_DATA_HOME, XDG_CONFIG_HOME) or its models folder (LQ_AI_DIR, while the AI
// engine starts) sit on a share that stops answering.
// A stop signal then takes the window away soon, and the program's main thread leaves by the
// end's limit without waiting on anything that the held call holds (a stream's lock, the AI
// engine's). Where the share gives up a held call once its caller is killed, as NFS does, the
// process is then gone, its exit telling the signal; where it holds the call for good, as a plain
// FUSE share does, the thread inside it keeps the process, but the main thread has gone.
// Each case prints what it measured (a "#" line).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { expectBoundHeld, modelsOnShare, printMeasured, TEMPORARY } from "./held-checks.mjs";
import { askedToEnd, PHOTOS, withWindow } from "./program.mjs";
import { windowShown, windowSteps } from "./saves.mjs";
import { parseArgs, programEnvironment, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const AI_RUNTIME = process.env.LQ_TEST_AI_RUNTIME;
const AI_MODELS = process.env.LQ_TEST_AI_MODELS;
let driver = null;
const { startSave, answerSaveWith, startBatch } = windowSteps(() => driver);

// Waits until the window has gone; answers when, in ms since `t0`.
async function windowGoneSince(t0) {
  await until(windowShown, (shown) => !shown, { ms: 60000, what: "the window gone after the stop signal" });
  if (driver) driver.session = null;
  return Date.now() - t0;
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
      home: ownFoldersOnShare,
      // The log read from the share's source: through the share it hangs.
      logFile: (folder) => join(folder, "own-hangs", "state", "Lumaquill", "lumaquill.log"),
      hold: async ({ share }) => share.hang("own-hangs"),
      heldAfterSignal: true,
    },
    {
      name: "a models folder that stops answering while the AI engine starts",
      killable: true,
      skip: !AI_RUNTIME || !AI_MODELS ? "no AI test files named by the build" : false,
      home: (base, mountPoint) => ({
        ...programEnvironment(join(base, "home")),
        LQ_AI_DIR: modelsOnShare(join(base, "folder"), mountPoint, AI_RUNTIME, AI_MODELS),
      }),
      hold: async ({ share }) => {
        await share.hang("models-hangs");
        // The depth map starts the AI engine at once, which looks for its files under its lock.
        await driver.execute(`window.__LUMAQUILL__.invoke("ai_analyse", { depth: true }).catch(() => {}); return null;`);
        await share.waiting(1);
      },
    },
  ];
  for (const { name, killable, job, hold, heldAfterSignal, ownFolders, skip, home, logFile } of cases) {
    it(`${name}: the window goes soon, the main thread by the end's limit`, { skip }, async () => {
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
        share: true, killable, job, home, logFile,
      });
    });
  }

  it("(the window's cases, measured)", () => printMeasured("the window's cases"));
});
