// End-to-end test of the editing screen's fit in the real window at its own size (1440 × 900),
// without and with AI files (the AI runtime's tiny test models), in English and in Thai: every
// toolbar control lies on top at its own centre, the edge tabs lie beside the side panels, the
// focus mode's save button and the closing question's buttons are whole, no label of the right
// panel's starting cards, the toolbar, the AI pop-ups or the dialogs is cut short, and the batch
// dialog shows its folder as written. Then, with AI files but no portrait model, the window from
// its own size down to the smallest it allows (1024 × 680) and with a long error in the status
// bar. With the fixture photo from the command line when it exists.
// Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Driver, EXPOSURE_TRACK, parseArgs, closeWindow, waitFor } from "./webdriver.mjs";
import { frames as framesOf, makeAiFolder, NAME, NOT_ON_TOP, PHOTO, realClick as clickOf, resize as resizeOf, SETTLED, steadyRead, waitIn } from "./window-checks.mjs";

const opts = parseArgs(process.argv.slice(2));

// Whether each element of `arguments[0]` is whole: shown, inside the window, and on top at its
// centre and 3 pixels inside each corner (inside a rounded one). Answers the faults.
const NOT_WHOLE = `${NAME}
  const out = [];
  const all = [...document.querySelectorAll(arguments[0])];
  if (all.length === 0) return ["no " + arguments[0]];
  for (const el of all) {
    if (!shown(el)) { out.push(name(el) + " not shown"); continue; }
    const r = el.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) { out.push(name(el) + " outside the window"); continue; }
    for (const [x, y] of [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 3, r.top + 3], [r.right - 3, r.top + 3],
      [r.left + 3, r.bottom - 3], [r.right - 3, r.bottom - 3]]) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || el.contains(hit))) { out.push(name(el) + " under " + name(hit) + " at " + [x, y].map(Math.round)); break; }
    }
  }
  return out;`;

// Labels cut short inside the regions `arguments[0]`: a shown element with text whose box clips
// (overflow hidden) and whose content is wider or taller than the box. `arguments[1]` names the
// elements that are meant to clip.
const CUT = `${NAME}
  const out = [];
  const seen = new Set();
  for (const scope of document.querySelectorAll(arguments[0])) {
    for (const el of [scope, ...scope.querySelectorAll("*")]) {
      if (seen.has(el)) continue;
      seen.add(el);
      if (!shown(el) || !el.textContent.trim() || (arguments[1] && el.matches(arguments[1]))) continue;
      const s = getComputedStyle(el);
      const clipsX = ["hidden", "clip"].includes(s.overflowX), clipsY = ["hidden", "clip"].includes(s.overflowY);
      if ((clipsX && el.scrollWidth > el.clientWidth) || (clipsY && el.scrollHeight > el.clientHeight))
        out.push(name(el) + " " + el.scrollWidth + "×" + el.scrollHeight + " in " + el.clientWidth + "×" + el.clientHeight);
    }
  }
  return out;`;

const click = (driver, selector) => driver.execute(`const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;`, [selector]);

// The focus-mode button's tooltips (hide the side panels, show them) in each language.
const FOCUS_TITLES = {
  en: ["Hide side panels (F)", "Show side panels (F / Esc)"],
  th: ["ซ่อนแผงด้านข้าง (F)", "แสดงแผงด้านข้าง (F / Esc)"],
};

// One window, without or with AI files, checked in both languages.
function windowSuite(withAi) {
  const label = withAi ? "ai" : "plain";
  describe(`the screen at 1440 × 900 ${withAi ? "with" : "without"} AI files`, () => {
    const home = mkdtempSync(join(tmpdir(), `lq-e2e-layout-${label}-`));
    let driver;
    let withPhoto = false;
    let ai = null;
    const shot = async (name) => writeFileSync(join(opts.out, `e2e-layout-${label}-${name}.png`), await driver.screenshot());
    const run = (script, args = []) => driver.execute(script, args);

    before(async () => {
      delete process.env.LQ_AI_DIR;
      if (withAi) {
        ai = makeAiFolder(home);
        if (ai) process.env.LQ_AI_DIR = ai;
      }
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
      delete process.env.LQ_AI_DIR;
      const photo = existsSync(PHOTO);
      await driver.newSession(photo ? [PHOTO] : []);
      const page = await driver.waitForPage();
      assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
      withPhoto = photo && Boolean(await waitIn(driver, `return document.querySelector(".preview-frame canvas.processed[data-frame]")
        && document.querySelector(".status-text").textContent !== "Ready" && (() => { ${SETTLED} })();`, 50000));
      console.log(`# ${label}: with a photo: ${withPhoto}; AI folder: ${ai ?? "none"}`);
    });
    after(() => closeWindow(driver, home));

    for (const lang of ["en", "th"]) {
      describe(lang === "en" ? "in English" : "in Thai", () => {
        before(async () => {
          await driver.reload(`localStorage.setItem("lumaquill.lang", arguments[0]); localStorage.setItem("lumaquill.browser.section", '"presets"');
            localStorage.setItem("lumaquill.batch.folder", '"/srv/photos"')`, [lang]);
          assert.ok(await waitIn(driver, `return document.documentElement.lang === arguments[0] && (() => { ${SETTLED} })();`, 30000, [lang]),
            "the screen is idle in its language");
          if (withAi && ai) {
            assert.ok(await waitIn(driver, `return document.querySelectorAll(".toolbar .denoise-wrap").length === 3;`, 30000),
              "the three AI tool buttons are on the toolbar");
          }
          // The toolbar takes its density a frame after its buttons changed.
          await framesOf(driver);
        });

        it("is the window's own size", async () => {
          assert.deepEqual(await run(`return [innerWidth, innerHeight];`), [1440, 900]);
        });

        it("has every toolbar control on top at its own centre, inside the toolbar", async () => {
          await shot(`${lang}-screen`);
          const count = await run(`return [...document.querySelectorAll(".toolbar .ui-btn")].filter((e) => e.getClientRects().length > 0).length;`);
          assert.ok(count >= (withAi && ai ? 17 : 14), `the toolbar's buttons are shown: ${count}`);
          assert.deepEqual(await run(NOT_ON_TOP, [".toolbar .ui-btn, .toolbar .zoom-value", ".toolbar"]), []);
        });

        it("places the edge tabs on the centre's edges, beside the side panels", async () => {
          const r = await run(`const box = (s) => { const b = document.querySelector(s).getBoundingClientRect(); return [b.left, b.right].map(Math.round); };
            return { left: box(".edge-left"), right: box(".edge-right"), browser: box(".browser"), adjust: box(".adjust"), center: box(".center") };`);
          assert.deepEqual(r.left, [r.browser[1], r.browser[1] + 16], "the left tab against the preset browser");
          assert.deepEqual(r.right, [r.adjust[0] - 16, r.adjust[0]], "the right tab against the adjustment panel");
          assert.deepEqual(await run(NOT_WHOLE, [".edge-toggle"]), []);
        });

        it("cuts no label of the right panel's starting cards or of the toolbar", async () => {
          // The toolbar fits itself in the frame after its controls change: read once that has run.
          const cut = await waitFor(() => run(CUT, [".adjust, .toolbar"]), (c) => c.length === 0, { ms: 5000 }).catch(() => run(CUT, [".adjust, .toolbar"]));
          assert.deepEqual(cut, []);
          // The second starting card, for the eye.
          await run(`document.querySelector(".adjust-scroll").scrollTop = 1e6; return null;`);
          await framesOf(driver);
          await shot(`${lang}-cards`);
          await run(`document.querySelector(".adjust-scroll").scrollTop = 0; return null;`);
        });

        it("cuts no label of the AI tools' pop-ups", async (t) => {
          if (!withAi || !ai || !withPhoto) return t.skip("needs the fixture photo and the AI runtime's packages");
          for (const kind of ["denoise", "detail", "sharpen"]) {
            const button = `.denoise-wrap[data-kind="${kind}"] > .tool-btn`;
            assert.equal(await click(driver, button), true, kind);
            assert.ok(await waitIn(driver, `return document.querySelector('.denoise-wrap[data-kind="${kind}"] .denoise-pop');`), `the ${kind} pop-up`);
            // The denoise pop-up fills in the photo's noise level once it is measured.
            if (kind === "denoise") await waitIn(driver, `return document.querySelector(".denoise-pop .denoise-auto");`, 20000);
            await shot(`${lang}-${kind}`);
            const cut = await run(CUT, [".denoise-pop"]);
            const covered = await run(NOT_WHOLE, [".denoise-pop"]);
            await click(driver, button);
            assert.deepEqual(cut, [], kind);
            assert.deepEqual(covered, [], kind);
          }
        });

        it("shows the focus mode's save button whole, above the status bar", async () => {
          const [hide, show] = FOCUS_TITLES[lang];
          assert.equal(await click(driver, `.toolbar .tool-btn[title='${hide}']`), true);
          assert.ok(await waitIn(driver, `return document.querySelector(".full-apply");`), "the gold button");
          const faults = await run(NOT_WHOLE, [".full-apply"]);
          const gap = await run(`return Math.round(document.querySelector(".statusbar").getBoundingClientRect().top
            - document.querySelector(".full-apply").getBoundingClientRect().bottom);`);
          await shot(`${lang}-focus`);
          assert.equal(await click(driver, `.toolbar .tool-btn[title='${show}']`), true);
          assert.ok(await waitIn(driver, `return document.querySelector(".adjust");`), "the side panels are back");
          assert.deepEqual(faults, []);
          assert.equal(gap, 16, "16 above the status bar");
        });

        it("shows the batch dialog's folder as written and cuts none of its labels", async () => {
          assert.equal(await click(driver, ".toolbar .batch-btn"), true);
          assert.ok(await waitIn(driver, `return document.querySelector(".batch-card .batch-path");`), "the batch dialog");
          // Where the path's first and last characters are drawn, and which character is drawn
          // 30 pixels into the box (a long path's visible part).
          const ends = `const text = document.querySelector(".batch-path").firstChild; const all = text.textContent;
            const from = all.indexOf("/srv"), to = all.lastIndexOf("s") + 1;
            const at = (i) => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect().left; };
            const box = document.querySelector(".batch-path").getBoundingClientRect();
            const hit = document.caretRangeFromPoint(box.left + 30, box.top + box.height / 2);
            return { text: all.slice(from, to), first: at(from), last: at(to - 1), box: [box.left, box.right],
              shown: hit && hit.startContainer === text ? hit.startOffset / all.length : null };`;
          const short = await run(ends);
          await shot(`${lang}-batch`);
          const cut = await run(CUT, [".batch-card"]);
          // A long path shows its end.
          const long = "/srv/photos/" + "a-long-folder-name/".repeat(12) + "last";
          await click(driver, ".batch-card .modal-actions .btn-gray");
          await run(`localStorage.setItem("lumaquill.batch.folder", JSON.stringify(arguments[0])); return null;`, [long]);
          await waitIn(driver, `return !document.querySelector(".batch-card");`);
          await click(driver, ".toolbar .batch-btn");
          assert.ok(await waitIn(driver, `return document.querySelector(".batch-path")?.textContent.includes(arguments[0]);`, 15000, [long]),
            "the long folder in the dialog");
          const far = await run(ends);
          await run(`localStorage.setItem("lumaquill.batch.folder", '"/srv/photos"'); return null;`);
          await click(driver, ".batch-card .modal-actions .btn-gray");
          await waitIn(driver, `return !document.querySelector(".batch-card");`);

          assert.equal(short.text, "/srv/photos");
          assert.ok(short.first < short.last, `"/" is drawn first: ${JSON.stringify(short)}`);
          assert.ok(short.first >= short.box[0] - 0.5 && short.first < short.box[0] + 2, `at the box's left edge: ${JSON.stringify(short)}`);
          assert.deepEqual(cut, []);
          assert.ok(far.shown > 0.5, `the end of a long path is shown: ${JSON.stringify(far)}`);
        });

        it("shows the closing question's buttons whole and uncut", async (t) => {
          if (!withPhoto) return t.skip("needs the fixture photo");
          // An unsaved change, then the window's close request as the window sends it.
          await run(`const track = ${EXPOSURE_TRACK}; track.focus();
            track.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, shiftKey: true }));
            track.blur(); return null;`);
          assert.ok(await waitIn(driver, SETTLED, 30000), "the change is rendered");
          await run(`__lqNative.onEvent("close-requested", "null"); return null;`);
          assert.ok(await waitIn(driver, `return document.querySelector(".modal-cover .modal .modal-actions");`), "the closing question");
          const faults = await run(NOT_WHOLE, [".modal-actions .ui-btn"]);
          const cut = await run(CUT, [".modal"]);
          await shot(`${lang}-close`);
          await click(driver, ".modal-actions .btn-gray");
          assert.ok(await waitIn(driver, `return !document.querySelector(".modal-cover");`), "kept editing");
          assert.deepEqual(faults, []);
          assert.deepEqual(cut, []);
        });
      });
    }
  });
}

// The smallest window the program allows and a long error, with the AI files but without the
// portrait model, in both languages: the toolbar's controls lie side by side in the toolbar or,
// the ones that do not fit, under its "More" button; the zoom level stays in sight; the status
// bar's right-hand group stays whole and its language switch answers a real click.
function smallSuite() {
  describe("the screen at 1024 × 680 and with a long error, with AI files but no portrait model", () => {
    const home = mkdtempSync(join(tmpdir(), "lq-e2e-layout-small-"));
    let driver;
    let ai = null;
    const shot = async (name) => writeFileSync(join(opts.out, `e2e-layout-small-${name}.png`), await driver.screenshot());
    const run = (script, args = []) => driver.execute(script, args);
    const frames = () => framesOf(driver);
    const resize = (width, height) => resizeOf(driver, width, height);
    const realClick = (selector) => clickOf(driver, selector);
    const TOOLBAR_CONTROLS = ".toolbar .ui-btn, .toolbar .zoom-value";
    // The right-hand group's controls and the version (the extras' badges, the language switch).
    const RIGHT_GROUP = ".status-right button, .status-right .profile-badge, .status-right .lang-switch .ui-btn, .status-right > .status-item:last-child";
    // The zoom level as shown in the zoom box, once, whole and on top.
    const ZOOM_SHOWN = `${NAME}
      const level = [...document.querySelectorAll(".toolbar .zoom-value")].filter(shown);
      if (level.length !== 1) return "shown " + level.length + " times";
      const r = level[0].getBoundingClientRect(), hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit && level[0].closest(".zoom-box").contains(hit) ? level[0].textContent : name(level[0]) + " under " + name(hit);`;
    // The toolbar's controls not on top or outside it, and the zoom level as shown, once the
    // toolbar has settled (it fits itself a frame after the window's size changes).
    const settledToolbar = (what) => steadyRead(driver, `return { faults: (() => { ${NOT_ON_TOP} })(), zoom: (() => { ${ZOOM_SHOWN} })() };`,
      () => true, { args: [TOOLBAR_CONTROLS, ".toolbar"], what });
    // The status text as laid out: its widths, whether it is cut, and how a cut shows.
    const STATUS = `const s = document.querySelector(".status"), text = s.querySelector(".status-text"), style = getComputedStyle(text);
      return { tone: s.getAttribute("data-tone"), state: document.querySelector("[data-state]").getAttribute("data-state"),
        text: text.textContent, title: s.getAttribute("title"), window: innerWidth, width: text.clientWidth, needs: text.scrollWidth,
        cut: text.scrollWidth > text.clientWidth, ellipsis: style.textOverflow === "ellipsis" && style.whiteSpace === "nowrap"
          && ["hidden", "clip"].includes(style.overflowX), lang: document.documentElement.lang };`;
    // The status bar once the window at `width` has settled on the error again: a resize renders
    // the preview anew, whose mark stands in the status bar for a moment.
    const settledError = (width) => steadyRead(driver, STATUS, (s) => s.window === width && s.state === "ready" && s.tone === "error",
      { ms: 30000, hold: 600, what: `${width}: the status bar's error, laid out` });

    before(async () => {
      delete process.env.LQ_AI_DIR;
      ai = makeAiFolder(home, false);
      if (ai) process.env.LQ_AI_DIR = ai;
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
      delete process.env.LQ_AI_DIR;
      await driver.newSession(existsSync(PHOTO) ? [PHOTO] : []);
      const page = await driver.waitForPage();
      assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
      console.log(`# small: AI folder: ${ai ?? "none"}`);
    });
    after(() => closeWindow(driver, home));

    for (const lang of ["en", "th"]) {
      describe(lang === "en" ? "in English" : "in Thai", () => {
        before(async () => {
          await driver.reload(`localStorage.setItem("lumaquill.lang", arguments[0]); localStorage.setItem("lumaquill.browser.section", '"presets"');`, [lang]);
          assert.ok(await waitIn(driver, `return document.documentElement.lang === arguments[0] && (() => { ${SETTLED} })();`, 30000, [lang]),
            "the screen is idle in its language");
          if (ai) {
            assert.ok(await waitIn(driver, `return document.querySelectorAll(".toolbar .denoise-wrap").length === 3;`, 30000),
              "the three AI tool buttons are on the toolbar");
          }
        });

        it("lays the toolbar's controls side by side and keeps the zoom level in sight at every width", async () => {
          for (const width of [1440, 1320, 1200, 1100, 1024]) {
            await resize(width, 900);
            const laid = await settledToolbar(`${width}`);
            assert.deepEqual(laid.faults, [], `${width}`);
            assert.match(laid.zoom, /^\S+$/, `${width}`);
          }
        });

        it("at 1024 × 680 lays the toolbar's controls side by side, the ones that do not fit under its More button", async () => {
          await resize(1024, 680);
          const laid = await settledToolbar("1024 × 680");
          await shot(`${lang}-toolbar`);
          const all = await run(`return document.querySelectorAll(".toolbar .ui-btn:not(.tb-more)").length;`);
          const inBar = await run(`return [...document.querySelectorAll(".toolbar .ui-btn")].filter((e) => getComputedStyle(e).visibility !== "hidden").length;`);
          assert.deepEqual(laid.faults, [], "the first row");
          assert.deepEqual(await run(NOT_WHOLE, [".toolbar .tb-more"]), [], "the More button");
          assert.match(laid.zoom, /^\S+$/, "the zoom level");
          assert.ok(inBar < all, `some controls wait under More: ${inBar} of ${all} shown`);
          // Opened, every control is shown, on top, inside the rows; a press outside closes them.
          await realClick(".toolbar .tb-more");
          assert.ok(await waitIn(driver, `return document.querySelector(".tb-rows.is-open");`), "the rows under the toolbar open");
          await shot(`${lang}-more`);
          const shown = await run(`return [...document.querySelectorAll(".toolbar .ui-btn:not(.tb-more)")].filter((e) => getComputedStyle(e).visibility !== "hidden").length;`);
          const faults = await run(NOT_ON_TOP, [TOOLBAR_CONTROLS, ".tb-rows"]);
          const below = await run(`return [...document.querySelectorAll(".toolbar .ui-btn")].filter((e) =>
            e.getBoundingClientRect().bottom > document.querySelector(".tb-rows").getBoundingClientRect().bottom + 0.5).length;`);
          // An AI tool's pop-up opens whole from under More.
          const tool = `.tb-rows .denoise-wrap[data-kind="denoise"] > .tool-btn`;
          let pop = [];
          if (ai) {
            await realClick(tool);
            assert.ok(await waitIn(driver, `return document.querySelector(".denoise-wrap .denoise-pop");`), "the denoise pop-up");
            await shot(`${lang}-more-denoise`);
            pop = await run(NOT_WHOLE, [".denoise-pop"]);
            await realClick(tool);
            assert.ok(await waitIn(driver, `return !document.querySelector(".denoise-pop");`), "the pop-up closed");
          }
          await realClick(".status-dot");
          assert.ok(await waitIn(driver, `return !document.querySelector(".tb-rows.is-open");`), "closed by a press outside");
          assert.deepEqual(pop, [], "the AI tool's pop-up");
          assert.equal(shown, all, "every control under More is shown");
          assert.deepEqual(faults, []);
          assert.equal(below, 0, "no control below the rows");
        });

        it("shows a long error without pushing the right-hand group away, at 1440 × 900 and at 1024 × 680", async (t) => {
          if (!ai || !existsSync(PHOTO)) return t.skip("needs the fixture photo and the AI runtime's packages");
          // A photo's start preset that reshapes the body: its preview needs the portrait model.
          await run(`window.dispatchEvent(new CustomEvent("orvantis:start-preset", { detail: { schemaVersion: 1, id: "e2e-slim",
            name: "Slim", effects: [{ effect: "filter.body-shape", params: { slim: 40 } }] } })); return null;`);
          const error = await waitFor(() => run(STATUS), (s) => s.tone === "error", { what: "the preview's error in the status bar" });
          assert.match(error.text, /selfie_multiclass_256x256\.onnx/);
          for (const [width, height] of [[1440, 900], [1024, 680]]) {
            await resize(width, height);
            const status = await settledError(width);
            await shot(`${lang}-status-${width}`);
            const seen = `${width}: ${JSON.stringify(status)}`;
            assert.deepEqual(await run(NOT_WHOLE, [RIGHT_GROUP]), [], `${width}: the right-hand group`);
            assert.deepEqual(await run(NOT_ON_TOP, [TOOLBAR_CONTROLS, ".toolbar"]), [], `${width}: the toolbar`);
            assert.equal(status.title, status.text, `the whole text as its tooltip: ${seen}`);
            assert.deepEqual(await run(CUT, [".status-right"]), [], `${width}: nothing of the right-hand group cut`);
            if (width === 1024) assert.ok(status.cut, `the status text gives way: ${seen}`);
            // Cut, the text ends in "…".
            if (status.cut) assert.ok(status.ellipsis, `the cut status text ends in an ellipsis: ${seen}`);
          }
          // The language switch answers a real click at the smallest size, and again back.
          const other = lang === "en" ? "th" : "en";
          for (const [from, to] of [[lang, other], [other, lang]]) {
            await realClick(".lang-switch .ui-btn:not(.is-active)");
            assert.ok(await waitIn(driver, `return document.documentElement.lang === arguments[0];`, 30000, [to]), `switched from ${from} to ${to}`);
            await frames();
            assert.deepEqual(await run(NOT_WHOLE, [RIGHT_GROUP]), [], `the right-hand group in ${to}`);
          }
          await resize(1440, 900);
        });
      });
    }
  });
}

windowSuite(false);
windowSuite(true);
smallSuite();
