// A small W3C WebDriver client for driving the real program through WebKitWebDriver. The
// program runs with a private, temporary set of user folders.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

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

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  // Starts WebKitWebDriver; `home` keeps the user folders across drivers (else a fresh one).
  static async start({ driver, exe, home }) {
    const port = await freePort();
    const folders = home ?? mkdtempSync(join(tmpdir(), "lq-e2e-"));
    const env = {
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
    const proc = spawn(driver, [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    proc.stderr.on("data", (d) => { log += d; });
    const d = new Driver(`http://127.0.0.1:${port}`, proc, exe, folders, home === undefined);
    d.log = () => log;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${d.base}/status`);
        if (r.ok) return d;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    d.stop();
    throw new Error(`WebKitWebDriver did not start: ${log}`);
  }

  constructor(base, proc, exe, folders, ownFolders) {
    Object.assign(this, { base, proc, exe, folders, ownFolders, session: null });
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: body ? { "Content-Type": "application/json" } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // `args`: further command-line arguments of the program (a photo to open, say).
  async newSession(args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: this.exe, args: ["--automation", ...args] } },
      },
    });
    this.session = value.sessionId;
    await this.request("POST", `/session/${this.session}/timeouts`, { script: 60000 });
    return value;
  }

  // Runs `script` (a function body whose last argument is the callback) in the page.
  async executeAsync(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  async execute(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  // Runs `script` (with `args`) and reloads the page, then waits for the new page's screen: the
  // old page is marked first, so a wait that reaches it before it unloads is not taken for the
  // new one, and a wait cut short by the unload is tried again.
  async reload(script = "", args = []) {
    await this.execute(`window.__lqOldPage = true; ${script}; location.reload(); return null;`, args);
    for (let attempt = 0; ; attempt++) {
      await sleep(200);
      try {
        const page = await this.executeAsync(`if (window.__lqOldPage) return arguments[arguments.length - 1]({ state: "old" });
          ${WAIT_FOR_PAGE}`);
        if (page.state !== "old") return page;
      } catch (error) {
        if (attempt >= 50) throw error;
      }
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

  stop() {
    this.proc.kill("SIGTERM");
    if (this.ownFolders) rmSync(this.folders, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// Waits in the page until its screen has rendered (an element with a data-state other than "loading").
export const WAIT_FOR_PAGE = `
  const done = arguments[arguments.length - 1];
  const t0 = Date.now();
  (function poll() {
    const el = document.querySelector("[data-state]");
    const state = el && el.getAttribute("data-state");
    if (state && state !== "loading") return done({ state, text: el.textContent, shell: !!window.__LUMAQUILL__ });
    if (Date.now() - t0 > 20000) return done({ state: "timeout", shell: !!window.__LUMAQUILL__ });
    setTimeout(poll, 50);
  })();`;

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
