import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { createShell } from "../src/shell/api";
import { fakeNative, flush } from "./dom";

describe("page interface calls", () => {
  it("sends JSON arguments and settles by the kind of the answer", async () => {
    const f = fakeNative();
    const shell = createShell(f.native, new EventTarget());
    const json = shell.invoke("gpu_status", { a: 1 });
    assert.deepEqual([f.last().name, f.args()], ["gpu_status", { a: 1 }]);
    f.json(f.last().id, { mode: "auto" });
    assert.deepEqual(await json, { mode: "auto" });

    const raw = shell.invoke("render_native", {});
    const buffer = new ArrayBuffer(12);
    f.raw(f.last().id, buffer);
    assert.equal(await raw, buffer);

    const failed = shell.invoke("find_dust");
    f.error(f.last().id, "Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window.");
    await assert.rejects(
      failed,
      (e) => e === "Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window.",
    );
  });

  it("sends byte bodies as they are, with their headers", async () => {
    const f = fakeNative();
    const shell = createShell(f.native, new EventTarget());
    const body = new Uint8Array([1, 2, 3]);
    void shell.invoke("save_rgba16", body, { headers: { "x-width": "1" } });
    assert.equal(f.last().payload, body);
    assert.deepEqual(f.last().headers, { "x-width": "1" });
  });

  it("rejects with the bridge's text when a call cannot leave, and ignores answers nobody waits for", async () => {
    const f = fakeNative();
    const shell = createShell(f.native, new EventTarget());
    f.refuseWith("Request body is too large");
    await assert.rejects(
      shell.invoke("save_rgba16", new Uint8Array(1)),
      (e) => e === "Request body is too large",
    );
    f.refuseWith(null);
    f.json(12345, "late"); // no call with this id: nothing happens
  });

  it("routes progress messages to their channel in order until the call is answered", async () => {
    const f = fakeNative();
    const shell = createShell(f.native, new EventTarget());
    const seen: unknown[] = [];
    const channel = new shell.Channel<{ step: number }>();
    channel.onmessage = (m) => seen.push(m.step);
    const other = new shell.Channel();
    const call = shell.invoke("export_image", { path: "/a.jpg", steps: [], onProgress: channel });
    assert.equal(f.args().onProgress, `__CHANNEL__:${channel.id}`);
    assert.deepEqual(f.last().channels, [channel.id]);
    assert.notEqual(other.id, channel.id);
    f.native.onChannel!(channel.id, '{"step":1}');
    f.native.onChannel!(999, '{"step":99}');
    f.native.onChannel!(channel.id, "not json");
    f.native.onChannel!(channel.id, '{"step":2}');
    f.json(f.last().id, "Saved a.jpg (1×1) in 0.1s");
    await call;
    f.native.onChannel!(channel.id, '{"step":3}');
    assert.deepEqual(seen, [1, 2]);
  });
});

describe("page interface window", () => {
  it("hands a close request to the page, which may cancel it", async () => {
    const f = fakeNative();
    const shell = createShell(f.native, new EventTarget());
    let prevent = true;
    const listening = shell.window.getCurrent().onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    assert.deepEqual([f.last().name, f.args()], ["shell:window_listen_close", { on: true }]);
    f.json(f.last().id, null);
    const unlisten = await listening;

    const before = f.sent.length;
    f.native.onEvent!("close-requested", "null");
    await flush();
    assert.equal(f.sent.length, before, "a cancelled close destroys nothing");
    prevent = false;
    f.native.onEvent!("close-requested", "null");
    await flush();
    assert.equal(f.last().name, "shell:window_destroy");
    void shell.window.getCurrent().closeAtOnce();
    assert.equal(f.last().name, "shell:window_close_at_once", "the window's own end, as a stop signal's");
    unlisten();
    assert.deepEqual([f.last().name, f.args()], ["shell:window_listen_close", { on: false }]);
  });

  it("passes dropped paths to drop listeners and keeps the page from opening the files", async () => {
    const f = fakeNative();
    const target = window as unknown as EventTarget;
    const shell = createShell(f.native, target);
    const drops: string[][] = [];
    const unlisten = await shell.webview.onDragDropEvent((e) => drops.push(e.paths));
    f.native.onEvent!("drop", JSON.stringify({ paths: ["/p/a.jpg", 7, "/p/b.png"] }));
    f.native.onEvent!("drop", "{}");
    const dragover = new window.Event("dragover", { cancelable: true });
    target.dispatchEvent(dragover);
    unlisten();
    f.native.onEvent!("drop", JSON.stringify({ paths: ["/p/c.jpg"] }));
    assert.deepEqual(drops, [["/p/a.jpg", "/p/b.png"]]);
    assert.equal(dragover.defaultPrevented, true);
  });
});
