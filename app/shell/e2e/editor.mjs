// End-to-end test of the editing screen in the real window: the basic adjustments card and its
// sliders, a filter added from the list, the compare modes and the keys; with a photo opened from
// the command line, the preview, its status text, a slider change reaching the preview, the time
// that takes, Save As and Open with the file dialogs answered by the test; presets exported and
// imported the same way. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Driver, EXPOSURE_TRACK, parseArgs, waitFor as until, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-editor-"));
const fixtures = process.env.LQ_FIXTURES ?? join(homedir(), ".cache", "lumaquill-fixtures");
const PHOTO = join(fixtures, "usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg");
let driver;
let photosOpen = false;

// The screen's state once `ok` holds for it (else the test fails with `what` and the last state).
const waitState = (ok, what) => until(() => driver.execute(STATE), ok, { what });
// The value of a page expression (a function body) once `ok` holds for it.
const waitShown = (body, ok, what) => until(() => driver.execute(body), ok, { what });

// Answers once the page's timers of `ms` have run and the next frame after them (or a second,
// should no frame come) is out.
const afterPageTimers = (ms) => driver.executeAsync(`const [ms, done] = arguments;
  let answered = false; const once = () => { if (!answered) { answered = true; done(null); } };
  setTimeout(() => { requestAnimationFrame(() => setTimeout(once, 0)); setTimeout(once, 1000); }, ms);`, [ms]);
// The editor asks for the full preview this long after a change.
const FULL_RENDER_DELAY_MS = 300;

const shot = async (name) => {
  const png = await driver.screenshot();
  writeFileSync(join(opts.out, `e2e-editor-${name}.png`), png);
  return png;
};

const STATE = `
  const q = (s) => document.querySelector(s);
  const basic = q('.filter-card[data-effect="core.basic"]');
  return {
    cards: [...document.querySelectorAll(".filter-card")].map((c) => c.getAttribute("data-effect")),
    sliders: basic ? [...basic.querySelectorAll(".slider-label")].map((l) => l.textContent) : [],
    exposure: basic ? [...basic.querySelectorAll(".slider")].find((s) => s.querySelector(".slider-label").textContent === "Exposure")
      ?.querySelector(".slider-value")?.textContent : null,
    status: q(".status-text").textContent,
    tone: q(".status").getAttribute("data-tone"),
    compare: q(".seg-btn.is-active[data-compare]")?.getAttribute("data-compare"),
    preview: q(".preview-frame canvas.processed")?.getAttribute("data-frame") ?? null,
    columns: [q(".browser"), q(".center"), q(".adjust")].map((e) => e && Math.round(e.getBoundingClientRect().width)),
  };`;

// Answers the window's file dialogs from the test: the save dialog with arguments[0], the open
// dialog with arguments[1]; what the page asked is kept in window.__lqAsked.
const SCRIPT_DIALOGS = `
  const [saveAnswer, openAnswer] = arguments;
  const dialog = window.__LUMAQUILL__.dialog;
  window.__lqAsked = [];
  dialog.save = (options) => { window.__lqAsked.push({ kind: "save", options }); return Promise.resolve(saveAnswer); };
  dialog.open = (options) => { window.__lqAsked.push({ kind: "open", options }); return Promise.resolve(openAnswer); };
  return null;`;

// Opens the PRESETS section of the browser.
const OPEN_PRESETS = `[...document.querySelectorAll(".section-head")].find((h) => h.textContent.includes("PRESETS")).click(); return null;`;

// Presses a key on the exposure slider's track (arrow keys move it by one step).
const EXPOSURE_KEY = `
  const track = ${EXPOSURE_TRACK};
  track.focus();
  track.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true, shiftKey: !!arguments[1] }));
  return null;`;

describe("the editing screen in the window", () => {
  before(async () => {
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
    await driver.newSession();
    const page = await driver.waitForPage();
    assert.equal(page.state, "ready", page.text);
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
  });
  after(() => closeWindow(driver, home));

  it("starts with a basic adjustments card whose Light and Color sliders are on screen", async () => {
    const s = await driver.execute(STATE);
    assert.deepEqual(s.cards, ["core.basic", "core.structure"]);
    assert.deepEqual(s.sliders.slice(0, 6), ["Exposure", "Contrast", "Highlights", "Shadows", "Whites", "Blacks"]);
    assert.ok(s.sliders.includes("Vibrance") && s.sliders.includes("Saturation"), JSON.stringify(s.sliders));
    assert.deepEqual(s.columns, [300, s.columns[1], 340]);
    assert.equal(s.status, "Ready");
    await shot("start");
  });

  it("moves the exposure slider; without a photo nothing renders until asked, then the status asks for one", async () => {
    await driver.execute(EXPOSURE_KEY, ["ArrowRight", true]);
    await waitState((x) => x.exposure !== "0.00", "the exposure value moved");
    // Past the moment the change would have asked for a render.
    await afterPageTimers(FULL_RENDER_DELAY_MS * 2);
    assert.equal((await driver.execute(STATE)).status, "Ready", "nothing to render without a photo");
    await driver.execute(`document.querySelector('.adjust-footer [title="Re-read the document"]').click(); return null;`);
    const r = await until(() => driver.execute(STATE), (v) => v.tone !== "busy");
    assert.equal(r.tone, "error");
    assert.match(r.status, /^Open a photo/);
  });

  it("adds a filter from the filter list and from the add menu", async () => {
    await driver.execute(`[...document.querySelectorAll(".section-head")].find((h) => h.textContent.includes("FILTERS")).click(); return null;`);
    await waitShown(`return document.querySelectorAll(".fl-item .fl-name").length;`, (n) => n > 0, "the filter list");
    const name = await driver.execute(`const b = document.querySelector(".fl-item .fl-name"); const n = b.firstChild.textContent; b.click(); return n;`);
    let s = await waitState((x) => x.cards.length === 3, "a third card");
    assert.equal(s.status, `Added ${name} to the stack`);
    const inStack = await driver.execute(`return document.querySelector(".fl-item.is-used .fl-name").textContent;`);
    assert.ok(inStack.includes("IN STACK"));
    await driver.execute(`document.querySelector(".add-btn").click(); return null;`);
    await waitShown(`return document.querySelectorAll(".add-item").length;`, (n) => n > 3, "the add menu");
    const effect = await driver.execute(`const i = document.querySelectorAll(".add-item")[3]; i.click(); return i.getAttribute("data-effect");`);
    s = await waitState((x) => x.cards.length === 4, "a fourth card");
    assert.deepEqual(s.cards, ["core.basic", "core.structure", s.cards[2], effect]);
    await shot("filters");
  });

  it("removes a card, never the last one", async () => {
    for (const index of [3, 2, 1]) {
      await driver.execute(`document.querySelectorAll(".filter-card")[${index}].querySelector('[title="Remove filter"]').click(); return null;`);
      await waitState((x) => x.cards.length === index, `${index} cards left`);
    }
    const s = await driver.execute(STATE);
    assert.deepEqual(s.cards, ["core.basic"]);
    const disabled = await driver.execute(`return document.querySelector('.filter-card [title="Remove filter"]').getAttribute("aria-disabled");`);
    assert.equal(disabled, "true");
  });

  it("switches compare modes with the toolbar and the C key", async () => {
    assert.equal((await driver.execute(STATE)).compare, "single");
    await driver.execute(`document.querySelector('[data-compare="split"]').click(); return null;`);
    await waitState((x) => x.compare === "split", "split view from the toolbar");
    await driver.execute(`document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "c", bubbles: true })); return null;`);
    await waitState((x) => x.compare === "side", "side by side with the c key");
    await driver.execute(`document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "C", bubbles: true })); return null;`);
    await waitState((x) => x.compare === "single", "back to single with the C key");
  });

  it("applies a preset from the browser: asks first over changes, replaces, then stacks another on top", async () => {
    await driver.execute(OPEN_PRESETS);
    await driver.execute(`document.querySelector('.preset-row[data-preset="light-spotlight"] .preset-thumb').click(); return null;`);
    const question = await waitShown(`const m = document.querySelector(".preset-choice");
      return m && { title: m.querySelector(".modal-title").textContent, buttons: [...m.querySelectorAll("[data-choice]")].map((b) => b.getAttribute("data-choice")) };`,
    Boolean, "the question over the changes");
    assert.deepEqual(question, { title: "Replace your edits with “Center Spotlight”?", buttons: ["cancel", "add", "replace"] });
    await driver.execute(`document.querySelector('.preset-choice [data-choice="replace"]').click(); return null;`);
    let s = await waitState((x) => x.cards.length === 2, "the preset's cards");
    assert.deepEqual(s.cards, ["core.basic", "filter.center-focus"]);
    assert.equal(s.exposure, "0.00", "the earlier change is gone");
    assert.equal(await driver.execute(`return document.querySelector(".preset-caption.is-active").textContent;`), "Center Spotlight");
    await driver.execute(`document.querySelector('.preset-row[data-preset="structure-sky"] [title="Stack on top of the current filters"]').click(); return null;`);
    s = await waitState((x) => x.cards.length === 3, "the stacked preset's card");
    assert.deepEqual(s.cards, ["core.basic", "filter.center-focus", "core.structure"]);
    assert.equal(s.status, "Stacked “Dramatic Sky” on top");
    await shot("preset");
  });

  it("switches studio with the tabs and remembers it", async () => {
    const count = () => driver.execute(`return document.querySelector(".section-head small").textContent;`);
    assert.equal(await count(), "130");
    await driver.execute(`document.querySelector('.studio-tab[data-studio="ilvo"]').click(); return null;`);
    await until(count, (n) => n === "39", { what: "the other studio's 39 presets" });
    assert.equal(await driver.execute(`return localStorage.getItem("orvantis.studio");`), "ilvo");
    await driver.execute(`document.querySelector('.studio-tab[data-studio="tavrel"]').click(); return null;`);
    await until(count, (n) => n === "130", { what: "the first studio's 130 presets again" });
  });

  it("saves the edit as a user preset, lists it under My Presets and keeps it in the presets file", async () => {
    await driver.execute(`document.querySelector('.save-area .btn-save').click(); return null;`);
    const suggested = await waitShown(`return document.querySelector(".save-form .save-input")?.value ?? null;`, (v) => v !== null, "the save form");
    assert.equal(suggested, "My version – Center Spotlight");
    await driver.execute(`const input = document.querySelector(".save-form .save-input");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "E2E look");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      document.querySelector('.save-form [data-save="new"]').click(); return null;`);
    const s = await until(() => driver.execute(STATE), (x) => x.status !== "Stacked “Dramatic Sky” on top");
    assert.equal(s.status, "Saved “E2E look” to My Presets");
    assert.equal(s.tone, "ok");
    await driver.execute(`[...document.querySelectorAll(".cat-tile")].find((c) => c.querySelector(".cat-name").textContent === "My Presets").click(); return null;`);
    const listed = () => driver.execute(`return [...document.querySelectorAll(".preset-row .preset-caption")].map((c) => c.textContent);`);
    assert.deepEqual(await until(listed, (names) => names.includes("E2E look"), { what: "My Presets listed" }), ["E2E look"]);
    const file = await driver.executeAsync(`const done = arguments[0];
      window.__LUMAQUILL__.invoke("user_presets_read").then(done, (e) => done("error: " + e));`);
    const saved = JSON.parse(file).presets;
    assert.deepEqual(saved.map((p) => [p.name, p.effects.map((e) => e.effect)]),
      [["E2E look", ["filter.center-focus", "core.structure"]]]);
    await shot("saved-preset");
    // A new page start reads the list back from the file.
    await driver.reload(`localStorage.removeItem("orvantis.userPresets.v1")`);
    await driver.execute(OPEN_PRESETS);
    await driver.execute(`[...document.querySelectorAll(".cat-tile")].find((c) => c.querySelector(".cat-name").textContent === "My Presets").click(); return null;`);
    assert.deepEqual(await until(listed, (names) => names.length > 0), ["E2E look"]);
  });

  it("opens the batch dialog with the current edit, the user's and the built-in presets", async () => {
    await driver.execute(`document.querySelector(".batch-btn").click(); return null;`);
    const dialog = await waitShown(`const d = document.querySelector(".batch-card");
      return d && { title: d.querySelector(".modal-title").textContent,
        looks: [...d.querySelectorAll(".batch-select")].map((s) => [...s.options].map((o) => o.textContent)) };`,
    (d) => d && d.looks.length === 2, "the batch dialog");
    assert.equal(dialog.title, "Batch — one look for many photos");
    const [every, people] = dialog.looks;
    assert.equal(every[0], "Current edit (Natural Definition)");
    assert.equal(every[1], "E2E look");
    assert.equal(every.length, 2 + 130);
    assert.equal(people[0], "Same look as the others");
    assert.equal(people.length, 2 + 39 + 1);
    assert.equal(people[people.length - 1], "E2E look");
    await shot("batch");
    await driver.execute(`[...document.querySelectorAll(".batch-card .btn-gray")].find((b) => b.textContent === "Cancel").click(); return null;`);
    await waitShown(`return document.querySelector(".batch-card") === null;`, Boolean, "the batch dialog closed");
  });

  it("exports My Presets to the file the save dialog answers and imports that file back", async () => {
    const file = join(home, "exported-presets.json");
    await driver.execute(SCRIPT_DIALOGS, [file, [file]]);
    await driver.execute(`document.querySelector('[title="Export My Presets to a file"]').click(); return null;`);
    let s = await until(() => driver.execute(STATE), (x) => x.status.startsWith("Exported"));
    assert.equal(s.status, "Exported 1 preset(s)");
    const asked = await driver.execute(`return window.__lqAsked;`);
    assert.deepEqual(asked.map((a) => [a.kind, a.options.defaultPath ?? null]), [["save", "orvantis-presets.json"]]);
    const written = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(written.presets.map((p) => p.name), ["E2E look"]);

    await driver.execute(`document.querySelector('[title^="Import presets"]').click(); return null;`);
    s = await until(() => driver.execute(STATE), (x) => x.status.startsWith("Imported"));
    assert.equal(s.status, "Imported 1 preset(s) into My Presets");
    const file2 = JSON.parse(await driver.executeAsync(`const done = arguments[0];
      window.__LUMAQUILL__.invoke("user_presets_read").then(done, (e) => done("error: " + e));`)).presets;
    assert.deepEqual(file2.map((p) => p.name), ["E2E look", "E2E look"]);
    assert.notEqual(file2[0].id, file2[1].id, "the imported copy has an id of its own");
    await driver.execute(`[...document.querySelectorAll(".cat-tile")].find((c) => c.querySelector(".cat-name").textContent === "My Presets").click(); return null;`);
    const names = await waitShown(`return [...document.querySelectorAll(".preset-row .preset-caption")].map((c) => c.textContent);`,
      (list) => list.length === 2, "both presets listed");
    assert.deepEqual(names, ["E2E look", "E2E look"]);
    await shot("imported-presets");
  });

  it("shows the back end's answer when photos cannot be opened in this build", async (t) => {
    const r = await driver.executeAsync(`const done = arguments[arguments.length - 1];
      window.__LUMAQUILL__.invoke("open_image", { path: arguments[0], fromCommandLine: false }).then(() => done({ ok: true }), (e) => done({ error: String(e) }));`,
    [PHOTO]);
    photosOpen = Boolean(r.ok);
    if (r.ok) return t.skip("this build opens photos: the photo test below covers it");
    assert.match(r.error, /not available|Could not|No such/);
  });
});

// With a photo from the command line (only when this build opens photos and the fixtures exist).
describe("a photo opened from the command line", () => {
  const outFolder = mkdtempSync(join(tmpdir(), "lq-e2e-saved-"));
  let photoDriver;
  let canOpen = false;
  before(async () => {
    if (!existsSync(PHOTO) || !photosOpen) return;
    photoDriver = await Driver.start({ driver: opts.driver, exe: opts.exe });
    await photoDriver.newSession([PHOTO]);
    await photoDriver.waitForPage();
    const r = await photoDriver.executeAsync(`const done = arguments[0]; const t0 = Date.now();
      (function poll() { const drawn = document.querySelector(".preview-frame canvas.processed[data-frame]");
        const status = document.querySelector(".status-text").textContent;
        const idle = document.querySelector("[data-state]").getAttribute("data-state") === "ready";
        if (drawn && idle && /^Preview/.test(status)) return done({ ok: true, status });
        if (Date.now() - t0 > 50000) return done({ ok: false, status });
        setTimeout(poll, 50); })();`);
    canOpen = r.ok;
  });
  after(() => closeWindow(photoDriver, outFolder));

  it("shows the preview with its size and time, and a slider change reaches the preview", async (t) => {
    if (!canOpen) return t.skip("this build does not open photos yet");
    driver = photoDriver;
    // A render for thumbnails that came into view may follow the first one.
    let s = await until(() => driver.execute(STATE), (x) => /^Preview \d+×\d+ · \d+ ms$/.test(x.status));
    assert.match(s.status, /^Preview \d+×\d+ · \d+ ms$/);
    await shot("photo");
    const before = s.preview;
    const timing = await driver.executeAsync(`const done = arguments[0]; const t0 = performance.now();
      const track = ${EXPOSURE_TRACK}; track.focus();
      track.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, shiftKey: true }));
      const frame = () => document.querySelector(".preview-frame canvas.processed").getAttribute("data-frame");
      const first = frame();
      (function poll() {
        if (frame() !== first) return done({ ms: Math.round(performance.now() - t0) });
        if (performance.now() - t0 > 20000) return done({ ms: -1 });
        requestAnimationFrame(poll); })();`);
    assert.ok(timing.ms > 0, "the preview changed");
    console.log(`# slider to preview: ${timing.ms} ms`);
    // The full-width render (and any thumbnails after it) may still run on a busy machine.
    s = await until(() => driver.execute(STATE), (x) => x.preview !== before && /^Preview \d+×\d+ · \d+ ms$/.test(x.status));
    assert.notEqual(s.preview, before);
    assert.match(s.status, /^Preview \d+×\d+ · \d+ ms$/);
    await driver.execute(`document.querySelector('[data-compare="split"]').click(); return null;`);
    await waitState((x) => x.compare === "split", "split view");
    await afterPageTimers(0);
    await shot("photo-split");
  });

  it("draws the preview's histograms in the page's worker: the images of the picture on the stage, as the page's canvas encodes them", async (t) => {
    if (!canOpen) return t.skip("this build does not open photos yet");
    await until(() => driver.execute(`return document.querySelector("[data-state]").getAttribute("data-state")`), (x) => x === "ready",
                { what: "an idle screen" });
    const r = await driver.executeAsync(`const done = arguments[0];
      const canvas = document.querySelector(".preview-frame canvas.processed");
      const bytes = new Uint8Array(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data.buffer);
      const shown = document.querySelector(".histo img")?.getAttribute("src") ?? null;
      const active = document.querySelector(".histo .ch.is-active")?.textContent ?? null;
      // The same worker script as the page's, started under the page's policy.
      const worker = new Worker("histograms.js");
      worker.onerror = (e) => done({ error: "the worker did not start: " + (e.message || e.type) });
      worker.onmessage = async ({ data }) => {
        worker.terminate();
        if (!data.images) return done({ error: data.error });
        // Each image decoded and encoded again by the page's own canvas gives the same address.
        const again = await Promise.all(data.images.map(async (i) => {
          const img = new Image(); img.src = i.url ?? ""; await img.decode().catch(() => null);
          const c = document.createElement("canvas"); c.width = i.width; c.height = i.height;
          c.getContext("2d").drawImage(img, 0, 0);
          return c.toDataURL("image/png");
        }));
        done({ keys: data.images.map((i) => i.key), urls: data.images.map((i) => i.url ?? null), again, shown, active });
      };
      worker.postMessage({ id: 1, bytes });`);
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual(r.keys, ["rgb", "r", "g", "b", "l", "curve"]);
    for (const url of r.urls) assert.match(url ?? "", /^data:image\/png;base64,/, "encoded in the worker");
    assert.deepEqual(r.again, r.urls, "the worker's PNG is the page canvas's PNG of the same picture");
    assert.equal(r.active, "RGB");
    assert.equal(r.shown, r.urls[0], "the panel shows the histogram of the picture on the stage");
  });

  it("saves the edit through Save As to the file the dialog answers, then opens that file through the Open dialog", async (t) => {
    if (!canOpen) return t.skip("this build does not open photos yet");
    const out = join(outFolder, "plant-saved.jpg");
    await driver.execute(SCRIPT_DIALOGS, [out, out]);
    await driver.execute(`document.querySelector(".adjust-footer .btn-save").click(); return null;`);
    let s = await until(() => driver.execute(STATE), (x) => x.status.startsWith("Saved") || x.tone === "error", 60000);
    assert.match(s.status, /^Saved plant-saved\.jpg \(\d+×\d+\) in [\d.]+s$/);
    const asked = await driver.execute(`return window.__lqAsked;`);
    assert.equal(asked[0].kind, "save");
    assert.match(asked[0].options.defaultPath, /plant-lq\.jpg$/);
    assert.deepEqual(asked[0].options.filters.map((f) => f.name), ["JPEG", "TIFF 16-bit", "PNG"]);
    const jpeg = readFileSync(out);
    assert.ok(jpeg.length > 5000 && jpeg[0] === 0xff && jpeg[1] === 0xd8, "a JPEG was written");
    await shot("saved-photo");

    // The saved photo, chosen in the Open dialog, replaces the one on screen.
    const frame = s.preview;
    await driver.execute(`document.querySelector(".open-btn").click(); return null;`);
    s = await until(() => driver.execute(STATE), (x) => x.preview !== frame && /^Preview \d+×\d+ · \d+ ms$/.test(x.status), 30000);
    assert.match(s.status, /^Preview \d+×\d+ · \d+ ms$/);
    assert.equal((await driver.execute(`return window.__lqAsked;`))[1].kind, "open");
    await shot("opened-photo");
  });
});
