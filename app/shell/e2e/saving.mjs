// End-to-end test of what a save writes and what waits for it, in the real window: a save made
// while a step's mask is shown on the stage writes the same file as one with the mask view off;
// a file dropped on the window while the saving card is up opens nothing (the drop takes the
// page's own route, the event the window sends when a file is dropped on it); and the window's
// close request during a save lets the file be written, then closes the window. On a photo the
// test draws itself. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { png } from "./png.mjs";
import { Driver, EXPOSURE_SLIDER, EXPOSURE_TRACK, parseArgs, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const folder = mkdtempSync(join(tmpdir(), "lq-e2e-saving-"));
// A landscape photo with detail everywhere (an ellipse mask changes some of it, not all), and a
// portrait one to drop.
const PHOTO = join(folder, "photo.png");
const OTHER = join(folder, "other.png");
const out = (name) => join(folder, name);
let driver = null;

const shot = async (name) => writeFileSync(join(opts.out, `e2e-saving-${name}.png`), await driver.screenshot());

// Waits in the page until the function body returns something truthy, polling every 50 ms;
// answers that value, or null when `ms` passed first.
const waitFor = (body, ms = 30000, args = []) => driver.executeAsync(`const done = arguments[arguments.length - 1];
  const test = () => { ${body} }; const t0 = Date.now();
  (function poll() { let v = null; try { v = test(); } catch (e) { v = null; }
    if (v) return done(v); if (Date.now() - t0 > ${ms}) return done(null); setTimeout(poll, 50); })();`, args);
const expectIn = async (what, body, ms, args) => {
  const value = await waitFor(body, ms, args);
  assert.ok(value, what);
  return value;
};

// Real key presses through the driver: `keys` are held in order, then let go in reverse.
const CTRL = "\uE009", ENTER = "\uE007";
const press = (...keys) => driver.request("POST", `/session/${driver.session}/actions`, {
  actions: [{
    type: "key", id: "keyboard",
    actions: [...keys.map((value) => ({ type: "keyDown", value })), ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))],
  }],
});

// The screen is idle (no render, no busy status) with the main button enabled.
const IDLE = `document.querySelector("[data-state]").getAttribute("data-state") === "ready"
  && document.querySelector(".status").getAttribute("data-tone") !== "busy"
  && !document.querySelector(".adjust-footer .btn-save").classList.contains("is-disabled")`;
const BASIC = `document.querySelector('.filter-card[data-effect="core.basic"]')`;
const SAVING = `document.querySelector(".status-text").textContent === "Saving at full resolution…"`;
const DROP_HELD = "Saving — drop the photo again once the file is written.";

// The save dialog: answered at once with `path`, or held until `answerSave`.
const answerSaveWith = (path) => driver.execute(`const path = arguments[0];
  window.__LUMAQUILL__.dialog.save = () => Promise.resolve(path); return null;`, [path]);
const holdSave = () => driver.execute(`window.__lqAnswerSave = null;
  window.__LUMAQUILL__.dialog.save = () => new Promise((answer) => { window.__lqAnswerSave = answer; }); return null;`);
const answerSave = (path) => driver.execute(`window.__lqAnswerSave(arguments[0]); return null;`, [path]);

// Presses the main button on an idle screen until the save has begun (a render that starts just
// before a press disables the button for it).
const startSave = () => expectIn("the save began", `if (!(${SAVING}) && ${IDLE}) document.querySelector(".adjust-footer .btn-save").click();
  return ${SAVING};`, 60000);
const saveEnded = () => expectIn("the save ended", `const tone = document.querySelector(".status").getAttribute("data-tone");
  return !document.querySelector(".save-card") && tone !== "busy"
    && { status: document.querySelector(".status-text").textContent, tone };`, 90000);
const cardUp = () => expectIn("the saving card is up, the dialog waiting", `return document.querySelector(".save-card") && window.__lqAnswerSave;`);

// The processed preview's width / height, once the stage shows it.
const previewAspect = () => expectIn("the preview is on the stage", `const c = document.querySelector(".preview-frame canvas.processed[data-frame]");
  return c && c.width > 0 && ${IDLE} && c.width / c.height;`, 60000);

const sameFile = (a, b, what) => {
  assert.ok(existsSync(a) && existsSync(b), `${what}: both files written`);
  assert.ok(readFileSync(a).equals(readFileSync(b)), `${what}: the files are the same`);
};

describe("a save in the window", () => {
  before(async () => {
    writeFileSync(PHOTO, png(900, 600, (x, y) => [(x * 7 + y * 3) % 256, (x * 2 + y * 5) % 256, (x ^ y) % 256]));
    writeFileSync(OTHER, png(400, 700, () => [200, 60, 60]));
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home: folder });
    await driver.newSession([PHOTO]);
    const page = await driver.waitForPage();
    assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${JSON.stringify(page)}`);
    const reloaded = await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
    assert.ok(["ready", "rendering"].includes(reloaded.state), `the page reloaded: ${JSON.stringify(reloaded)}`);
    assert.ok((await previewAspect()) > 1, "the landscape photo is on the stage");
  });
  after(() => closeWindow(driver, folder));

  it("writes the edit, not the mask the stage shows: the same file with the mask view on as off", async () => {
    // Exposure +1 typed into the basic step's field with real keys, and an ellipse mask.
    await driver.execute(`${EXPOSURE_SLIDER}.querySelector(".slider-value").click(); return null;`);
    await expectIn("the exposure's field has the focus", `return document.activeElement?.classList.contains("slider-input");`);
    await press(CTRL, "a");
    await press("1");
    await press(ENTER);
    await expectIn("Exposure is +1", `return Number(${EXPOSURE_TRACK}.getAttribute("aria-valuenow")) === 1;`);
    await driver.execute(`${BASIC}.querySelector('[title="Ellipse — drag its handles on the photo"]').click(); return null;`);
    const SHOW_MASK = `${BASIC}.querySelector('[aria-label="Show the mask: white = full effect, black = none"]')`;
    await expectIn("the ellipse is on, with its mask button", `return ${SHOW_MASK};`);

    await answerSaveWith(out("edit.png"));
    await startSave();
    const first = await saveEnded();
    assert.equal(first.tone, "ok", `the save with the mask view off: ${JSON.stringify(first)}`);

    await driver.execute(`${SHOW_MASK}.click(); return null;`);
    await expectIn("the mask is shown", `return ${SHOW_MASK}.classList.contains("is-active") && ${IDLE};`, 60000);
    await shot("mask-shown");
    await answerSaveWith(out("masked.png"));
    await startSave();
    const second = await saveEnded();
    assert.equal(second.tone, "ok", `the save with the mask view on: ${JSON.stringify(second)}`);
    sameFile(out("edit.png"), out("masked.png"), "the mask view on and off");
    assert.equal(await driver.execute(`return ${SHOW_MASK}.classList.contains("is-active");`), true, "the stage still shows the mask");
  });

  it("opens no file dropped on the window while the saving card is up, and says why", async () => {
    const aspect = await previewAspect();
    await holdSave();
    await startSave();
    await cardUp();
    await driver.execute(`__lqNative.onEvent("drop", JSON.stringify({ paths: [arguments[0]] })); return null;`, [OTHER]);
    await expectIn("the status says why the drop opened nothing", `return document.querySelector(".status-text").textContent === arguments[0];`,
      30000, [DROP_HELD]);
    await shot("drop-held");
    assert.ok(await driver.execute(`return Boolean(document.querySelector(".save-card"));`), "the save goes on");
    await answerSave(out("dropped.png"));
    const ended = await saveEnded();
    assert.equal(ended.tone, "ok", `the save: ${JSON.stringify(ended)}`);
    sameFile(out("edit.png"), out("dropped.png"), "the save during the drop");
    assert.equal(await previewAspect(), aspect, "the photo on the stage is the one that was open");
  });

  it("lets a close request made during a save wait until the file is written, then closes", async () => {
    // Nothing is unsaved: the edit is the one saved last.
    await holdSave();
    await startSave();
    await cardUp();
    // The test listens beside the page: once it heard the request, so did the page.
    await driver.execute(`window.__lqCloseHeard = false;
      window.__LUMAQUILL__.window.getCurrent().onCloseRequested(() => { window.__lqCloseHeard = true; })
        .then(() => window.__LUMAQUILL__.invoke("shell:test_close_request"));
      return null;`);
    const heard = await waitFor(`return window.__lqCloseHeard;`).catch((error) => `the window went: ${error.message}`);
    assert.equal(heard, true, "the close request reached the page, and the window stayed open");
    assert.deepEqual(await driver.execute(`return [Boolean(document.querySelector(".save-card")), Boolean(document.querySelector(".modal-title"))];`),
      [true, false], "the card stays up and nothing is asked");
    await answerSave(out("closing.png"));
    const t0 = Date.now();
    while (await driver.url().then(() => true, () => false)) {
      assert.ok(Date.now() - t0 < 90000, "the window closes once the save has ended");
      await new Promise((r) => setTimeout(r, 100));
    }
    driver.session = null;
    sameFile(out("edit.png"), out("closing.png"), "the save the close waited for");
  });
});
