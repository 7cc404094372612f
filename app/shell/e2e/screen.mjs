// End-to-end test of the editing screen's frame in the real window: the document's background,
// undo and redo from the keyboard after a preset replaced the edit, the saving card and the keys it
// holds back while a save runs (with an edit changed during the save left unsaved), the main button
// while an AI tool runs (with the AI runtime's tiny test models), and the language switch
// relabelling every text on screen both ways without a reload. With the fixture photo from the
// command line when it exists. Then, on a large photo the test draws itself, at 1440 × 900: a
// card's reset after the side panels were hidden and shown again, and the zoom-out key at a fit
// under 25 %. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { png } from "./png.mjs";
import { Driver, editSettled, EXPOSURE_SLIDER, EXPOSURE_TRACK, parseArgs, closeWindow } from "./webdriver.mjs";
import { realClick, resize, steadyRead } from "./window-checks.mjs";

const opts = parseArgs(process.argv.slice(2));
const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const home = mkdtempSync(join(tmpdir(), "lq-e2e-screen-"));
const fixtures = process.env.LQ_FIXTURES ?? join(homedir(), ".cache", "lumaquill-fixtures");
const PHOTO = join(fixtures, "usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg");
const RUNTIME = join(repo, "lq-ai/runtime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1");
const MODELS = join(repo, "lq-ai/tests/fixtures/models");
let driver;
let withPhoto = false;

// An AI folder of the tiny test models: the analysis models that make a folder count, and a
// denoise tool that adds a constant, which is all the test needs of it.
function makeAiFolder() {
  if (!existsSync(RUNTIME)) return null;
  const folder = join(home, "ai");
  mkdirSync(folder);
  symlinkSync(RUNTIME, join(folder, "libonnxruntime.so.1"));
  for (const [name, model] of [["depth_anything_v2_vits.onnx", "depth_mean3.onnx"], ["selfie_multiclass_256x256.onnx", "people_red.onnx"],
    ["ai_denoise.onnx", "restore_add.onnx"]]) symlinkSync(join(MODELS, model), join(folder, name));
  return folder;
}

const shot = async (name) => writeFileSync(join(opts.out, `e2e-screen-${name}.png`), await driver.screenshot());

// Waits in the page until the function body returns something truthy, polling every 50 ms;
// answers that value, or null when `ms` passed first.
const waitFor = (body, ms = 15000, args = []) => driver.executeAsync(`const done = arguments[arguments.length - 1];
  const test = () => { ${body} }; const t0 = Date.now();
  (function poll() { let v = null; try { v = test(); } catch (e) { v = null; }
    if (v) return done(v); if (Date.now() - t0 > ${ms}) return done(null); setTimeout(poll, 50); })();`, args);

// Real key presses through the driver: `keys` are held in order, then let go in reverse.
const CTRL = "\uE009", SHIFT = "\uE008";
const press = (...keys) => driver.request("POST", `/session/${driver.session}/actions`, {
  actions: [{
    type: "key", id: "keyboard",
    actions: [...keys.map((value) => ({ type: "keyDown", value })), ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))],
  }],
});

const click = (selector) => driver.execute(`const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;`, [selector]);

const EDIT = `return {
  cards: [...document.querySelectorAll(".filter-card")].map((c) => c.getAttribute("data-effect")).join(" "),
  preset: document.querySelector(".preset-caption.is-active")?.textContent ?? null,
  undo: !document.querySelector(".undo-btn").classList.contains("is-disabled"),
  redo: !document.querySelector(".redo-btn").classList.contains("is-disabled"),
};`;
const edit = () => driver.execute(EDIT);

// The screen is idle: no render running and no busy status.
const SETTLED = `return document.querySelector("[data-state]").getAttribute("data-state") === "ready"
  && document.querySelector(".status").getAttribute("data-tone") !== "busy";`;

// Every text on screen: the text of each shown element and its tooltip, placeholder and
// accessible name.
const TEXTS = `const out = new Set();
  const shown = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const s = n.textContent.trim();
    if (s && shown(n.parentElement)) out.add(s);
  }
  for (const el of document.body.querySelectorAll("[title], [placeholder], [aria-label]")) {
    if (!shown(el)) continue;
    for (const name of ["title", "placeholder", "aria-label"]) {
      const v = (el.getAttribute(name) || "").trim();
      if (v) out.add(v);
    }
  }
  return [...out].sort();`;

// With a photo, waits until its preview is on the stage and the screen is idle (the edit history
// starts with the first preview of a photo).
const previewShown = async () => Boolean(await waitFor(`const c = document.querySelector(".preview-frame canvas.processed[data-frame]");
  return c && document.querySelector(".status-text").textContent !== "Ready" && (() => { ${SETTLED} })();`, 50000));

// Waits until the main button can be pressed on an idle screen.
const mainButtonReady = async () => {
  const ready = await waitFor(`return !document.querySelector(".adjust-footer .btn-save").classList.contains("is-disabled")
    && (() => { ${SETTLED} })();`, 50000);
  const state = ready ? null : await driver.execute(`return [document.querySelector("[data-state]").getAttribute("data-state"),
    document.querySelector(".status-text").textContent, document.querySelector(".adjust-footer .btn-save").className];`);
  assert.ok(ready, "the main button is enabled once the screen is idle: " + JSON.stringify(state));
};

const chooseLanguage = (label) => driver.execute(`const b = [...document.querySelectorAll(".lang-switch .ui-btn")].find((x) => x.textContent === arguments[0]);
  if (!b) return false; b.click(); return true;`, [label]);

describe("the editing screen's frame in the window", () => {
  before(async () => {
    const ai = makeAiFolder();
    if (ai) process.env.LQ_AI_DIR = ai;
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
    const photo = existsSync(PHOTO);
    await driver.newSession(photo ? [PHOTO] : []);
    const page = await driver.waitForPage();
    // With a photo on the command line the page may already be rendering its first preview.
    assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en"); localStorage.setItem("lumaquill.browser.section", '"presets"')`);
    withPhoto = photo && await previewShown();
    console.log(`# with a photo: ${withPhoto}; AI folder: ${ai ?? "none"}`);
  });
  after(() => closeWindow(driver, home));

  it("gives the document, its body and the page root the desktop background #262626", async () => {
    const colours = await driver.execute(`return [document.documentElement, document.body, document.getElementById("root")]
      .map((e) => e && getComputedStyle(e).backgroundColor);`);
    assert.deepEqual(colours, ["rgb(38, 38, 38)", "rgb(38, 38, 38)", "rgb(38, 38, 38)"]);
  });

  it("relabels every text on screen when the language changes, both ways, as a reload in that language shows it", async () => {
    assert.ok(await waitFor(SETTLED, 30000), "the screen is idle");
    // The texts on screen in `lang`, as painted once they stand (the toolbar fits itself to them).
    const shownIn = async (lang) => (await steadyRead(driver, `return { lang: document.documentElement.lang, texts: (() => { ${TEXTS} })() };`,
      (r) => r.lang === lang, { what: `the screen in ${lang}`, ms: 30000 })).texts;
    const english = await shownIn("en");
    assert.ok(english.includes("CATEGORIES") && english.includes("Search a preset…"), "the preset browser is on screen");
    assert.equal(await chooseLanguage("ไทย"), true);
    const thai = await shownIn("th");
    await shot("thai");
    assert.ok(thai.includes("หมวดหมู่") && thai.includes("ค้นหาพรีเซ็ต…"), "the preset browser follows");
    const kept = new Set(thai.filter((s) => english.includes(s)));

    assert.equal(await chooseLanguage("English"), true);
    const back = await shownIn("en");
    assert.deepEqual(back.filter((s) => /[\u0E00-\u0E7F]/.test(s)), ["ไทย"], "no Thai left in English but the switch's own label");
    assert.deepEqual(back.filter((s) => !english.includes(s)), [], "the same screen as before the switch");

    // Texts that stayed English after the switch must be English on a page started in Thai too
    // (names, numbers and texts without a translation).
    await driver.reload(`localStorage.setItem("lumaquill.lang", "th")`);
    const keptTexts = [...kept];
    await waitFor(`const shown = new Set((() => { ${TEXTS} })());
      return (() => { ${SETTLED} })() && arguments[0].every((s) => shown.has(s));`, 30000, [keptTexts]);
    const reloaded = new Set(await shownIn("th"));
    const stale = keptTexts.filter((s) => !reloaded.has(s));
    assert.deepEqual(stale, [], "English texts left after the switch");
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
    if (withPhoto) assert.ok(await previewShown(), "the photo is back on the stage");
  });

  it("walks the history with Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y after a preset replaced a changed edit", async () => {
    // A change of the edit, then a preset chosen over it and replaced: one step each.
    await driver.execute(`const track = ${EXPOSURE_TRACK}; track.focus();
      track.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, shiftKey: true })); return null;`);
    assert.ok(await waitFor(`return !document.querySelector(".undo-btn").classList.contains("is-disabled");`), "the change is a step");
    const changed = await edit();
    // Past the history's merge window, so that the replace is a step of its own.
    await editSettled(driver);
    assert.equal(await click('.preset-row[data-preset="light-spotlight"] .preset-thumb'), true);
    assert.ok(await waitFor(`return document.querySelector('.preset-choice [data-choice="replace"]');`), "the replace-or-add question");
    await click('.preset-choice [data-choice="replace"]');
    const replaced = await waitFor(`const e = (() => { ${EDIT} })(); return e.preset === "Center Spotlight" && e;`);
    assert.deepEqual(replaced, { cards: "core.basic filter.center-focus", preset: "Center Spotlight", undo: true, redo: false });
    await driver.execute(`document.activeElement && document.activeElement.blur(); return null;`);
    await shot("replaced");

    const after = async (keys, want, what) => {
      await press(...keys);
      const got = await waitFor(`const e = (() => { ${EDIT} })(); return e.cards === arguments[0].cards && e.preset === arguments[0].preset
        && e.undo === arguments[0].undo && e.redo === arguments[0].redo && e;`, 30000, [want]);
      assert.deepEqual(got ?? await edit(), want, what);
    };
    const back = { ...changed, undo: true, redo: true };
    await after([CTRL, "z"], back, "Ctrl+Z brings the changed edit back and keeps the replace to redo");
    await after([CTRL, SHIFT, "z"], replaced, "Ctrl+Shift+Z redoes the replace");
    await after([CTRL, "z"], back, "Ctrl+Z again");
    await after([CTRL, "y"], replaced, "Ctrl+Y redoes it too");
    // The toolbar walks the same steps.
    await click(".undo-btn");
    assert.deepEqual(await waitFor(`const e = (() => { ${EDIT} })(); return e.redo && e;`, 30000), back);
    await click(".redo-btn");
    assert.deepEqual(await waitFor(`const e = (() => { ${EDIT} })(); return !e.redo && e;`, 30000), replaced);
  });

  it("shows the saving card centred over the screen, 420 wide, without squeezing the panels", async (t) => {
    if (!withPhoto) return t.skip("needs the fixture photo");
    await mainButtonReady();
    // The save dialog stays open until the test answers it, so the card can be measured.
    await driver.execute(`window.__LUMAQUILL__.dialog.save = () => new Promise((answer) => { window.__lqAnswerSave = answer; });
      return null;`);
    const box = (selector) => `(() => { const r = document.querySelector("${selector}").getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map(Math.round); })()`;
    // The button is pressed again while it stays enabled with no save under way: a render that
    // starts just before the first press (a late preview on a busy machine) disables it for that press.
    const seen = await waitFor(`const button = document.querySelector(".adjust-footer .btn-save");
      if (!window.__lqAnswerSave && !document.querySelector(".save-card") && !button.classList.contains("is-disabled")) button.click();
      if (!document.querySelector(".save-card") || !window.__lqAnswerSave) return null;
      return { card: ${box(".save-card")}, cover: ${box(".modal-cover")}, shell: ${box(".app-shell")},
        columns: [".browser", ".adjust"].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().width)),
        head: document.querySelector(".save-card-head").textContent };`, 50000);
    if (seen) await shot("saving");
    // Cancelled in the dialog, whatever was seen, so that the screen goes on.
    await driver.execute(`if (window.__lqAnswerSave) window.__lqAnswerSave(null); return null;`);
    assert.ok(seen, "the saving card is shown while the save runs: " +
      await driver.execute(`return document.querySelector(".status-text").textContent;`));
    assert.deepEqual(seen.columns, [300, 340], "the side panels keep their widths");
    assert.deepEqual(seen.cover, seen.shell, "the cover lies over the whole screen");
    const [left, top, width, height] = seen.card;
    assert.equal(width, 420);
    assert.ok(Math.abs(left + width / 2 - (seen.shell[0] + seen.shell[2] / 2)) <= 1, "centred across");
    assert.ok(Math.abs(top + height / 2 - (seen.shell[1] + seen.shell[3] / 2)) <= 1, "centred down");
    assert.match(seen.head, /^Saving\d+ s$/);
    assert.ok(await waitFor(`return !document.querySelector(".save-card") && !document.querySelector(".modal-cover");`),
      "the card goes once the save is cancelled");
  });

  it("takes no key behind the saving card; an edit Auto changed during the save is asked about on close, the file holds the saved one", async (t) => {
    if (!withPhoto) return t.skip("needs the fixture photo");
    const folder = mkdtempSync(join(tmpdir(), "lq-e2e-screen-saved-"));
    const [reference, saved] = [join(folder, "reference.png"), join(folder, "saved.png")];
    // The save dialog answers when the test says, so the save runs for as long as the test needs.
    const HOLD_SAVE = `window.__lqAnswerSave = null;
      window.__LUMAQUILL__.dialog.save = () => new Promise((answer) => { window.__lqAnswerSave = answer; }); return null;`;
    // Presses the main button (after Auto's, when `auto`) until the save has begun: a render that
    // starts just before a press (a late preview on a busy machine) disables the button for it.
    const startSave = async (auto) => assert.ok(await waitFor(`const saving = () => document.querySelector(".status-text").textContent
        === "Saving at full resolution…";
      const button = document.querySelector(".adjust-footer .btn-save");
      if (!saving() && !button.classList.contains("is-disabled")) {
        if (arguments[0]) document.querySelector(".basic-auto-btn").click();
        button.click();
      }
      return saving();`, 50000, [auto]), "the save began");
    const saveEnded = () => waitFor(`const tone = document.querySelector(".status").getAttribute("data-tone");
      return !document.querySelector(".save-card") && tone !== "busy"
        && { status: document.querySelector(".status-text").textContent, tone };`, 60000);
    // The edit and the view as the screen shows them.
    const SHOWN = `return JSON.stringify({ edit: (() => { ${EDIT} })(),
      values: [...document.querySelectorAll(".filter-card [aria-valuenow]")].map((v) => v.getAttribute("aria-valuenow")),
      bypass: document.querySelector('[title="Bypass all filters (B)"]').classList.contains("is-active"),
      panels: Boolean(document.querySelector(".adjust")) });`;
    try {
      // Exposure raised with the slider's own keys; the edit is saved once as it is, for reference.
      await mainButtonReady();
      await driver.execute(`${EXPOSURE_TRACK}.focus(); return null;`);
      for (let i = 0; i < 3; i++) await press(SHIFT, "\uE014");
      assert.ok(await waitFor(`return Number(${EXPOSURE_TRACK}.getAttribute("aria-valuenow")) >= 0.3;`), "Exposure raised");
      await driver.execute(`const path = arguments[0]; window.__LUMAQUILL__.dialog.save = () => Promise.resolve(path); return null;`,
        [reference]);
      await startSave(false);
      const first = await saveEnded();
      assert.ok(first && first.tone === "ok" && existsSync(reference), "the reference save: " + JSON.stringify(first));

      // Auto reads the photo while the save begins (its answer comes in a later task, so after the
      // save took the edit); the exposure's slider keeps the focus it had.
      await mainButtonReady();
      await driver.execute(`${EXPOSURE_TRACK}.focus(); ${HOLD_SAVE}`);
      const before = await driver.execute(SHOWN);
      await startSave(true);
      assert.ok(await waitFor(`return document.querySelector(".save-card") && window.__lqAnswerSave;`, 30000), "the saving card is up");
      assert.ok(await waitFor(`const b = document.querySelector(".basic-auto-btn");
        return b.textContent === "Auto" && !b.classList.contains("is-disabled");`, 30000), "Auto answered during the save");
      const changed = await driver.execute(SHOWN);
      assert.notEqual(changed, before, "Auto changed the edit during the save");
      await shot("saving-keys");

      // Real keys while the card is up; the page counts them as they arrive.
      await driver.execute(`window.__lqKeys = [];
        window.addEventListener("keydown", (e) => { if (!["Control", "Shift"].includes(e.key)) window.__lqKeys.push(e.key); }, true);
        return null;`);
      const keys = [[CTRL, "z"], [CTRL, SHIFT, "z"], [CTRL, "y"], ["\uE014"], [SHIFT, "\uE014"], [SHIFT, "\uE004"], ["\uE007"], ["b"], ["f"]];
      for (const k of keys) await press(...k);
      assert.ok(await waitFor(`return window.__lqKeys.length === ${keys.length};`), "every key reached the page");
      assert.equal(await driver.execute(SHOWN), changed, "the keys changed nothing");
      const focus = await driver.execute(`const f = document.activeElement;
        return f === document.body || Boolean(f && f.closest("[data-screen-cover]")) || (f && f.className);`);
      assert.equal(focus, true, "no control behind the card has the focus");

      await driver.execute(`window.__lqAnswerSave(arguments[0]); return null;`, [saved]);
      const second = await saveEnded();
      assert.ok(second && second.tone === "ok", "the save: " + JSON.stringify(second));
      assert.ok(readFileSync(saved).equals(readFileSync(reference)), "the file holds the edit as the save began");

      // The edit Auto changed is not the saved one: closing asks.
      await driver.execute(`void window.__LUMAQUILL__.invoke("shell:test_close_request"); return null;`);
      const question = await waitFor(`return document.querySelector(".modal-cover .modal-title")?.textContent;`);
      assert.equal(question, "Save changes before closing?");
      await driver.execute(`[...document.querySelectorAll(".modal-actions .ui-btn")].find((b) => b.textContent === "Keep editing").click();
        return null;`);
      // The screen takes keys again.
      await press("b");
      assert.ok(await waitFor(`return document.querySelector('[title="Bypass all filters (B)"]').classList.contains("is-active");`),
        "B bypasses once the save is over");
      await press("b");
    } finally {
      await driver.execute(`if (window.__lqAnswerSave) window.__lqAnswerSave(null); return null;`);
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("disables the main button while an AI tool runs and enables it again when the tool is done", async (t) => {
    if (!withPhoto || !process.env.LQ_AI_DIR) return t.skip("needs the fixture photo and the AI runtime's packages");
    await mainButtonReady();
    assert.ok(await waitFor(`return document.querySelector('.denoise-wrap[data-kind="denoise"] .tool-btn');`), "the AI Denoise button");
    await click('.denoise-wrap[data-kind="denoise"] .tool-btn');
    assert.ok(await waitFor(`return document.querySelector('.denoise-wrap[data-kind="denoise"] .denoise-pop .denoise-row .btn-gold');`),
      "the denoise pop-up with its run button");
    // The page watches the button for the whole run: each change of the running state and each
    // change of the button's classes while it runs is recorded.
    const run = await driver.executeAsync(`const done = arguments[arguments.length - 1];
      const save = () => document.querySelector(".adjust-footer .btn-save");
      const running = () => !!document.querySelector('.denoise-wrap[data-kind="denoise"] .denoise-progress');
      const seen = [];
      const look = () => seen.push({ running: running(), disabled: save().classList.contains("is-disabled") });
      const watch = new MutationObserver(look);
      watch.observe(document.querySelector(".app-shell"), { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
      const t0 = Date.now();
      document.querySelector('.denoise-wrap[data-kind="denoise"] .denoise-pop .denoise-row .btn-gold').click();
      look();
      (function poll() {
        const ended = seen.some((s) => s.running) && !running();
        if (ended || Date.now() - t0 > 45000) {
          watch.disconnect();
          look();
          return done({ ended, seen });
        }
        setTimeout(poll, 20);
      })();`);
    assert.ok(run.ended, "the run ended within 45 s");
    const whileRunning = run.seen.filter((s) => s.running);
    assert.deepEqual(whileRunning.filter((s) => !s.disabled), [], "disabled for the whole run");
    assert.ok(await waitFor(`return document.querySelector('.denoise-wrap[data-kind="denoise"] .tool-btn.is-on');`), "the result is applied");
    assert.ok(await waitFor(`return !document.querySelector(".adjust-footer .btn-save").classList.contains("is-disabled");`, 30000),
      "enabled again once the tool and the render after it are done");
    await shot("after-ai");
    await click('.denoise-wrap[data-kind="denoise"] .tool-btn');
  });
});

describe("the editing screen with a large photo at 1440 × 900", () => {
  const folder = mkdtempSync(join(tmpdir(), "lq-e2e-screen-large-"));
  // 4800 × 3200: at 1440 × 900 the stage shows it at a fit well under 25 %.
  const LARGE = join(folder, "large.png");
  const ZOOM = `return document.querySelector(".zoom-value").textContent;`;
  const ZOOM_OUT = ".zoom-box .zoom-step:first-child";

  before(async () => {
    writeFileSync(LARGE, png(4800, 3200, (x) => (x < 2400 ? [90, 120, 150] : [200, 170, 120])));
    delete process.env.LQ_AI_DIR;
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home: folder });
    await driver.newSession([LARGE]);
    await driver.waitForPage();
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
    await resize(driver, 1440, 900);
    assert.ok(await previewShown(), "the large photo is on the stage");
  });
  after(() => closeWindow(driver, folder));

  it("resets Exposure −1 to 0 from the card after F, F hid and showed the side panels", async () => {
    const exposure = () => driver.execute(`return Number(${EXPOSURE_TRACK}.getAttribute("aria-valuenow"));`);
    // Typed into the slider's field with real keys: the field keeps them from the screen.
    await driver.execute(`${EXPOSURE_SLIDER}.querySelector(".slider-value").click(); return null;`);
    assert.ok(await waitFor(`return document.activeElement && document.activeElement.classList.contains("slider-input");`),
      "the exposure's field has the focus");
    await press(CTRL, "a");
    await press("-");
    await press("1");
    await press("\uE007");
    assert.ok(await waitFor(`return Number(${EXPOSURE_TRACK}.getAttribute("aria-valuenow")) === -1;`), "Exposure is −1");
    await press("f");
    assert.ok(await waitFor(`return !document.querySelector(".adjust");`), "F hides the side panels");
    await press("f");
    assert.ok(await waitFor(`return document.querySelector(".adjust .filter-card");`), "F shows them again");
    const reset = `.filter-card[data-effect="core.basic"] [title="Back to the values this filter started with"]`;
    assert.equal(await driver.execute(`return document.querySelector(arguments[0]).classList.contains("is-disabled");`, [reset]),
      false, "the card's reset is enabled");
    await realClick(driver, reset);
    assert.ok(await waitFor(`return Number(${EXPOSURE_TRACK}.getAttribute("aria-valuenow")) === 0;`),
      `the reset brings Exposure back to 0 (it reads ${await exposure()})`);
  });

  it("leaves a fit under 25 % alone on a click of the disabled − or the − key, and zooms in to 25 % on +", async () => {
    const fit = (await steadyRead(driver, `return { zoom: document.querySelector(".zoom-value").textContent };`,
      (r) => /^\d+%$/.test(r.zoom), { what: "the fit percent on the stage" })).zoom;
    assert.ok(parseInt(fit, 10) < 25, `the photo fits at ${fit}`);
    assert.equal(await driver.execute(`return document.querySelector(arguments[0]).classList.contains("is-disabled");`, [ZOOM_OUT]),
      true, `"−" is disabled at ${fit}`);
    await realClick(driver, ZOOM_OUT);
    // "−" then "+" in one go: "+" from the fit gives 25 %, from a zoom the "−" had set it would give more.
    await press("-");
    await press("+");
    const after = await steadyRead(driver, `return { zoom: document.querySelector(".zoom-value").textContent };`,
      (r) => r.zoom !== fit, { what: `the zoom after "−" and "+" from ${fit}` });
    assert.equal(after.zoom, "25%", `"−" left ${fit} alone`);
    assert.equal(await driver.execute(ZOOM), "25%");
  });
});
