// The steps of a save and of a batch run in the real window, and of the window's program, shared
// by the tests that drive them (saving.mjs, ending.mjs, signals.mjs).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, realpathSync } from "node:fs";
import { join, relative } from "node:path";
import { promisify } from "node:util";
import { Driver, waitFor as until } from "./webdriver.mjs";

// The screen is idle (no render, no busy status) with the main button enabled.
export const IDLE = `document.querySelector("[data-state]").getAttribute("data-state") === "ready"
  && document.querySelector(".status").getAttribute("data-tone") !== "busy"
  && !document.querySelector(".adjust-footer .btn-save").classList.contains("is-disabled")`;
export const SAVING = `document.querySelector(".status-text").textContent === "Saving at full resolution…"`;

// Starts the window on `photo` with the user folders in `home`, in English, once the page is
// there; answers its driver. With `target`, the window is the program the test started itself
// on `photo` (Driver.start).
export async function startWindow(opts, home, photo, target = undefined) {
  const driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home, target });
  await driver.newSession([photo]);
  const page = await driver.waitForPage();
  assert.ok(["ready", "rendering"].includes(page.state), `the page started: ${JSON.stringify(page)}`);
  const reloaded = await driver.reload(`localStorage.setItem("lumaquill.lang", "en")`);
  assert.ok(["ready", "rendering"].includes(reloaded.state), `the page reloaded: ${JSON.stringify(reloaded)}`);
  return driver;
}

// The steps on the window of the driver `current()` answers.
export function windowSteps(current) {
  // Waits in the page until the function body returns something truthy, polling every 50 ms;
  // answers that value, or null when `ms` passed first.
  const waitFor = (body, ms = 30000, args = []) => current().executeAsync(`const done = arguments[arguments.length - 1];
    const test = () => { ${body} }; const t0 = Date.now();
    (function poll() { let v = null; try { v = test(); } catch (e) { v = null; }
      if (v) return done(v); if (Date.now() - t0 > ${ms}) return done(null); setTimeout(poll, 50); })();`, args);
  const expectIn = async (what, body, ms, args) => {
    const value = await waitFor(body, ms, args);
    assert.ok(value, what);
    return value;
  };
  const BUTTON = `[...document.querySelectorAll(".ui-btn")].find((b) => b.textContent === arguments[0] && !b.classList.contains("is-disabled"))`;
  const clickButton = (label) => expectIn(`the button ${label}`, `const b = ${BUTTON}; if (b) b.click(); return Boolean(b);`, 30000, [label]);
  return {
    waitFor,
    expectIn,
    clickButton,
    // The save dialog answered at once with `path`.
    answerSaveWith: (path) => current().execute(`const path = arguments[0];
      window.__LUMAQUILL__.dialog.save = () => Promise.resolve(path); return null;`, [path]),
    // Presses the main button on an idle screen until the save has begun (a render that starts
    // just before a press disables the button for it).
    startSave: () => expectIn("the save began", `if (!(${SAVING}) && ${IDLE}) document.querySelector(".adjust-footer .btn-save").click();
      return ${SAVING};`, 60000),
    // Runs the batch dialog over `files` (its "Choose photos…" answered with them), saved as
    // `format`.
    startBatch: async (files, format) => {
      await current().execute(`const files = arguments[0]; window.__LUMAQUILL__.dialog.open = () => Promise.resolve(files); return null;`, [files]);
      await current().execute(`document.querySelector(".batch-btn").click(); return null;`);
      await clickButton("Choose photos…");
      await clickButton(format);
      await clickButton(`Start (${files.length} photos)`);
    },
    // The window's close request, as the window manager makes it.
    requestClose: () => current().execute(`window.__LUMAQUILL__.invoke("shell:test_close_request"); return null;`),
  };
}

// Whether the program's window is on the screen: a top-level window of its class that is shown.
// Asked of the screen itself, since a program whose end waits for a thread may no longer answer
// its driver while its window is still up.
export async function windowShown() {
  const xwininfo = (...args) => promisify(execFile)("xwininfo", args).then(({ stdout }) => stdout, () => "");
  const tops = await xwininfo("-root", "-children");
  for (const [, id] of tops.matchAll(/^\s*(0x[0-9a-f]+) .*\("lumaquill" "Lumaquill"\)/gm))
    if ((await xwininfo("-id", id)).includes("Map State: IsViewable")) return true;
  return false;
}

// Whether the JPEG file ends with its end marker.
export const wholeJpeg = (path) => readFileSync(path).subarray(-2).equals(Buffer.from([0xff, 0xd9]));

// The window's process: the child of the driver that runs the program `exe`; 0 when none does.
export function programPid(driver, exe) {
  const program = realpathSync(exe);
  const parent = driver.proc.pid;
  for (const task of readdirSync(`/proc/${parent}/task`))
    for (const child of readFileSync(`/proc/${parent}/task/${task}/children`, "utf8").split(" ").filter(Boolean)) {
      try {
        if (readlinkSync(`/proc/${child}/exe`) === program) return Number(child);
      } catch {
        // ended meanwhile
      }
    }
  return 0;
}

// Whether any thread of the process still runs (the process is neither gone nor a zombie its
// parent has not reaped yet). Its main thread alone is not enough: once that has ended, the process
// shows as a zombie while another of its threads may still be inside a call.
export function running(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).some((task) => {
      try {
        return !/^\d+ \(.*\) [ZX] /s.test(readFileSync(`/proc/${pid}/task/${task}/stat`, "utf8"));
      } catch {
        return false;  // ended meanwhile
      }
    });
  } catch {
    return false;
  }
}

// Waits until the process has ended.
export async function expectEnded(pid, ms = 30000) {
  await until(() => running(pid), (on) => !on, { ms, what: "the program ends once asked to" });
}

// The files under `folder` other than those named in `kept`, by their paths inside it.
export const filesMade = (folder, kept) => readdirSync(folder, { recursive: true, withFileTypes: true })
  .filter((e) => !e.isDirectory())
  .map((e) => relative(folder, join(e.parentPath ?? e.path, e.name)))
  .filter((name) => !kept.includes(name))
  .sort();

// What in the program's log shows that it crashed or ended out of order: a panic line, or the
// C++ run-time's last words.
export const crashed = (log) => log.split("\n").filter((line) => line.startsWith("[panic]") || line.includes("pure virtual method called"));
