// End-to-end test of what the page hands the window's file dialogs, in English and Thai: the
// first Ctrl+O leaves the start to the shell and later ones start where the last photo came from;
// the batch's "Choose photos…" and "Whole folder…" start there too, not in the last run's output
// folder, also when that folder lies above the photos; the type names are translated; the save
// dialog is told to refuse the original, in the page's words; a path the save dialog answers with
// ".tif" (what choosing "TIFF 16-bit" makes of "flower-lq.jpg") is written as a 16-bit TIFF; the
// batch dialog's check boxes are drawn so that they can be seen; and the real Open, batch output
// folder and Save dialogs and the error message box show the page's words. The dialogs are
// answered by the test (no driver reaches the native ones: the test switch's commands read their
// words and press their buttons). Screenshots go into the build folder.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Driver, parseArgs, waitFor as until, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-dialogs-"));
const fixtures = process.env.LQ_FIXTURES ?? join(homedir(), ".cache", "lumaquill-fixtures");
const FIXTURE = join(fixtures, "usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg");
const photos = join(home, "photos");
const PHOTO = join(photos, "flower.jpg");
const saved = join(home, "saved");
let driver;

// The window's file dialogs answered from the test: each open dialog takes the next answer of
// window.__lqOpenAnswers (null when none is left), the save dialog window.__lqSaveAnswer; what
// the page asked is kept in window.__lqAsked. The shell's own dialogs are kept in
// window.__lqShellDialogs.
const SCRIPT_DIALOGS = `
  const dialog = window.__LUMAQUILL__.dialog;
  window.__lqShellDialogs = { open: dialog.open, save: dialog.save };
  window.__lqAsked = [];
  window.__lqOpenAnswers = arguments[0];
  window.__lqSaveAnswer = arguments[1];
  dialog.open = (options) => { window.__lqAsked.push({ kind: "open", options }); return Promise.resolve(window.__lqOpenAnswers.shift() ?? null); };
  dialog.save = (options) => { window.__lqAsked.push({ kind: "save", options }); return Promise.resolve(window.__lqSaveAnswer); };
  return null;`;
const ASKED = `return window.__lqAsked;`;
// The shell's own open or save dialog put back.
const SHELL_DIALOG = `const dialog = window.__LUMAQUILL__.dialog;
  dialog[arguments[0]] = window.__lqShellDialogs[arguments[0]]; return null;`;
const CTRL_O = `document.dispatchEvent(new KeyboardEvent("keydown", { key: "o", ctrlKey: true, bubbles: true })); return null;`;
const STATUS = `return { text: document.querySelector(".status-text").textContent,
  tone: document.querySelector(".status").getAttribute("data-tone"),
  drawn: document.querySelector(".preview-frame canvas.processed[data-frame]") !== null };`;
// The batch dialog's check boxes as drawn: size, outline and fill, and whether the check mark's
// image loads.
const CHECK_BOXES = `const done = arguments[0];
  const boxes = [...document.querySelectorAll(".batch-check input")].map((b) => {
    const s = getComputedStyle(b), r = b.getBoundingClientRect();
    return { checked: b.checked, width: r.width, height: r.height, border: s.borderTopColor, borderWidth: s.borderTopWidth,
      fill: s.backgroundColor, image: s.backgroundImage };
  });
  const url = (boxes.find((b) => b.image !== "none")?.image.match(/url\\("?(.*?)"?\\)/) ?? [])[1];
  if (!url) return done({ boxes, mark: 0 });
  const img = new Image();
  img.onload = () => done({ boxes, mark: img.naturalWidth });
  img.onerror = () => done({ boxes, mark: -1 });
  img.src = url;`;

// The bits per sample of a little- or big-endian TIFF file's first image.
function tiffBits(bytes) {
  const little = bytes[0] === 0x49;
  const u16 = (at) => (little ? bytes.readUInt16LE(at) : bytes.readUInt16BE(at));
  const u32 = (at) => (little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
  const ifd = u32(4);
  for (let i = 0; i < u16(ifd); i++) {
    const entry = ifd + 2 + i * 12;
    if (u16(entry) !== 258) continue;
    const count = u32(entry + 4);
    return count <= 2 ? u16(entry + 8) : u16(u32(entry + 8));
  }
  return 0;
}

// `words`: what the shell's own dialogs show, as {title, accept, cancel} (the Save button of the
// save dialog is GTK's own); `output` is the batch's output folder dialog.
const LANGS = [
  {
    lang: "en",
    photos: "Photos",
    choose: "Choose photos…",
    wholeFolder: "Whole folder…",
    change: "Change…",
    keepOriginal: "Choose a new file name — Lumaquill does not overwrite the original photo.",
    words: {
      open: { title: "Open", accept: "Open", cancel: "Cancel" },
      output: { title: "Choose where to save.", accept: "Open", cancel: "Cancel" },
      save: { title: "Save As…", cancel: "Cancel" },
      message: { title: "Lumaquill", accept: "OK", cancel: null },
    },
  },
  {
    lang: "th",
    photos: "ภาพ",
    choose: "เลือกภาพ…",
    wholeFolder: "ทั้งโฟลเดอร์…",
    change: "เปลี่ยน…",
    keepOriginal: "เลือกชื่อไฟล์ใหม่ — Lumaquill ไม่เขียนทับภาพต้นฉบับ",
    words: {
      open: { title: "เปิด", accept: "เปิด", cancel: "ยกเลิก" },
      output: { title: "เลือกที่บันทึก", accept: "เปิด", cancel: "ยกเลิก" },
      save: { title: "บันทึกเป็น…", cancel: "ยกเลิก" },
      message: { title: "Lumaquill", accept: "ตกลง", cancel: null },
    },
  },
];
// The last batch run's output folder, as the batch dialog keeps it.
const OUTPUT = join(photos, "Lumaquill");
const BATCH_FOLDER = `localStorage.setItem("lumaquill.batch.folder", JSON.stringify(arguments[0])); return null;`;
const BATCH_BUTTON = `[...document.querySelectorAll(".batch-card .ui-btn")].find((b) => b.textContent === arguments[0]).click(); return null;`;

async function openBatch() {
  await driver.execute(`document.querySelector(".batch-btn").click(); return null;`);
  await until(() => driver.execute(`return document.querySelectorAll(".batch-check input").length;`), (n) => n === 2, { what: "the batch dialog" });
}

async function closeBatch() {
  await driver.execute(`document.querySelector(".batch-card .modal-actions .btn-gray").click(); return null;`);
  await until(() => driver.execute(`return document.querySelector(".batch-card") === null;`), Boolean, { what: "the batch dialog closed" });
}

// The words of the shell's dialog shown over the window, as the window reads them once the dialog
// can be answered ({title, accept, cancel}), or null while there is none.
const dialogWords = () => driver.executeAsync(`const done = arguments[arguments.length - 1];
  window.__LUMAQUILL__.invoke("shell:test_dialog_words").then(done, (e) => done({ error: String(e) }));`);
// Presses `press` ("accept" or "cancel") in the shell's dialog over the window, and waits until it
// has gone.
async function pressInDialog(press, what) {
  await until(() => driver.executeAsync(`const done = arguments[arguments.length - 1];
    window.__LUMAQUILL__.invoke("shell:test_dialog", { press: arguments[0] }).then(done, () => done(false));`, [press]),
    Boolean, { what: `${press} pressed in ${what}` });
  await until(dialogWords, (w) => w === null, { what: `${what} gone` });
}
// Waits for the shell's dialog that `what` names and answers its words.
const wordsOf = (what) => until(dialogWords, (w) => w !== null, { ms: 60000, what });

// Clicks the batch dialog's button `label` and answers what the open dialog it shows was asked.
async function batchDialogAsked(label) {
  const before = (await driver.execute(ASKED)).length;
  await driver.execute(BATCH_BUTTON, [label]);
  const asked = await until(() => driver.execute(ASKED), (a) => a.length === before + 1, { what: `the dialog of ${label}` });
  return asked[before];
}

describe("the file dialogs the page asks for", () => {
  before(async () => {
    if (!existsSync(FIXTURE)) return;
    mkdirSync(photos, { recursive: true });
    mkdirSync(saved, { recursive: true });
    copyFileSync(FIXTURE, PHOTO);
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
    await driver.newSession();
    const page = await driver.waitForPage();
    assert.equal(page.state, "ready", page.text);
  });
  after(() => closeWindow(driver, home));

  for (const { lang, photos: typeName, choose, wholeFolder, change, keepOriginal, words } of LANGS) {
    describe(`in ${lang}`, () => {
      before(async () => {
        if (!driver) return;
        await driver.reload(
          `localStorage.setItem("lumaquill.lang", arguments[0]);
           localStorage.setItem("lumaquill.batch.folder", JSON.stringify(arguments[1]))`,
          [lang, OUTPUT],
        );
        await driver.execute(SCRIPT_DIALOGS, [[PHOTO, null], join(saved, `flower-lq-${lang}.tif`)]);
      });

      it("starts the first Ctrl+O where the shell decides, the next where the last photo came from", async (t) => {
        if (!driver) return t.skip("the fixture photo is missing");
        await driver.execute(CTRL_O);
        const s = await until(() => driver.execute(STATUS), (x) => x.drawn && x.tone !== "busy", { ms: 60000, what: "the photo opened" });
        assert.notEqual(s.tone, "error", s.text);
        await driver.execute(CTRL_O);
        const asked = await until(() => driver.execute(ASKED), (a) => a.length === 2, { what: "the second open dialog" });
        assert.deepEqual(asked.map((a) => a.options.defaultPath ?? null), [null, photos]);
        for (const a of asked) assert.deepEqual(a.options.filters.map((f) => f.name), [typeName]);
      });

      it("starts the batch's photo dialogs where the last photo came from, not in the output folder, and draws its check boxes to be seen", async (t) => {
        if (!driver) return t.skip("the fixture photo is missing");
        await openBatch();
        // The choice is kept from the last run: start unticked.
        await driver.execute(`const b = document.querySelector(".batch-check input"); if (b.checked) b.click(); return null;`);
        let r = await driver.executeAsync(CHECK_BOXES);
        const auto = r.boxes[0];
        assert.equal(auto.checked, false);
        // Unticked: a 20 px box with a grey outline on the panel's fill, not the 12 px native box.
        assert.deepEqual([auto.width, auto.height, auto.borderWidth, auto.border, auto.fill, auto.image],
          [20, 20, "2px", "rgb(138, 138, 138)", "rgb(38, 38, 38)", "none"], JSON.stringify(auto));
        await driver.execute(`document.querySelector(".batch-check input").click(); return null;`);
        r = await driver.executeAsync(CHECK_BOXES);
        assert.equal(r.boxes[0].checked, true);
        assert.equal(r.boxes[0].border, "rgb(242, 179, 27)", "ticked: a gold outline");
        assert.ok(r.mark > 0, `ticked: a gold check mark that loads (${JSON.stringify(r)})`);
        writeFileSync(join(opts.out, `e2e-dialogs-batch-${lang}.png`), await driver.screenshot());

        const files = await batchDialogAsked(choose);
        assert.equal(files.options.multiple, true);
        assert.equal(files.options.defaultPath, photos);
        assert.deepEqual(files.options.filters.map((f) => f.name), [typeName]);
        const folder = await batchDialogAsked(wholeFolder);
        assert.equal(folder.options.directory, true);
        assert.equal(folder.options.defaultPath, photos, `not the output folder ${OUTPUT}`);
        await closeBatch();
      });

      it("starts the batch's photo dialogs beside the photos when the output folder lies above them", async (t) => {
        if (!driver) return t.skip("the fixture photo is missing");
        // Only the output folder itself holds earlier outputs; the photos' folder lies below it.
        await driver.execute(BATCH_FOLDER, [home]);
        await openBatch();
        for (const label of [choose, wholeFolder]) {
          const asked = await batchDialogAsked(label);
          assert.equal(asked.options.defaultPath, photos, `${label} with the output folder ${home}`);
        }
        await closeBatch();
      });

      it("writes a 16-bit TIFF when the save dialog answers a .tif name", async (t) => {
        if (!driver) return t.skip("the fixture photo is missing");
        await driver.execute(`document.querySelector(".adjust-footer .btn-save").click(); return null;`);
        const out = join(saved, `flower-lq-${lang}.tif`);
        await until(() => driver.execute(STATUS), (x) => x.tone !== "busy" && existsSync(out), { ms: 60000, what: "the TIFF written" });
        const asked = (await driver.execute(ASKED)).find((a) => a.kind === "save");
        assert.match(asked.options.defaultPath, /flower-lq\.jpg$/);
        assert.deepEqual(asked.options.refuse, { path: PHOTO, message: keepOriginal });
        const bytes = readFileSync(out);
        assert.ok(bytes[0] === 0x49 || bytes[0] === 0x4d, "a TIFF was written");
        assert.equal(tiffBits(bytes), 16, "16 bits per sample");
      });

      it("shows the real Open, output folder and Save dialogs and the error message box in the page's words", async (t) => {
        if (!driver) return t.skip("the fixture photo is missing");
        const seen = {};
        await driver.execute(SHELL_DIALOG, ["open"]);
        await driver.execute(CTRL_O);
        seen.open = await wordsOf("the Open dialog");
        await pressInDialog("cancel", "the Open dialog");

        await openBatch();
        await driver.execute(BATCH_BUTTON, [change]);
        seen.output = await wordsOf("the batch's output folder dialog");
        await pressInDialog("cancel", "the batch's output folder dialog");
        await closeBatch();

        await driver.execute(SHELL_DIALOG, ["save"]);
        await driver.execute(`document.querySelector(".adjust-footer .btn-save").click(); return null;`);
        const { title, cancel } = await wordsOf("the Save dialog");
        seen.save = { title, cancel };
        await pressInDialog("cancel", "the Save dialog");
        // The save has ended (the screen takes no Ctrl+O while its saving card is up).
        await until(() => driver.execute(`return document.querySelector(".save-card") === null;`), Boolean,
          { what: "the saving card gone after Cancel" });

        // A file of a type the editor cannot open is reported in the error message box.
        const notes = join(home, "notes.txt");
        writeFileSync(notes, "not a photo");
        await driver.execute(SCRIPT_DIALOGS, [[notes], null]);
        await driver.execute(CTRL_O);
        seen.message = await wordsOf("the error message box");
        await pressInDialog("accept", "the error message box");
        assert.deepEqual(seen, words);
      });
    });
  }
});
