// End-to-end test of the portrait studio without its AI model, in the real window: an AI folder of
// the AI runtime's tiny test models without the portrait (people) model. Switching to the studio
// keeps the photo's preview and its status; the thumbnails that can be drawn are drawn, the others
// show the empty frame with a hint as their tooltip, in English and in Thai; choosing a preset
// that needs the missing model shows the back end's error. Screenshots go into the build folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { Driver, parseArgs, waitFor, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const fixtures = process.env.LQ_FIXTURES ?? join(homedir(), ".cache", "lumaquill-fixtures");
// The fixture photo when it is there, else the decoder's small seed photo.
const PLANT = join(fixtures, "usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg");
const PHOTO = existsSync(PLANT) ? PLANT : join(repo, "app/photo/fuzz/corpus/fuzz_decode/seed.jpg");
const RUNTIME = process.env.LQ_TEST_AI_RUNTIME
  ?? join(repo, "lq-ai/runtime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1");
const MODELS = process.env.LQ_TEST_AI_MODELS ?? join(repo, "lq-ai/tests/fixtures/models");
const home = mkdtempSync(join(tmpdir(), "lq-e2e-portrait-"));
// A preset of the user's own that needs no AI: listed in every studio, its thumbnail is drawn.
const MINE = JSON.stringify([{ schemaVersion: 1, id: "user-warm", name: "Warm mine", category: "Core", favorite: false, builtIn: false,
  collections: ["My Presets"], effects: [{ effect: "core.basic", params: { temperature: 30 } }] }]);
let driver;

// The AI folder: the depth model and the three AI tools, no portrait model.
function makeAiFolder() {
  const folder = join(home, "ai");
  mkdirSync(folder);
  symlinkSync(RUNTIME, join(folder, "libonnxruntime.so.1"));
  for (const [name, model] of [["depth_anything_v2_vits.onnx", "depth_mean3.onnx"], ["ai_denoise.onnx", "restore_add.onnx"],
    ["ai_detail.onnx", "restore_add.onnx"], ["ai_sharpen.onnx", "restore_add.onnx"]])
    symlinkSync(join(MODELS, model), join(folder, name));
  return folder;
}

const shot = async (name) => writeFileSync(join(opts.out, `e2e-portrait-${name}.png`), await driver.screenshot());
const click = (selector) => driver.execute(`const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;`, [selector]);

// The screen once idle: its state, the status text and tone, whether the stage shows the photo,
// and per preset row in the list its id, thumbnail image (or none), tooltip and whether it is in
// view: reaching into the list's scrolling area extended by 240 pixels above and below, the rows
// whose thumbnails the page renders (how many depends on the window's height).
const SCREEN = `const status = document.querySelector(".status");
  const area = document.querySelector(".browser-scroll").getBoundingClientRect();
  return { state: document.querySelector("[data-state]").getAttribute("data-state"),
    tone: status.getAttribute("data-tone"), status: document.querySelector(".status-text").textContent,
    photo: Boolean(document.querySelector(".preview-frame canvas.processed[data-frame]")),
    rows: [...document.querySelectorAll(".preset-row")].map((r) => {
      const thumb = r.querySelector(".preset-thumb");
      const box = r.getBoundingClientRect();
      return { id: r.getAttribute("data-preset"), img: Boolean(thumb.querySelector("img")), title: thumb.getAttribute("title"),
        inView: box.bottom >= area.top - 240 && box.top <= area.bottom + 240 };
    }) };`;
const screen = () => driver.execute(SCREEN);
// Idle with the thumbnails of the rows in view settled: each drawn or marked with a hint.
const settled = (hint) => waitFor(screen, (s) => s.state === "ready" && s.tone !== "busy" && s.rows.some((r) => r.inView)
  && s.rows.filter((r) => r.inView).every((r) => r.img || r.title === hint), { ms: 60000, what: "the portrait thumbnails" });

describe("the portrait studio without its AI model", () => {
  before(async () => {
    assert.ok(existsSync(RUNTIME), `the AI runtime is there: ${RUNTIME}`);
    process.env.LQ_AI_DIR = makeAiFolder();
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home: join(home, "user") });
    delete process.env.LQ_AI_DIR;
    await driver.newSession([PHOTO]);
    const page = await driver.waitForPage();
    assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${page.state} ${page.text ?? ""}`);
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en"); localStorage.setItem("lumaquill.browser.section", '"presets"');
      localStorage.setItem("lumaquill.browser.category", '"All"'); localStorage.removeItem("orvantis.studio");
      localStorage.setItem("orvantis.userPresets.v1", arguments[0])`, [MINE]);
    await waitFor(screen, (s) => s.photo && /^Preview /.test(s.status) && s.state === "ready", { ms: 40000, what: "the photo's preview" });
  });
  after(() => closeWindow(driver, home));

  it("keeps the preview and its status, and draws the thumbnails it can", async () => {
    assert.ok(await click('.studio-tab[data-studio="ilvo"]'), "the portrait studio's tab");
    const shown = await settled("Needs the AI files");
    await shot("en");
    assert.equal(shown.tone, "ok", `the status stands: ${shown.status}`);
    assert.match(shown.status, /^Preview \d+×\d+ · \d+ ms$/);
    assert.ok(shown.photo, "the stage shows the photo");
    assert.deepEqual(shown.rows[0], { id: "user-warm", img: true, title: "Warm mine", inView: true }, "the preset without AI is drawn");
    assert.ok(shown.rows.some((r) => r.title === "Needs the AI files" && !r.img), "a preset that needs the portrait model shows the hint");
    // Each category in turn: every thumbnail in view is drawn or shows the hint (all the studio's
    // own presets use the portrait masks).
    const drawn = [];
    for (const category of ["Skin", "Face", "Makeup", "Body", "Background", "Ilvo Looks"]) {
      assert.ok(await driver.execute(`const e = [...document.querySelectorAll(".cat-tile")].find((c) => c.querySelector(".cat-name").textContent === arguments[0]);
        if (!e) return false; e.click(); return true;`, [category]), category);
      const seen = await settled("Needs the AI files");
      assert.equal(seen.tone, "ok", `${category}: the status stands: ${seen.status}`);
      drawn.push(...seen.rows.filter((r) => r.img).map((r) => r.id));
    }
    assert.deepEqual(drawn, []);
    await driver.execute(`[...document.querySelectorAll(".cat-tile")][0].click(); return null;`);
    await settled("Needs the AI files");
  });

  it("shows the hint in Thai", async () => {
    await driver.reload(`localStorage.setItem("lumaquill.lang", "th")`);
    const shown = await settled("ต้องมีไฟล์ AI");
    await shot("th");
    assert.equal(shown.tone, "ok", `the status stands: ${shown.status}`);
    assert.ok(shown.rows.some((r) => r.title === "ต้องมีไฟล์ AI" && !r.img));
    await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
    await settled("Needs the AI files");
  });

  it("shows the error once the photo's own edit needs the missing model", async () => {
    const needing = (await screen()).rows.find((r) => r.title === "Needs the AI files");
    assert.ok(await click(`.preset-row[data-preset="${needing.id}"] .preset-thumb`), `the preset ${needing.id}`);
    // The edit on screen is another studio's preset: the choice replaces it.
    await waitFor(() => driver.execute(`const b = [...document.querySelectorAll(".preset-choice .ui-btn")].find((x) => x.textContent === "Replace");
      if (b) b.click(); return Boolean(b) || document.querySelector(".status").getAttribute("data-tone") === "error";`), Boolean,
    { what: "the preset's choice or its error" });
    const failed = await waitFor(screen, (s) => s.state === "ready" && s.tone === "error", { ms: 30000, what: "the error of the chosen preset" });
    await shot("error");
    assert.match(failed.status, /AI file/);
  });
});
