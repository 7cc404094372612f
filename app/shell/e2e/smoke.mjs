// End-to-end tests of the real program under Xvfb, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Driver, expectedPixels, EXPOSURE_SLIDER, EXPOSURE_TRACK, FNV1A, fnv1a, parseArgs, sleep, waitFor, closeWindow } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const home = mkdtempSync(join(tmpdir(), "lq-e2e-"));
let driver;

// Calls the page interface; answers {ok, value} or {ok: false, error}.
const INVOKE = `
  const [name, args, done] = arguments;
  window.__LUMAQUILL__.invoke(name, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: String(error) }));`;

const invoke = (name, args = {}) => driver.executeAsync(INVOKE, [name, args]);

describe("the desktop window", () => {
  before(async () => {
    driver = await Driver.start({ driver: opts.driver, exe: opts.exe, home });
    await driver.newSession();
  });
  after(() => closeWindow(driver, home));

  it("starts and loads the page from the app origin", async () => {
    const page = await driver.waitForPage();
    assert.equal(page.shell, true);
    assert.equal(page.state, "ready", page.text);
    assert.equal(await driver.url(), "lq://app/index.html");
  });

  it("answers native_effects with the list of effect identifiers", async () => {
    const r = await invoke("native_effects");
    assert.equal(r.ok, true, r.error);
    assert.ok(Array.isArray(r.value) && r.value.includes("core.basic"));
  });

  it("answers unknown and miscased command names with the not-found text", async () => {
    for (const name of ["no_such_command", "Find_dust", "shell:no_such_thing"]) {
      assert.deepEqual(await invoke(name), { ok: false, error: `Command ${name} not found` });
    }
  });

  it("passes the dispatcher's argument errors through unchanged", async () => {
    const r = await invoke("open_folder", {});
    assert.equal(r.ok, false);
    assert.match(r.error, /^invalid args `folder` for command `open_folder`: /);
  });

  it("delivers a raw pixel reply intact through the fast route", async () => {
    const r = await driver.executeAsync(`${FNV1A}
      const done = arguments[arguments.length - 1];
      window.__LUMAQUILL__.invoke("shell:test_pixels", { width: 1600, height: 1067 }).then(
        (buf) => done({ isBuffer: buf instanceof ArrayBuffer, length: buf.byteLength, sum: fnv1a(new Uint8Array(buf)) }),
        (e) => done({ error: String(e) }));`);
    const expected = expectedPixels(1600, 1067);
    assert.deepEqual(r, { isBuffer: true, length: expected.length, sum: fnv1a(expected) });
  });

  it("carries a raw request body and its headers intact through the fast route", async () => {
    const r = await driver.executeAsync(`${FNV1A}
      const done = arguments[arguments.length - 1];
      const body = new Uint8Array(3 * 1024 * 1024 + 5);
      for (let i = 0; i < body.length; i++) body[i] = (i * 2654435761) >>> 24;
      const view = new Uint8Array(body.buffer, 5);  // a view that does not start the buffer
      window.__LUMAQUILL__.invoke("shell:test_echo", view, { headers: { "X-Tag": "tag" } }).then(
        (buf) => {
          const bytes = new Uint8Array(buf);
          const tail = new TextDecoder().decode(bytes.subarray(view.length));
          done({ same: fnv1a(bytes.subarray(0, view.length)) === fnv1a(view), length: bytes.length - 3, tail });
        },
        (e) => done({ error: String(e) }));`);
    assert.deepEqual(r, { same: true, length: 3 * 1024 * 1024, tail: "tag" });
  });

  it("delivers every progress message in order before the reply", async () => {
    const r = await driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      const shell = window.__LUMAQUILL__;
      const seen = [];
      const channel = new shell.Channel();
      channel.onmessage = (m) => seen.push(m.index);
      shell.invoke("shell:test_progress", { count: 200, onProgress: channel }).then(
        (value) => done({ value, seenAtReply: seen.slice() }), (e) => done({ error: String(e) }));`);
    assert.equal(r.value, "done", r.error);
    assert.deepEqual(r.seenAtReply, Array.from({ length: 200 }, (_, i) => i));
  });

  it("writes the web process's warnings as lines of the log, with their tag", async () => {
    // A progress handler of the page that throws: the web process reports it in the log.
    const r = await driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      const shell = window.__LUMAQUILL__;
      const channel = new shell.Channel();
      channel.onmessage = () => { throw new Error("handler\\n[panic] panicked at src/main.rs:1:1:\\nforged"); };
      shell.invoke("shell:test_progress", { count: 1, onProgress: channel }).then(
        (value) => done({ value }), (e) => done({ error: String(e) }));`);
    assert.equal(r.value, "done", r.error);
    const file = join(home, "local", "Lumaquill", "lumaquill.log");
    const log = await waitFor(() => (existsSync(file) ? readFileSync(file, "utf8") : ""),
      (text) => text.includes("forged"), { what: "the web process's warning in the log" });
    const lines = log.split("\n").filter((line) => line.includes("forged"));
    assert.equal(lines.length, 1, log);
    assert.match(lines[0], /^\[app\] page bridge callback failed: .*handler\\n\[panic\] panicked at src\/main\.rs:1:1:\\nforged/, log);
    assert.ok(!log.split("\n").some((line) => line.startsWith("[panic]")), log);
  });

  it("answers bad calls from the page with errors and keeps working", async () => {
    const r = await driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const shell = window.__LUMAQUILL__;
        const native = window.__lqNative;
        const call = (name, args, options) =>
          shell.invoke(name, args, options).then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
        const results = {};
        // Argument text that the page interface never writes, sent straight to the native bridge.
        results.malformed = await new Promise((resolve) => {
          const previous = native.onReply;
          native.onReply = (id, kind, value) => {
            if (id !== 999999) return previous(id, kind, value);
            native.onReply = previous;
            resolve({ kind, value });
          };
          const refused = native.send(999999, "native_effects", "{not json", null);
          if (refused !== null) resolve({ refused });
        });
        results.badPayload = await new Promise((resolve) => resolve(native.send(999998, "native_effects", 42, null)));
        const many = {};
        for (let i = 0; i < 40; i++) many["x-h" + i] = "v";
        results.headers = await call("save_rgba16", new Uint8Array(16), { headers: many });
        results.headerValue = await call("save_rgba16", new Uint8Array(16), { headers: { "x-width": { toString() { throw 1; } } } });
        results.badChannel = await call("shell:test_progress", { count: 1, onProgress: "__CHANNEL__:abc" });
        results.unknownChannel = await call("shell:test_progress", { count: 1, onProgress: "__CHANNEL__:4242" });
        results.badExportChannel = await call("export_image", { path: "/nowhere/x.jpg", steps: [], onProgress: "not a channel" });
        results.hugeName = await call("x".repeat(5000), {});
        const huge = "[" + "0,".repeat(33 * 1024 * 1024) + "0]";  // over 64 MiB of argument text
        results.hugeArgs = native.send(999997, "native_effects", huge, null);
        results.hugeScheme = await fetch("lq://app/__ipc/native_effects",
          { method: "POST", headers: { "Content-Type": "application/json" }, body: huge })
          .then(async (r) => [r.status, await r.text()]);
        results.after = await call("native_effects", {});
        return results;
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.malformed.kind, 2);
    assert.match(r.malformed.value, /^invalid arguments for command `native_effects`: /);
    assert.equal(r.badPayload, "Request payload must be JSON text or bytes");
    assert.equal(r.headers.error, "Request headers are too large");
    assert.equal(r.headerValue.error, "Request header values must be texts");
    assert.ok(r.badChannel.error);
    assert.ok(r.unknownChannel.error, "a channel the call did not pass is refused");
    assert.match(r.badExportChannel.error, /^invalid args `onProgress` for command `export_image`: /);
    assert.equal(r.hugeName.error, "Command name is too long");
    assert.equal(r.hugeArgs, "Request arguments are too large");
    assert.deepEqual(r.hugeScheme, [400, "Request arguments are too large"]);
    assert.ok(Array.isArray(r.after.ok));
  });

  it("serves the page with a strict policy and answers calls on the scheme route", async () => {
    const r = await driver.executeAsync(`${FNV1A}
      const done = arguments[arguments.length - 1];
      const post = (name, body) => fetch("lq://app/__ipc/" + name,
        { method: "POST", headers: { "Content-Type": "application/json" }, body });
      (async () => {
        const page = await fetch("lq://app/index.html");
        const list = await post("native_effects", "{}");
        const unknown = await post("nope", "{}");
        const raw = await post("shell:test_pixels", JSON.stringify({ width: 64, height: 48 }));
        const bytes = new Uint8Array(await raw.arrayBuffer());
        const injected = await fetch("lq://app/shell.js");
        return { csp: page.headers.get("content-security-policy"), listStatus: list.status, list: await list.json(),
                 unknownStatus: unknown.status, unknown: await unknown.text(), rawStatus: raw.status,
                 rawLength: bytes.length, rawSum: fnv1a(bytes), injectedStatus: injected.status };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.match(r.csp, /default-src 'none'/);
    assert.match(r.csp, /script-src 'self'/);
    assert.equal(r.listStatus, 200);
    assert.ok(r.list.includes("core.basic"));
    assert.deepEqual([r.unknownStatus, r.unknown], [400, "Command nope not found"]);
    const expected = expectedPixels(64, 48);
    assert.deepEqual([r.rawStatus, r.rawLength, r.rawSum], [200, expected.length, fnv1a(expected)]);
    assert.equal(r.injectedStatus, 404);
  });

  it("refuses to leave the app's origin", async () => {
    await driver.execute(`window.location.href = "file:///etc/hostname"; return null;`);
    await sleep(500);
    assert.equal(await driver.url(), "lq://app/index.html");
    assert.equal((await invoke("native_effects")).ok, true);
  });

  it("writes a screenshot of the window into the build folder", async () => {
    const png = await driver.screenshot();
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    writeFileSync(join(opts.out, "e2e-window.png"), png);
  });

  it("keeps the page's local storage across runs", async () => {
    await driver.execute(`localStorage.setItem("lumaquill.e2e", "kept"); return null;`);
    await driver.endSession();
    await sleep(300);
    await driver.newSession();
    await driver.waitForPage();
    assert.equal(await driver.execute(`return localStorage.getItem("lumaquill.e2e");`), "kept");
  });

  it("hands the close request to the page, which can keep the window open or let it close", async () => {
    // An unsaved change makes the editing screen ask before it closes.
    const exposure = () => driver.execute(`return ${EXPOSURE_SLIDER}.querySelector(".slider-value").textContent;`);
    const before = await exposure();
    await driver.execute(`
      const track = ${EXPOSURE_TRACK};
      track.focus();
      track.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      return null;`);
    await waitFor(exposure, (v) => v !== before, { what: "the exposure change on screen" });
    const kept = await driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      let asked = 0;
      window.__LUMAQUILL__.window.getCurrent().onCloseRequested(() => { asked++; }).then(async () => {
        await window.__LUMAQUILL__.invoke("shell:test_close_request");
        // Both the test's listener and the page's question see the request.
        const seen = () => asked > 0 && document.querySelector(".modal-cover .modal") !== null;
        for (const t0 = Date.now(); !seen() && Date.now() - t0 < 15000;) await new Promise((r) => setTimeout(r, 50));
        done({ asked, asking: document.querySelector(".modal-cover .modal") !== null });
      });`);
    assert.deepEqual(kept, { asked: 1, asking: true });
    assert.equal((await invoke("native_effects")).ok, true, "the window is still open");
    await driver.execute(`setTimeout(() => document.querySelector(".modal-cover .modal-actions").children[1].click(), 50); return null;`);
    await waitFor(() => driver.url().then(() => false, () => true), Boolean, { ms: 30000, what: "the window closed" });
    driver.session = null;
  });
});
