// End-to-end test of the editing screen's tools in the real window: undo and redo of slider
// changes (toolbar and keys), the GPU badge following the back end's answer, the support window
// with the licences and the diagnostics report, a dust search answering in its card, and a masked
// local adjustment drawn with its guide and dragged. With the fixture photo from the command line
// when it exists. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Driver, editSettled, EXPOSURE_SLIDER, EXPOSURE_TRACK, parseArgs, waitFor as until, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-tools-"));
const fixtures = process.env.LQ_FIXTURES ?? join(homedir(), ".cache", "lumaquill-fixtures");
const PHOTO = join(fixtures, "usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg");
let driver;
let withPhoto = false;

const shot = async (name) => writeFileSync(join(opts.out, `e2e-tools-${name}.png`), await driver.screenshot());

// Calls a back-end command from the page; {ok, value} or {error}.
const INVOKE = `const done = arguments[arguments.length - 1];
  window.__LUMAQUILL__.invoke(arguments[0], arguments[1] || {}).then((value) => done({ ok: true, value }), (e) => done({ error: String(e) }));`;
const invoke = (name, args) => driver.executeAsync(INVOKE, [name, args ?? {}]);

// Waits in the page until the expression (a function body returning a value) is truthy.
// (The page's content policy allows no string evaluation: the body becomes part of the script.)
const waitFor = (body, ms = 15000) => driver.executeAsync(`const done = arguments[arguments.length - 1];
  const test = () => { ${body} }; const t0 = Date.now();
  (function poll() { let v = null; try { v = test(); } catch (e) { v = null; }
    if (v) return done(v); if (Date.now() - t0 > ${ms}) return done(null); setTimeout(poll, 50); })();`);

const exposure = () => driver.execute(`return ${EXPOSURE_SLIDER}.querySelector(".slider-value").textContent;`);
const pressExposure = () => driver.execute(`const track = ${EXPOSURE_TRACK}; track.focus();
  track.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, shiftKey: true })); return null;`);
const status = () => driver.execute(`return document.querySelector(".status-text").textContent;`);
const count = (selector) => driver.execute(`return document.querySelectorAll(arguments[0]).length;`, [selector]);
const click = (selector) => driver.execute(`const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;`, [selector]);
const clickText = (selector, text) => driver.execute(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent === arguments[1]);
  if (!e) return false; e.click(); return true;`, [selector, text]);

describe("the editing screen's tools in the window", () => {
  before(async () => {
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
    const photo = existsSync(PHOTO);
    await driver.newSession(photo ? [PHOTO] : []);
    const page = await driver.waitForPage();
    // With a photo on the command line the page may already be rendering its first preview.
    assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
    if (photo) withPhoto = Boolean(await waitFor(`const drawn = document.querySelector(".preview-frame canvas.processed[data-frame]");
      return drawn && /^Preview /.test(document.querySelector(".status-text").textContent);`, 60000));
    console.log(`# with a photo: ${withPhoto}${photo && !withPhoto ? ` (status: ${await status()})` : ""}`);
  });
  after(() => closeWindow(driver, home));

  it("undoes and redoes slider changes from the toolbar and with the keys", async () => {
    const undoOff = () => driver.execute(`return document.querySelector(".undo-btn").getAttribute("aria-disabled") === "true"
      || document.querySelector(".undo-btn").classList.contains("is-disabled");`);
    const redoOff = () => driver.execute(`return document.querySelector(".redo-btn").classList.contains("is-disabled");`);
    assert.equal(await undoOff(), true, "nothing to undo at start");
    const start = await exposure();
    await pressExposure();
    const first = await until(exposure, (v) => v !== start, { what: "the first change on screen" });
    // The first change is an undo step of its own once recorded; the next comes after the merge window.
    await until(undoOff, (off) => off === false, { what: "the first change recorded" });
    await editSettled(driver);
    await pressExposure();
    const second = await until(exposure, (v) => v !== first, { what: "the second change on screen" });
    await click(".undo-btn");
    await until(exposure, (v) => v === first, { what: "undo from the toolbar" });
    await driver.execute(`document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true })); return null;`);
    await until(exposure, (v) => v === start, { what: "undo with Ctrl+Z" });
    assert.equal(await until(undoOff, Boolean, { what: "nothing left to undo" }), true);
    assert.equal(await redoOff(), false);
    await click(".redo-btn");
    await until(exposure, (v) => v === first, { what: "redo from the toolbar" });
    await driver.execute(`document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Z", ctrlKey: true, shiftKey: true, bubbles: true })); return null;`);
    await until(exposure, (v) => v === second, { what: "redo with Ctrl+Shift+Z" });
    assert.equal(await until(redoOff, Boolean, { what: "nothing left to redo" }), true);
  });

  it("shows the GPU badge as the back end answers, with its popover", async () => {
    // The engine may still be starting: the badge is compared with the back end's state read after
    // it has had the time to settle, and followed until it shows that state.
    await waitFor(`const b = document.querySelector(".gpu-badge"); return b && b.textContent !== "GPU…" ? b.textContent : null;`, 30000);
    const answer = await invoke("gpu_status");
    assert.ok(answer.ok, answer.error);
    const s = answer.value;
    const shows = (label) => {
      if (s.engine === "gpu") return /^GPU · /.test(label);
      if (s.engine === "starting") return label === "GPU…";
      return label === (s.mode === "off" ? "CPU" : "CPU (no GPU)");
    };
    await until(() => driver.execute(`return document.querySelector(".gpu-badge").textContent;`), shows,
      { ms: 30000, what: `the badge showing the engine ${JSON.stringify(s)}` });
    await click(".gpu-badge");
    const pop = await waitFor(`const p = document.querySelector(".gpu-pop"); return p && p.textContent;`, 30000);
    assert.match(pop, /^Preview engine/);
    assert.match(pop, /Last preview/);
    if (s.note) assert.ok(pop.includes(s.note));
    await shot("gpu");
    await clickText(".gpu-pop .ui-btn", "Close");
    await until(() => count(".gpu-pop"), (n) => n === 0, { what: "the popover closed" });
  });

  it("opens the support window, the licences and the diagnostics report with the back end's answers", async () => {
    assert.ok(await click(".support-btn"));
    const title = await waitFor(`const d = document.querySelector(".support-card"); return d && d.getAttribute("aria-label");`, 30000);
    assert.equal(title, "Help and support");
    const panelRow = await waitFor(`const r = document.querySelector('[data-row="panel"] .plugin-state'); return r && r.textContent !== "Checking…" ? r.textContent : null;`, 30000);
    assert.ok(panelRow, "the panel row answered");
    await clickText(".support-links .ui-btn", "Open-source licences");
    const notices = await invoke("third_party_notices");
    const shown = await waitFor(`const c = document.querySelector(".notices-card"); if (!c) return null;
      const tabs = [...c.querySelectorAll(".notices-tabs .ui-btn")].map((b) => b.textContent);
      const error = c.querySelector(".info-error")?.textContent ?? null;
      return tabs.length || error ? { tabs, error, text: c.querySelector(".notices-text")?.textContent ?? null } : null;`, 30000);
    assert.ok(shown, "the licences window answered");
    if (notices.ok) {
      assert.deepEqual(shown.tabs, notices.value.map(([file]) => (file.endsWith(".txt") ? file.slice(0, -4) : file)));
      if (notices.value.length > 0) assert.equal(shown.text, notices.value[0][1]);
    } else assert.equal(shown.error, notices.error);
    await shot("notices");
    await driver.execute(`[...document.querySelectorAll(".notices-card .modal-actions .ui-btn")].find((b) => b.textContent === "Close").click(); return null;`);
    await until(() => count(".notices-card"), (n) => n === 0, { what: "the licences window closed" });
    assert.equal(await count(".info-cover"), 1, "the support window stays");
    await clickText(".support-links .ui-btn", "Copy diagnostics");
    const report = await waitFor(`const c = document.querySelector('[aria-label="Diagnostics"]'); if (!c) return null;
      const text = c.querySelector(".notices-text")?.textContent; const error = c.querySelector(".info-error")?.textContent;
      return text || error ? { text: text ?? null, error: error ?? null } : null;`, 30000);
    assert.ok(report, "the diagnostics window answered");
    if (report.text) assert.ok(report.text.length > 20, report.text);
    await shot("diagnostics");
    // A press on the outer cover closes the support window with the report on it.
    await driver.execute(`const covers = document.querySelectorAll(".info-cover");
      covers[0].dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); return null;`);
    await until(() => count(".info-cover"), (n) => n === 0, { what: "the support window closed with the report on it" });
  });

  it("searches for dust when a dust-removal card is added, and again from its card", async () => {
    // Every status text shown, since the preview's own status follows the search's answer.
    const SEEN = `const seen = window.__lqStatuses || [];
      return seen.find((t) => /^Found \\d+ dust spots? — |^No dust found|^Open a photo|not available/.test(t)) ?? null;`;
    await driver.execute(`window.__lqStatuses = [];
      const el = document.querySelector(".status-text");
      new MutationObserver(() => window.__lqStatuses.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
      return null;`);
    await click(".add-btn");
    await until(() => count(".add-item"), (n) => n > 0, { what: "the add menu" });
    assert.ok(await click('.add-item[data-effect="filter.dust-removal"]'), "the add menu lists dust removal");
    const text = await waitFor(SEEN, 30000);
    assert.ok(text, `status after the search: ${await status()}`);
    const direct = await invoke("find_dust");
    if (direct.ok) {
      const n = direct.value.length;
      assert.equal(text, n === 0 ? "No dust found. Click Edit spots to mark one by hand."
        : `Found ${n} dust spot${n === 1 ? "" : "s"} — check the circles on the photo.`);
      const count = await driver.execute(`return document.querySelector('.filter-card[data-effect="filter.dust-removal"] .tool-count').textContent;`);
      assert.equal(count, `${n} spot${n === 1 ? "" : "s"}`);
    } else {
      assert.equal(text, direct.error);
    }
    await driver.execute(`window.__lqStatuses = []; return null;`);
    await clickText('.filter-card[data-effect="filter.dust-removal"] .tool-chip', "Find dust");
    assert.equal(await waitFor(SEEN, 30000), text);
    await shot("dust");
    await driver.execute(`document.querySelector('.filter-card[data-effect="filter.dust-removal"] [title="Remove filter"]').click(); return null;`);
  });

  it("draws a masked local adjustment's ellipse with its guide and drags its centre", async (t) => {
    if (!withPhoto) return t.skip("no photo: the stage has no picture to draw guides on");
    const card = '.filter-card[data-effect="core.basic"]';
    assert.ok(await click(`${card} .la-tool[data-tool="la-ellipse"]`), "the card has the Local Adjustments panel");
    const knob = await waitFor(`const k = document.querySelector('.guide-layer [data-handle="maskCenter"]');
      if (!k) return null; const r = k.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, 30000);
    assert.ok(knob, "the ellipse's guide is on the photo");
    assert.ok(await driver.execute(`return !!document.querySelector(".guide-mask-area");`));
    await editSettled(driver);  // a separate undo step from turning the ellipse on
    const frame = await driver.execute(`const r = document.querySelector(".preview-frame").getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };`);
    await driver.execute(`const [x, y, tx, ty] = arguments;
      const k = document.querySelector('.guide-layer [data-handle="maskCenter"]');
      k.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: x, clientY: y }));
      document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: tx, clientY: ty }));
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, clientX: tx, clientY: ty })); return null;`,
    [knob.x, knob.y, frame.left + frame.width * 0.25, frame.top + frame.height * 0.3]);
    const centre = () => driver.execute(`const k = document.querySelector('.guide-layer [data-handle="maskCenter"]'); return k && [k.style.left, k.style.top];`);
    const moved = await until(centre, (c) => c && c[0] !== "50%", { what: "the centre dragged" });
    // Pixel rounding of the frame moves the centre by a tenth of a percent at most.
    assert.ok(Math.abs(parseFloat(moved[0]) - 25) <= 0.3 && Math.abs(parseFloat(moved[1]) - 30) <= 0.3, String(moved));
    await shot("ellipse");
    // Undo takes the drag back as one step.
    await click(".undo-btn");
    assert.deepEqual(await until(centre, (c) => c && c[0] === "50%", { what: "the drag undone" }), ["50%", "50%"]);
  });
});
