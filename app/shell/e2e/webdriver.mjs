// A small W3C WebDriver client for driving the real program through WebKitWebDriver. The
// program runs with a private, temporary set of user folders.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

// How long each step may take before the test fails with its reason: generous for a loaded
// machine, but never the silent wait of a step that cannot finish.
const DRIVER_START_MS = 20000;   // the driver listening and answering its status
const SESSION_START_MS = 60000;  // the window started and connected to the driver
const SESSION_ATTEMPTS = 3;
const WINDOW_GONE_MS = 5000;     // the driver running no window while a session starts
const REQUEST_MS = 90000;        // any other request (page scripts have 60 s of their own)

// "--key value" and "--key=value" options into an object; other words are skipped.
export function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(argv[i]);
    if (!m) continue;
    out[m[1]] = m[2] ?? argv[++i];
  }
  return out;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Ends a test file's window (its session, then the driver and the window with it) and removes the
// folder the test made for it.
export async function closeWindow(driver, folder) {
  if (driver) {
    await driver.endSession().catch(() => {});
    driver.stop();
  }
  if (folder) rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// Reads until `ok` holds for the value read and answers that value. Past `ms` it fails with
// `what` and the last value, so a check neither waits for ever nor runs before the page is there.
// `options`: { ms, what }, or just the milliseconds.
export async function waitFor(read, ok = Boolean, options = {}) {
  const { ms = 20000, what = "the awaited state" } = typeof options === "number" ? { ms: options } : options;
  const t0 = Date.now();
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() - t0 > ms) throw new Error(`${what}: not reached within ${ms / 1000} s (last seen: ${JSON.stringify(value)})`);
    await sleep(50);
  }
}

// What the screen shows of the edit the history keeps (the stack with every setting, and the
// active preset): each card's effect, texts and controls, the guides' handles on the photo, and
// the preset marked active.
const EDIT_SHOWN = `return JSON.stringify([
  [...document.querySelectorAll(".filter-card")].map((c) => [c.getAttribute("data-effect"), c.textContent,
    [...c.querySelectorAll("[aria-valuenow]")].map((s) => s.getAttribute("aria-valuenow")),
    [...c.querySelectorAll("input")].map((i) => (i.type === "checkbox" || i.type === "radio" ? i.checked : i.value))]),
  [...document.querySelectorAll(".guide-layer [data-handle]")].map((h) => [h.getAttribute("data-handle"), h.style.left, h.style.top]),
  document.querySelector(".preset-caption.is-active")?.textContent ?? null]);`;
// The edit history merges a change into the step before it when it comes within this time of the
// last change (MERGE_WINDOW_MS in app/ui/src/editor/history.ts).
const MERGE_WINDOW_MS = 600;

// Waits until the edit on screen has stayed the same for the history's merge window, counted on
// the page's clock (the one the history stamps changes with) from the last time it was seen to
// change: the history records a change in the screen update that shows it, so the next change is
// then an undo step of its own. A change that shows up late starts the count again.
export async function editSettled(driver) {
  let shown = null;
  let since = 0;
  await waitFor(async () => {
    const [edit, now] = await driver.execute(`return [(() => { ${EDIT_SHOWN} })(), Date.now()];`);
    if (edit !== shown) [shown, since] = [edit, now];
    return now - since;
  }, (still) => still >= MERGE_WINDOW_MS, { what: "the edit unchanged for the history's merge window" });
}

// The TCP port the process listens on, or 0 while it listens on none: the driver is started on
// port 0, so the system gives it a free port that no other test can take in between.
export function listeningPort(pid) {
  const sockets = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) sockets.add(m[1]);
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    return 0;  // not started yet, or gone
  }
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let lines = [];
    try {
      lines = readFileSync(table, "utf8").split("\n").slice(1);
    } catch {
      continue;
    }
    for (const line of lines) {
      const [, local, , state, , , , , , inode] = line.trim().split(/\s+/);
      if (state === "0A" && sockets.has(inode)) return parseInt(local.split(":").pop(), 16);
    }
  }
  return 0;
}

// A TCP port that was free a moment ago (another process may take it before it is used).
export const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.once("error", reject);
  server.listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

// How many of the process's children still run (the driver's child is the window it starts).
function runningChildren(pid) {
  let count = 0;
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean)) {
        try {
          if (!/^\d+ \(.*\) Z /s.test(readFileSync(`/proc/${child}/stat`, "utf8"))) count++;
        } catch {
          // ended meanwhile
        }
      }
    }
  } catch {
    // the driver has ended
  }
  return count;
}

// The environment of the program with its user folders in `folders`.
export function programEnvironment(folders) {
  return {
    ...process.env,
    LOCALAPPDATA: join(folders, "local"),
    APPDATA: join(folders, "roaming"),
    XDG_DATA_HOME: join(folders, "data"),
    XDG_CACHE_HOME: join(folders, "cache"),
    XDG_CONFIG_HOME: join(folders, "config"),
    XDG_STATE_HOME: join(folders, "state"),
    ASAN_OPTIONS: "detect_leaks=0",
    // No shader cache: a web process that outlives the window would still be writing it while
    // the test removes the folders.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
}

// Drivers still running, stopped when the test process ends however it ends.
const running = new Set();
process.once("exit", () => { for (const d of running) d.kill(); });
for (const signal of ["SIGINT", "SIGTERM"]) process.once(signal, () => process.exit(1));

export class Driver {
  // Starts WebKitWebDriver; `home` keeps the user folders across drivers (else a fresh one). With
  // `target` ("127.0.0.1:PORT"), the driver starts no window: its sessions connect to the program
  // that the test started itself with programEnvironment's WEBKIT_INSPECTOR_SERVER on that port.
  static async start({ driver, exe, home, target }) {
    const folders = home ?? mkdtempSync(join(tmpdir(), "lq-e2e-"));
    const d = new Driver(null, null, exe, folders, home === undefined);
    Object.assign(d, { program: driver, env: programEnvironment(folders), target });
    try {
      await d.launch();
    } catch (error) {
      d.stop();
      throw error;
    }
    return d;
  }

  constructor(base, proc, exe, folders, ownFolders) {
    Object.assign(this, { base, proc, exe, folders, ownFolders, session: null });
    this.log = () => "";
  }

  // Runs the driver process in a process group of its own (it, the window it starts and the
  // window's helpers end together) and waits until it answers.
  async launch() {
    let log = "";
    let ended = null;
    const args = ["--port=0", "--host=127.0.0.1", ...(this.target ? [`--target=${this.target}`] : [])];
    const proc = spawn(this.program, args,
      { env: this.env, stdio: ["ignore", "ignore", "pipe"], detached: true });
    proc.stderr.on("data", (d) => { log += d; });
    proc.once("error", (e) => { ended = `could not run ${this.program}: ${e.message}`; });
    proc.once("exit", (code, signal) => { ended ??= `WebKitWebDriver ended (${signal ?? `exit code ${code}`})`; });
    Object.assign(this, { proc, base: null, log: () => log, ended: () => ended });
    running.add(this);
    const alive = (read) => async () => {
      if (ended) throw new Error(ended);
      return read();
    };
    try {
      const port = await waitFor(alive(() => listeningPort(proc.pid)), Boolean,
        { ms: DRIVER_START_MS, what: "WebKitWebDriver listening on a port" });
      this.base = `http://127.0.0.1:${port}`;
      await waitFor(alive(() => fetch(`${this.base}/status`, { signal: AbortSignal.timeout(5000) })
        .then((r) => r.ok, () => false)), Boolean, { ms: DRIVER_START_MS, what: "WebKitWebDriver answering its status" });
    } catch (error) {
      this.kill();
      throw new Error(`WebKitWebDriver did not start: ${error.message}${this.logTail()}`);
    }
  }

  // The end of the driver's (and the window's) messages, for failure texts.
  logTail() {
    const log = this.log().trim();
    return log ? `\n--- WebKitWebDriver log (end) ---\n${log.slice(-3000)}` : "";
  }

  // The end of the log of the window's program (its standard error once it has set up its log),
  // for failure texts.
  programLogTail() {
    let log = "";
    try {
      log = readFileSync(join(this.env.LOCALAPPDATA, "Lumaquill", "lumaquill.log"), "utf8").trim();
    } catch {
      // no log yet
    }
    return log ? `\n--- the program's log (end) ---\n${log.slice(-3000)}` : "";
  }

  async request(method, path, body, ms = REQUEST_MS) {
    let status;
    let text;
    try {
      const r = await fetch(`${this.base}${path}`, {
        method,
        headers: body ? { "Content-Type": "application/json" } : undefined,
        body: body ? JSON.stringify(body) : undefined,
        signal: AbortSignal.timeout(ms),
      });
      status = r.status;
      text = await r.text();
    } catch (error) {
      const why = error.name === "TimeoutError" ? `no answer within ${ms / 1000} s` : (error.cause?.message ?? error.message);
      const ended = this.ended?.();
      throw new Error(`${method} ${path}: ${why}${ended ? ` (${ended})` : ""}`);
    }
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${path}: HTTP ${status} with a reply that is not JSON: ${text.slice(0, 300)}`);
    }
    if (status < 200 || status > 299) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // `args`: further command-line arguments of the program (a photo to open, say). A window that
  // does not connect in time, or ends first, is given up with its driver and started again on a
  // fresh one; each such start is told (a "#" line) with its reason and the program's log.
  async newSession(args = []) {
    const capabilities = {
      alwaysMatch: { "webkitgtk:browserOptions": { binary: this.exe, args: ["--automation", ...args] } },
    };
    const failures = [];
    for (let attempt = 1; ; attempt++) {
      try {
        const start = this.request("POST", "/session", { capabilities }, SESSION_START_MS);
        const value = await (this.target ? start : Promise.race([start, this.windowGone(start)]));
        this.session = value.sessionId;
        await this.request("POST", `/session/${this.session}/timeouts`, { script: 60000 });
        return value;
      } catch (error) {
        failures.push(`attempt ${attempt}: ${error.message}`);
        const log = this.logTail();
        if (attempt >= SESSION_ATTEMPTS) throw new Error(`the window's session did not start\n${failures.join("\n")}${log}`);
        console.log(`# the window's session did not start (${error.message.replaceAll("\n", "\n# ")}); starting the driver again`);
        this.session = null;
        this.kill();
        await this.launch();
      }
    }
  }

  // Fails when the driver runs no window while `start` is pending: the driver itself would wait
  // for ever for a window that crashed or refused to start. The failure tells whether the window
  // was seen at all, and what the program logged.
  async windowGone(start) {
    let settled = false;
    start.then(() => { settled = true; }, () => { settled = true; });
    let seen = Date.now();
    let started = false;
    while (!settled) {
      await sleep(250);
      if (runningChildren(this.proc.pid) > 0) [seen, started] = [Date.now(), true];
      else if (!settled && Date.now() - seen > WINDOW_GONE_MS) {
        const what = started ? "ended before it connected to the driver" : `was not started by the driver within ${WINDOW_GONE_MS / 1000} s`;
        throw new Error(`the window ${this.exe} ${what}${this.programLogTail()}`);
      }
    }
  }

  // Runs `script` (a function body whose last argument is the callback) in the page.
  async executeAsync(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  async execute(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  // Waits until the page's screen is there and the window has painted it, and answers what it
  // shows ({ state, text, shell }). Fails when the screen never left "loading" or the window drew
  // no frame of it within 20 s: no test reads a screen the window has not painted.
  async waitForPage() {
    return painted(await this.executeAsync(WAIT_FOR_PAGE));
  }

  // Runs `script` (with `args`) and reloads the page, then waits for the new page's screen as
  // waitForPage does: the old page is marked first, so a wait that reaches it before it unloads
  // is not taken for the new one, and a wait cut short by the unload is tried again.
  async reload(script = "", args = []) {
    await this.execute(`window.__lqOldPage = true; ${script}; location.reload(); return null;`, args);
    for (let attempt = 0; ; attempt++) {
      await sleep(200);
      const page = await this.executeAsync(`if (window.__lqOldPage) return arguments[arguments.length - 1]({ state: "old" });
          ${WAIT_FOR_PAGE}`).catch((error) => {
        if (attempt >= 50) throw error;
        return null;
      });
      if (page && page.state !== "old") return painted(page);
      if (attempt >= 50) throw new Error("the page did not reload");
    }
  }

  async screenshot() {
    return Buffer.from(await this.request("GET", `/session/${this.session}/screenshot`), "base64");
  }

  async url() {
    return this.request("GET", `/session/${this.session}/url`);
  }

  async endSession() {
    if (!this.session) return;
    try {
      await this.request("DELETE", `/session/${this.session}`);
    } finally {
      this.session = null;
    }
  }

  // Ends the driver's process group: the driver, the window it started and the window's helpers.
  kill() {
    if (!running.delete(this) || !this.proc.pid) return;
    try {
      process.kill(-this.proc.pid, "SIGTERM");
    } catch {
      this.proc.kill("SIGTERM");
    }
  }

  stop() {
    this.kill();
    if (this.ownFolders) rmSync(this.folders, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Page script: runs `then` once the page has drawn two more frames, so that what it had laid out
// before has been painted.
export const AFTER_PAINT = (then) => `requestAnimationFrame(() => requestAnimationFrame(() => { ${then} }));`;

// Waits in the page until its screen has rendered (an element with a data-state other than
// "loading") and has been painted; the state "unpainted" when the window drew no frame of it, and
// "timeout" when the screen stayed "loading". Run only through Driver.waitForPage and
// Driver.reload, which fail on both.
const WAIT_FOR_PAGE = `
  const done = arguments[arguments.length - 1];
  const t0 = Date.now();
  const shown = (el) => ({ state: el.getAttribute("data-state"), text: el.textContent, shell: !!window.__LUMAQUILL__ });
  (function poll() {
    const el = document.querySelector("[data-state]");
    const state = el && el.getAttribute("data-state");
    if (state && state !== "loading") {
      let answered = false;
      const answer = (value) => { if (!answered) { answered = true; done(value); } };
      setTimeout(() => answer({ ...shown(el), state: "unpainted" }), Math.max(0, 20000 - (Date.now() - t0)));
      ${AFTER_PAINT("answer(shown(el));")}
      return;
    }
    if (Date.now() - t0 > 20000) return done({ state: "timeout", shell: !!window.__LUMAQUILL__ });
    setTimeout(poll, 50);
  })();`;

// WAIT_FOR_PAGE's answer when the window painted the page's screen; an error otherwise.
function painted(page) {
  if (page.state === "unpainted") throw new Error(`the window drew no frame of the page's screen within 20 s: ${(page.text ?? "").slice(0, 200)}`);
  if (page.state === "timeout") throw new Error("the page's screen was still loading after 20 s");
  return page;
}

// The exposure slider of the core.basic card and its track, as expressions of the page.
export const EXPOSURE_SLIDER = `[...document.querySelectorAll('.filter-card[data-effect="core.basic"] .slider')]
  .find((s) => s.querySelector(".slider-label").textContent === "Exposure")`;
export const EXPOSURE_TRACK = `${EXPOSURE_SLIDER}.querySelector(".slider-track")`;

// FNV-1a of a byte array, as page script and as a node function.
export const FNV1A = `function fnv1a(bytes) { let h = 0x811c9dc5; for (let i = 0; i < bytes.length; i++) { h ^= bytes[i]; h = Math.imul(h, 0x01000193) >>> 0; } return h >>> 0; }`;

export function fnv1a(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    h ^= bytes[i];
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

// The reply of the test pixel command: u32 LE width and height, then (x*7 + y*13 + c*29) & 255.
export function expectedPixels(width, height) {
  const out = new Uint8Array(8 + width * height * 4);
  const view = new DataView(out.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  let p = 8;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      for (let c = 0; c < 4; c++) out[p++] = (x * 7 + y * 13 + c * 29) & 255;
  return out;
}
