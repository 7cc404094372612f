import assert from "node:assert/strict";
import { describe, it, mock } from "node:test";
import "../dom";
import {
  keepFramesWarm,
  RenderLoop,
  SETTLE_AFTER_MS,
  settleFramesWhenStill,
  WARM_FRAMES_MS,
} from "../../src/editor/render-loop";
import type { RenderRequest } from "../../src/editor/render-loop";

function harness(followUps: Array<RenderRequest<string>> = []) {
  let now = 1000;
  const started: Array<RenderRequest<string>> = [];
  const finish: Array<(ok: boolean) => void> = [];
  let idle = 0;
  const loop = new RenderLoop<string>({
    now: () => now,
    render: (r) => {
      started.push(r);
      return new Promise<boolean>((resolve) => finish.push(resolve));
    },
    followUp: () => followUps.shift() ?? null,
    onIdle: () => {
      idle++;
    },
  });
  const tick = () => new Promise((r) => setTimeout(r, 0));
  return {
    loop,
    started,
    finish,
    tick,
    advance: (ms: number) => {
      now += ms;
    },
    idle: () => idle,
  };
}

describe("render loop", () => {
  it("keeps only the latest waiting request, fresh when any waiting one was", async () => {
    const h = harness();
    h.loop.request("a");
    h.loop.request("b", true);
    h.loop.request("c");
    h.loop.request("d", false, true);
    assert.deepEqual(
      h.started.map((r) => r.pipeline),
      ["a"],
    );
    h.finish[0](true);
    await h.tick();
    assert.deepEqual(h.started[1], { pipeline: "d", fresh: true, quick: true });
    h.finish[1](true);
    await h.tick();
    assert.equal(h.started.length, 2);
    assert.equal(h.idle(), 1);
  });

  it("treats a render older than 20 s as lost, and its late answer ends nothing", async (t) => {
    const h = harness();
    const warn = t.mock.method(console, "warn", () => undefined); // restored when the test ends
    h.loop.request("a");
    h.advance(19_999);
    h.loop.request("b");
    assert.equal(h.started.length, 1);
    h.advance(1);
    h.loop.request("c");
    assert.deepEqual(
      h.started.map((r) => r.pipeline),
      ["a", "c"],
    );
    assert.match(String(warn.mock.calls[0].arguments[0]), /previous render did not finish; continuing/);
    h.finish[0](true);
    await h.tick();
    assert.equal(h.loop.busy, true);
    h.finish[1](false);
    await h.tick();
    assert.equal(h.loop.busy, false);
  });

  it("waits while blocked and runs the waiting request when unblocked; a failure asks for no follow-up", async () => {
    const h = harness([{ pipeline: "thumbs", fresh: false, quick: false }]);
    h.loop.setBlocked(true);
    h.loop.request("a");
    assert.equal(h.started.length, 0);
    h.loop.setBlocked(false);
    assert.deepEqual(
      h.started.map((r) => r.pipeline),
      ["a"],
    );
    h.finish[0](false);
    await h.tick();
    assert.equal(h.started.length, 1);
    h.loop.request("b");
    h.finish[1](true);
    await h.tick();
    assert.deepEqual(
      h.started.map((r) => r.pipeline),
      ["a", "b", "thumbs"],
    );
  });
});

describe("warm frame clock", () => {
  it("asks for frames until the time after the last call, one loop at a time, and then stops", () => {
    let now = 0;
    const frames: Array<() => void> = [];
    const g = globalThis as unknown as { requestAnimationFrame?: (f: () => void) => number };
    const before = g.requestAnimationFrame;
    g.requestAnimationFrame = (f) => frames.push(f);
    const clock = mock.method(performance, "now", () => now);
    try {
      const run = () => {
        const f = frames.shift();
        f?.();
      };
      keepFramesWarm();
      keepFramesWarm();
      assert.equal(frames.length, 1, "a second call joins the running loop");
      now = WARM_FRAMES_MS - 1000;
      run();
      assert.equal(frames.length, 1, "still warm: the next frame is asked for");
      keepFramesWarm(); // a change: warm until now + WARM_FRAMES_MS
      now = WARM_FRAMES_MS + 500;
      run();
      assert.equal(frames.length, 1, "the later call kept it running past the first deadline");
      now = 2 * WARM_FRAMES_MS;
      run();
      assert.equal(frames.length, 0, "past the deadline the loop ends");
      keepFramesWarm();
      assert.equal(frames.length, 1, "and the next change starts it again");
      now = 4 * WARM_FRAMES_MS;
      run();
      assert.equal(frames.length, 0);
    } finally {
      clock.mock.restore();
      g.requestAnimationFrame = before;
    }
  });
});

describe("settling the window's frames", () => {
  it("changes its pixel once the page has been still, not while it changes, and never for its own change", async () => {
    const g = globalThis as { MutationObserver?: unknown };
    const before = { observer: g.MutationObserver, set: window.setTimeout, clear: window.clearTimeout };
    g.MutationObserver = window.MutationObserver;
    // The page's timers, run only when the test says so.
    const timers = new Map<number, { ms: number; run: () => void }>();
    let nextId = 1;
    window.setTimeout = ((run: () => void, ms = 0) => {
      timers.set(nextId, { ms, run });
      return nextId++;
    }) as unknown as typeof window.setTimeout;
    window.clearTimeout = ((id?: number) => {
      if (id !== undefined) timers.delete(id);
    }) as typeof window.clearTimeout;
    const fire = () => {
      const pending = [...timers.values()];
      timers.clear();
      for (const t of pending) t.run();
    };
    const observed = () => new Promise((r) => setTimeout(r, 0)); // the observer reports in a later task
    const root = document.createElement("div");
    document.body.append(root);
    const text = document.createElement("span");
    root.append(text);
    const stop = settleFramesWhenStill(root);
    try {
      const pixel = root.querySelector(".frame-settle")!;
      assert.ok(pixel, "the pixel is in the page");
      await observed();
      assert.equal(timers.size, 0, "nothing to settle before anything changes");

      text.textContent = "a";
      await observed();
      text.setAttribute("data-x", "1");
      await observed();
      assert.deepEqual(
        [...timers.values()].map((t) => t.ms),
        [SETTLE_AFTER_MS],
        "each change starts the wait again",
      );
      fire();
      assert.equal(pixel.className, "frame-settle is-odd");
      await observed();
      assert.equal(timers.size, 0, "the pixel's own change starts no wait");

      text.textContent = "b";
      await observed();
      fire();
      assert.equal(pixel.className, "frame-settle", "the next still moment changes it back");

      stop();
      assert.equal(root.querySelector(".frame-settle"), null, "stopping takes the pixel away");
      text.textContent = "c";
      await observed();
      assert.equal(timers.size, 0, "and watches no more");
    } finally {
      stop();
      root.remove();
      g.MutationObserver = before.observer;
      window.setTimeout = before.set;
      window.clearTimeout = before.clear;
    }
  });
});
