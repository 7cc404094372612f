// End-to-end test of the toolbar at every window size, in the real window, without AI files and
// with the AI runtime's tiny test models but no portrait model, in English and in Thai: every
// control the toolbar shows at 1920 × 1080 is, at each smaller size down to the smallest the
// program allows (1024 × 680), on top in the toolbar, or on top in the rows under it after one
// click of its "More" button; the zoom box stays in the toolbar's first row; and at 1440 × 900 a
// real click on the zoom box's "+" changes the zoom level, while neither it nor "Fill" moves any
// control. With the fixture photo when it exists. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Driver, parseArgs, closeWindow, waitFor } from "./webdriver.mjs";
import { makeAiFolder, NAME, PHOTO, realClick, resize, SETTLED, steadyRead, waitIn } from "./window-checks.mjs";

const opts = parseArgs(process.argv.slice(2));
const WIDEST = [1920, 1080];
const SIZES = [[1600, 1000], [1440, 900], [1366, 800], [1280, 800], [1200, 760], [1100, 720], [1024, 680]];

// The toolbar's classes, the zoom level and whether the zoom box holds it whole, and the toolbar's
// controls (its pop-ups' own buttons aside) with, for each, its name (tooltip or label), whether
// it is shown (not hidden under the "More" button), on top at its centre or else what lies over
// it, whether it is in the zoom box, and its box.
const CONTROLS = `${NAME}
  const bar = document.querySelector(".toolbar");
  const controls = [...bar.querySelectorAll(".ui-btn:not(.tb-more)")].filter((e) => !e.closest(".denoise-pop"));
  const level = document.querySelector(".zoom-value");
  return { classes: bar.className, open: Boolean(document.querySelector(".tb-rows.is-open")),
    zoom: level.textContent, zoomFits: level.scrollWidth <= level.clientWidth, controls: controls.map((e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { name: e.getAttribute("title") || e.getAttribute("aria-label") || e.textContent.trim(),
        shown: e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden",
        onTop: Boolean(hit && (hit === e || e.contains(hit))), under: hit && !(hit === e || e.contains(hit)) ? name(hit) : null,
        inZoomBox: Boolean(e.closest(".zoom-box")), box: [r.left, r.top, r.width, r.height].map(Math.round) };
    }) };`;

// The toolbar as laid out once it has settled (it fits itself a frame after its size or its
// controls change). The last read on failure.
const settledToolbar = (driver, what) => steadyRead(driver, CONTROLS, () => true, { what: `${what}: the toolbar settled` });

function suite(withAi) {
  const label = withAi ? "ai" : "plain";
  describe(`the toolbar ${withAi ? "with AI files but no portrait model" : "without AI files"}`, () => {
    const home = mkdtempSync(join(tmpdir(), `lq-e2e-toolbar-${label}-`));
    let driver;
    let ai = null;
    const run = (script, args = []) => driver.execute(script, args);
    const shot = async (name) => writeFileSync(join(opts.out, `e2e-toolbar-${label}-${name}.png`), await driver.screenshot());

    before(async () => {
      delete process.env.LQ_AI_DIR;
      if (withAi) {
        ai = makeAiFolder(home, false);
        if (ai) process.env.LQ_AI_DIR = ai;
      }
      driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
      delete process.env.LQ_AI_DIR;
      await driver.newSession(existsSync(PHOTO) ? [PHOTO] : []);
      const page = await driver.waitForPage();
      assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
      console.log(`# ${label}: photo: ${existsSync(PHOTO)}; AI folder: ${ai ?? "none"}`);
    });
    after(() => closeWindow(driver, home));

    for (const lang of ["en", "th"]) {
      describe(lang === "en" ? "in English" : "in Thai", () => {
        // The controls 1920 × 1080 shows, by name.
        let reference = [];

        before(async () => {
          await driver.reload(`localStorage.setItem("lumaquill.lang", arguments[0]); localStorage.setItem("lumaquill.browser.section", '"presets"');`, [lang]);
          assert.ok(await waitIn(driver, `return document.documentElement.lang === arguments[0] && (() => { ${SETTLED} })();`, 30000, [lang]),
            "the screen is idle in its language");
          if (ai) {
            assert.ok(await waitIn(driver, `return document.querySelectorAll(".toolbar .denoise-wrap").length === 3;`, 30000),
              "the three AI tool buttons are on the toolbar");
          }
          await resize(driver, ...WIDEST);
          const widest = await settledToolbar(driver, "1920 × 1080");
          await shot(`${lang}-1920`);
          reference = widest.controls.filter((c) => c.shown).map((c) => c.name);
          assert.equal(new Set(reference).size, reference.length, `each control has a name of its own: ${reference}`);
          assert.ok(widest.controls.some((c) => c.inZoomBox && c.shown), `the zoom box at 1920 × 1080: ${reference}`);
          assert.ok(reference.length >= (ai ? 20 : 17), `the toolbar's controls: ${reference.length}`);
        });

        it("keeps every control within one click, the zoom box in front, at every size down to 1024 × 680", async () => {
          const faults = [];
          for (const [width, height] of SIZES) {
            await resize(driver, width, height);
            const where = `${width} × ${height}`;
            const laid = await settledToolbar(driver, where);
            const byName = new Map(laid.controls.map((c) => [c.name, c]));
            const missing = reference.filter((n) => !byName.has(n));
            if (missing.length) faults.push(`${where}: gone from the page: ${missing.join(", ")}`);
            const zoomBox = laid.controls.filter((c) => c.inZoomBox);
            if (zoomBox.length !== 2 || !zoomBox.every((c) => c.shown && c.onTop))
              faults.push(`${where}: the zoom box is not in front: ${JSON.stringify(zoomBox)} (${laid.classes})`);
            const elsewhere = reference.filter((n) => byName.has(n) && !(byName.get(n).shown && byName.get(n).onTop));
            if (elsewhere.length === 0) continue;
            // The others lie in the rows under the toolbar, after one click of its "More" button.
            const more = await run(`const m = document.querySelector(".toolbar .tb-more"); return Boolean(m && m.getClientRects().length);`);
            if (!more) {
              faults.push(`${where}: ${elsewhere.join(", ")} not on top, and no More button (${laid.classes}): ` +
                JSON.stringify(laid.controls.filter((c) => elsewhere.includes(c.name))));
              continue;
            }
            await realClick(driver, ".toolbar .tb-more");
            const open = await settledToolbar(driver, `${where}, More open`);
            await shot(`${lang}-${width}-more`);
            const openByName = new Map(open.controls.map((c) => [c.name, c]));
            const unreachable = elsewhere.filter((n) => !(openByName.get(n)?.shown && openByName.get(n)?.onTop));
            if (!open.open) faults.push(`${where}: the More button did not open the rows`);
            if (unreachable.length)
              faults.push(`${where}: not on top with More open: ${JSON.stringify(open.controls.filter((c) => unreachable.includes(c.name)))}`);
            await realClick(driver, ".toolbar .tb-more");
            await waitFor(() => run(`return !document.querySelector(".tb-rows.is-open");`), Boolean, { what: `${where}: the rows closed` });
          }
          assert.deepEqual(faults, []);
        });

        it("at 1440 × 900, changes the zoom level with a real click on the zoom box's +, and no zoom button moves a control", async () => {
          await resize(driver, 1440, 900);
          const start = await settledToolbar(driver, "1440 × 900");
          await shot(`${lang}-1440`);
          const layout = (t) => t.controls.map((c) => [c.name, c.shown, c.box]);
          const steps = [];
          for (const [what, selector] of [["+", ".zoom-box .zoom-step:last-child"], ["Fill", ".fit-btn + .seg-btn"], ["Fit", ".fit-btn"]]) {
            const before = await settledToolbar(driver, `before ${what}`);
            await realClick(driver, `.toolbar ${selector}`);
            const after = await waitFor(() => run(`return document.querySelector(".zoom-value").textContent;`), (z) => z !== before.zoom,
              { ms: 30000, what: `the zoom level after ${what} (it read ${before.zoom})` });
            const laid = await settledToolbar(driver, `after ${what}`);
            steps.push([what, before.zoom, after]);
            assert.ok(laid.zoomFits, `the zoom box holds the level ${after} whole`);
            assert.deepEqual(layout(laid), layout(start), `${what} (${before.zoom} → ${after}) moves no control`);
          }
          console.log(`# ${label} ${lang}: zoom ${JSON.stringify(steps)}`);
          // Back to the fit.
          assert.equal((await settledToolbar(driver, "fit")).zoom, start.zoom);
        });
      });
    }
  });
}

suite(false);
suite(true);
