// End-to-end test of what a save writes and what waits for it, in the real window: a save made
// while a step's mask is shown on the stage writes the same file as one with the mask view off;
// a file dropped on the window while the saving card is up opens nothing (the drop takes the
// page's own route, the event the window sends when a file is dropped on it); the window's close
// request during a save lets the file be written, then closes the window; one made while the
// shell's own Save dialog is up is acted on once the dialog has gone; one made during a batch run
// lets the photo being written finish and stops the run, leaving only whole files; and the
// program asked to end (SIGTERM) while a batch photo is being written leaves no temporary of it.
// On photos the test draws itself. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { png } from "./png.mjs";
import { expectEnded, IDLE, programPid, SAVING, startWindow, wholeJpeg, windowSteps } from "./saves.mjs";
import { EXPOSURE_SLIDER, EXPOSURE_TRACK, parseArgs, closeWindow, sleep, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const folder = mkdtempSync(join(tmpdir(), "lq-e2e-saving-"));
// A landscape photo with detail everywhere (an ellipse mask changes some of it, not all), and a
// portrait one to drop.
const PHOTO = join(folder, "photo.png");
const OTHER = join(folder, "other.png");
const out = (name) => join(folder, name);
let driver = null;

const shot = async (name) => writeFileSync(join(opts.out, `e2e-saving-${name}.png`), await driver.screenshot());

const { waitFor, expectIn, clickButton, answerSaveWith, startSave, startBatch, requestClose } = windowSteps(() => driver);

// Real key presses through the driver: `keys` are held in order, then let go in reverse.
const CTRL = "\uE009", ENTER = "\uE007";
const press = (...keys) => driver.request("POST", `/session/${driver.session}/actions`, {
  actions: [{
    type: "key", id: "keyboard",
    actions: [...keys.map((value) => ({ type: "keyDown", value })), ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))],
  }],
});

const BASIC = `document.querySelector('.filter-card[data-effect="core.basic"]')`;
const DROP_HELD = "Saving — drop the photo again once the file is written.";

// The save dialog held until `answerSave`.
const holdSave = () => driver.execute(`window.__lqAnswerSave = null;
  window.__LUMAQUILL__.dialog.save = () => new Promise((answer) => { window.__lqAnswerSave = answer; }); return null;`);
const answerSave = (path) => driver.execute(`window.__lqAnswerSave(arguments[0]); return null;`, [path]);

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

// Starts the window on `photo` with the user folders in `home`, in English, once the photo is on
// the stage.
async function openWindow(home, photo) {
  driver = await startWindow(opts, home, photo);
  assert.ok((await previewAspect()) > 1, "the landscape photo is on the stage");
}

// Types `value` into the basic step's Exposure field with real keys.
async function typeExposure(value) {
  await driver.execute(`${EXPOSURE_SLIDER}.querySelector(".slider-value").click(); return null;`);
  await expectIn("the exposure's field has the focus", `return document.activeElement?.classList.contains("slider-input");`);
  await press(CTRL, "a");
  await press(String(value));
  await press(ENTER);
  await expectIn(`Exposure is ${value}`, `return Number(${EXPOSURE_TRACK}.getAttribute("aria-valuenow")) === ${value};`);
}

// Waits until the window has gone, its session and its program with it.
async function windowGone(what) {
  const program = programPid(driver, opts.exe);
  assert.ok(program > 0, "the program's process is found");
  await until(() => driver.url().then(() => true, () => false), (up) => !up, { ms: 90000, what });
  driver.session = null;
  await expectEnded(program);
}

describe("a save in the window", () => {
  before(async () => {
    writeFileSync(PHOTO, png(900, 600, (x, y) => [(x * 7 + y * 3) % 256, (x * 2 + y * 5) % 256, (x ^ y) % 256]));
    writeFileSync(OTHER, png(400, 700, () => [200, 60, 60]));
    await openWindow(folder, PHOTO);
  });
  after(() => closeWindow(driver, folder));

  it("writes the edit, not the mask the stage shows: the same file with the mask view on as off", async () => {
    // Exposure +1 typed into the basic step's field with real keys, and an ellipse mask.
    await typeExposure(1);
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
    await windowGone("the window closes once the save has ended");
    sameFile(out("edit.png"), out("closing.png"), "the save the close waited for");
  });
});

// Whether a dialog of the shell that can be answered is shown over the window; `press` ("accept",
// "cancel") presses that button of it.
const shellDialog = (press = null) => driver.executeAsync(`const done = arguments[arguments.length - 1];
  window.__LUMAQUILL__.invoke("shell:test_dialog", arguments[0] ? { press: arguments[0] } : {}).then(done, () => done(false));`, [press]);
// Waits until such a dialog is up, then presses `press` in it (nothing when not given).
async function dialogUp(press = null) {
  await until(() => shellDialog(press), Boolean, { ms: 60000, what: "the shell's dialog is up over the window" });
}
const ASKED = `[...document.querySelectorAll(".modal-title")].some((t) => t.textContent === "Save changes before closing?")`;

// Whether the PNG file ends with its end chunk.
const wholePng = (path) => readFileSync(path).subarray(-8, -4).toString("latin1") === "IEND";

describe("a close request made while the shell's Save dialog is up", () => {
  const home = mkdtempSync(join(tmpdir(), "lq-e2e-saving-dialog-"));
  const photo = join(home, "photo.png");
  before(async () => {
    writeFileSync(photo, png(900, 600, (x, y) => [(x * 5 + y) % 256, (x + y * 3) % 256, (x * y) % 256]));
    await openWindow(home, photo);
  });
  after(() => closeWindow(driver, home));

  it("is acted on once the dialog has gone: asked about after Cancel, closing once the named file is written", async () => {
    await typeExposure(1);
    await startSave();
    await dialogUp();
    await requestClose();
    await sleep(500);
    assert.equal(await driver.execute(`return ${ASKED};`), false, "nothing is asked while the dialog is up");
    await shot("close-behind-dialog");
    await dialogUp("cancel");
    await expectIn("the unsaved edit is asked about once the dialog has gone", `return ${ASKED};`);
    await clickButton("Keep editing");
    await expectIn("the screen is idle again", `return !(${ASKED}) && ${IDLE};`, 60000);

    await startSave();
    await dialogUp();
    await requestClose();
    await sleep(500);
    assert.equal(await driver.execute(`return ${ASKED};`), false, "nothing is asked while the dialog is up");
    await dialogUp("accept");
    await windowGone("the window closes once the file the dialog named is written");
    const written = join(home, "photo-lq.png");
    assert.ok(existsSync(written) && wholePng(written), "the file the dialog named is written whole");
  });
});

describe("the program's end during a batch run", () => {
  const home = mkdtempSync(join(tmpdir(), "lq-e2e-saving-batch-"));
  const photos = [1, 2, 3, 4].map((i) => join(home, `p${i}.png`));
  const output = join(home, "Lumaquill");
  const log = () => readFileSync(join(home, "local", "Lumaquill", "lumaquill.log"), "utf8");
  const temporaries = () => (existsSync(output) ? readdirSync(output).filter((n) => n.includes(".lq-writing.")) : []);
  before(() => mkdirSync(home, { recursive: true }));
  after(() => closeWindow(driver, home));

  const RUNNING = `(document.querySelector(".batch-card .modal-text")?.textContent ?? "")`;

  it("lets the photo being written finish, stops the run and closes, leaving only whole files", async () => {
    photos.forEach((p, i) => writeFileSync(p, png(3000, 2000, (x, y) => [(x * (i + 3) + y) % 256, (x + y * 7) % 256, (x ^ y) % 256])));
    await openWindow(home, photos[0]);
    await startBatch(photos, "JPEG");
    await until(() => driver.execute(`return ${RUNNING};`), (text) => text.startsWith("Photo 2 of 4"), {
      ms: 120000,
      what: "photo 2 of 4 is under way",
    });
    await requestClose();
    await windowGone("the window closes once the photo being written is whole");
    assert.deepEqual(temporaries(), [], "no temporary is left");
    const written = readdirSync(output).sort();
    assert.ok(written.length >= 2 && written.length < 4, `the photo under way finished and the run stopped: ${written}\n${log()}`);
    written.forEach((name, i) => {
      assert.equal(name, `p${i + 1}_lumaquill.jpg`);
      assert.ok(wholeJpeg(join(output, name)), `${name} is whole`);
      assert.ok(log().includes(`[batch] p${i + 1}.png → ${name} (3000x2000)`), `the log has ${name}`);
    });
  });

  it("removes the temporary of the photo being written when the program is asked to end", async () => {
    await closeWindow(driver);
    const big = photos.slice(0, 2);
    big.forEach((p, i) => writeFileSync(p, png(6000, 4000, (x, y) => [(x * (i + 3) + y) % 256, (x + y * 7) % 256, (x ^ y) % 256])));
    await openWindow(home, big[0]);
    const program = programPid(driver, opts.exe);
    assert.ok(program > 0, "the program's process is found");
    await startBatch(big, "TIFF 16-bit");
    // Looked for every 2 ms, so that the end comes while the photo is being written.
    const t0 = Date.now();
    let temporary;
    while (!(temporary = temporaries()[0])) {
      assert.ok(Date.now() - t0 < 120000, "a batch photo is being written");
      await sleep(2);
    }
    process.kill(program, "SIGTERM");
    await expectEnded(program);
    driver.session = null;
    assert.deepEqual(temporaries(), [], `no temporary outlives the program (${temporary})`);
    // A 6000 × 4000 16-bit TIFF takes far longer to write than the look above: the end came while
    // it was being written, so no photo was finished.
    assert.deepEqual(readdirSync(output).filter((n) => n.endsWith(".tif")), [], "the photo under way was cut, not finished");
    assert.ok(log().includes("[app] asked to end"), "the log says why the program ended");
  });
});
