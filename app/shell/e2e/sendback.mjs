// End-to-end test of a Photoshop job sent back through a share that stalls, in the real window:
// the job folder lies on a FUSE pass-through (share.mjs) whose rename onto "done.json" is held
// while a send-back gives its answer. Meanwhile the window answers the page's calls at once, a
// cancel and a second send-back wait off the window's thread, and once the share answers the
// first answer stands: the cancel writes nothing and the second send-back says that the photo was
// sent back. A close request made during such a stall never freezes the window either: the page
// closes once its cancel has answered, so the window stays, answering, until the share answers,
// then goes, and the first answer stands.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { jobOpened, makeJob } from "./jobs.mjs";
import { mountShare } from "./share.mjs";
import { Driver, parseArgs, closeWindow, sleep, waitFor } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-sendback-"));
const source = join(home, "source");
const mountPoint = join(home, "share");
const log = () => {
  const file = join(home, "local", "Lumaquill", "lumaquill.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};
// How long the share holds the answer: long enough to tell a window that waits from one that
// does not.
const STALL_MS = 4000;
// A call the window's thread answers (a synchronous command) comes back within this much while
// the share stalls; a window that waited for the share would answer after the stall.
const AT_ONCE_MS = 1500;
const SENT_BACK_TWICE =
  "This photo was already sent back to Photoshop — start the edit from Photoshop again to change it.";
const SENT_BACK_LOG = "[return] The job was sent back already; the cancel writes nothing";
const logged = () => log().split(SENT_BACK_LOG).length - 1;
let driver = null;
let share = null;

// Calls the page's interface without waiting for the answer; `settled(key)` reads it later as
// {ok, value, ms} or {ok: false, error, ms}, ms counted from the call.
const CALL = `
  const [key, name, args, channel] = arguments;
  const shell = window.__LUMAQUILL__;
  if (channel) args.onProgress = new shell.Channel();
  window.__lqCalls ??= {};
  const t0 = performance.now();
  shell.invoke(name, args).then(
    (value) => { window.__lqCalls[key] = { ok: true, value, ms: performance.now() - t0 }; },
    (error) => { window.__lqCalls[key] = { ok: false, error: String(error), ms: performance.now() - t0 }; });
  return null;`;
const start = (key, name, args = {}, channel = false) => driver.execute(CALL, [key, name, args, channel]);
const settled = (key) => driver.execute(`return (window.__lqCalls ?? {})[arguments[0]] ?? null;`, [key]);
const answer = (key, what) => waitFor(() => settled(key), Boolean, { ms: 60000, what });
const sendBack = (key) => start(key, "return_result", { steps: [], layer: "Lumaquill" }, true);

// The time a synchronous command (answered on the window's thread) takes there and back; past
// `limit` ms unanswered, that limit.
async function roundTrip(limit = 10000) {
  // A window whose thread waits answers not even the driver.
  const frozen = sleep(limit + 5000).then(() => ({ ms: limit, ok: true }));
  const r = await Promise.race([frozen, driver.executeAsync(`const [limit, done] = arguments;
    const t0 = performance.now();
    const late = setTimeout(() => done({ ms: limit, ok: true }), limit);
    window.__LUMAQUILL__.invoke("native_effects").then((v) => { clearTimeout(late); done({ ms: performance.now() - t0, ok: Array.isArray(v) }); },
      (e) => { clearTimeout(late); done({ ms: performance.now() - t0, error: String(e) }); });`, [limit])]);
  assert.equal(r.ok, true, r.error);
  return r.ms;
}

// Starts the window on the job, with the user folders in `home`, once the job's layer is open; a
// window the test started before goes first.
async function openWindow(job) {
  await closeWindow(driver);
  driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
  await driver.newSession([job]);
  await driver.waitForPage();
  await jobOpened(driver);
}

const temporaries = (folder) => readdirSync(folder).filter((n) => n.includes(".lq-writing.") || n.endsWith(".writing"));

describe("a send-back whose answer stalls on a share", () => {
  before(async () => {
    mkdirSync(source);
    mkdirSync(mountPoint);
    share = await mountShare(source, mountPoint);
  });
  after(async () => {
    await closeWindow(driver);
    if (share) await share.unmount();
    await closeWindow(null, home);
  });

  it("leaves the window answering; a cancel writes nothing and a second send-back says it was sent back", async () => {
    const { job, folder } = makeJob(source, mountPoint, "filter-1-2");
    await openWindow(job);
    const before = await roundTrip();
    await share.stall("rename", "done.json");
    await sendBack("first");
    const [held] = await share.waiting(1);
    assert.ok(held.paths.some((p) => p.endsWith("/done.json")), JSON.stringify(held));
    const stalledAt = Date.now();

    await start("cancel", "cancel_return");
    const duringCancel = await roundTrip();
    assert.ok(duringCancel < AT_ONCE_MS, `the window answered a call ${duringCancel.toFixed(0)} ms after the cancel, during the stall`);
    await sendBack("second");
    const duringSecond = await roundTrip();
    console.log(`# round trip of a synchronous command: ${before.toFixed(0)} ms before the stall, ` +
      `${duringCancel.toFixed(0)} ms after the cancel, ${duringSecond.toFixed(0)} ms after the second send-back`);
    assert.ok(duringSecond < AT_ONCE_MS, `the window answered a call ${duringSecond.toFixed(0)} ms after the second send-back, during the stall`);
    assert.equal(await settled("cancel"), null, "the cancel answered before the first answer was given");
    assert.equal(await settled("second"), null, "the second send-back answered before the first answer");
    await sleep(Math.max(0, STALL_MS - (Date.now() - stalledAt)));
    await share.release();

    const first = await answer("first", "the first send-back's answer");
    assert.equal(first.ok, true, first.error);
    assert.match(first.value, /^Sent back to Photoshop \(300×200\) in \d+\.\ds$/);
    const cancel = await answer("cancel", "the cancel's answer");
    assert.deepEqual([cancel.ok, cancel.value], [true, null], cancel.error);
    const second = await answer("second", "the second send-back's answer");
    assert.deepEqual([second.ok, second.error], [false, SENT_BACK_TWICE]);
    console.log(`# the cancel answered after ${cancel.ms.toFixed(0)} ms, the second send-back after ${second.ms.toFixed(0)} ms`);
    assert.equal(JSON.parse(readFileSync(join(folder, "done.json"), "utf8")).status, "applied");
    assert.ok(existsSync(join(folder, "output.tif")), "the picture stands beside the answer");
    assert.ok(log().includes(SENT_BACK_LOG), log());
    assert.deepEqual(temporaries(folder), []);
  });

  it("never freezes the window after a close request; it goes once the answer is given, which stands", async () => {
    const { job, folder } = makeJob(source, mountPoint, "filter-1-3");
    await openWindow(job);
    const loggedBefore = logged();
    await share.stall("rename", "done.json");
    await sendBack("first");
    await share.waiting(1);
    const stalledAt = Date.now();
    // The page knows nothing of a send-back it did not start, and closes at once: it cancels the
    // job and closes the window once the cancel has answered, which waits for the first answer.
    await driver.execute(`window.__LUMAQUILL__.invoke("shell:test_close_request"); return null;`);
    await sleep(300);
    const during = await roundTrip();
    console.log(`# after the close request, during the stall: a synchronous command's round trip took ${during.toFixed(0)} ms`);
    assert.ok(during < AT_ONCE_MS, `the window answered a call ${during.toFixed(0)} ms after the close request, during the stall`);
    await sleep(Math.max(0, STALL_MS - (Date.now() - stalledAt)));
    await share.release();
    const released = Date.now();
    await waitFor(() => driver.url().then(() => true, () => false), (up) => !up,
      { ms: 60000, what: "the window gone once the answer is given" }).catch((error) => {
      throw new Error(`${error.message}\n${log().slice(-3000)}`);
    });
    driver.session = null;
    console.log(`# the window went ${Date.now() - released} ms after the share answered`);
    assert.equal(JSON.parse(readFileSync(join(folder, "done.json"), "utf8")).status, "applied");
    // The cancel found the job sent back (the page's, or the program's end's).
    await waitFor(() => logged() - loggedBefore, (n) => n >= 1, { what: "the cancel that found the job sent back, logged" });
    assert.deepEqual(temporaries(folder), []);
  });
});
