import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import "../dom";
import React, { useMemo, useState } from "react";
import { fakeShell } from "../fake-shell";
import { act, mount } from "../react";
import { fakeCanvas, freshRenders, rawReply } from "../render/canvas";
import { openImage } from "../../src/bridge";
import { setLang } from "../../src/i18n";
import type { RenderLoop } from "../../src/editor/render-loop";
import type { EditorPreset } from "../../src/editor/preset-flows";
import { makePipeline } from "../../src/editor/stack";
import type { Status } from "../../src/editor/StatusBar";
import { previewLoop, previewRenderWidth } from "../../src/editor/screen/use-preview-loop";
import { screenActions } from "../../src/editor/screen/screen-actions";
import { NO_HOST } from "./no-host";
import { newScreenState, useScreenState } from "../../src/editor/screen/screen-store";
import { renderWidthFor } from "../../src/editor/view-math";
import {
  FULL_PREVIEW_MS,
  QUICK_PREVIEW_MS,
  usePreviewTimers,
} from "../../src/editor/screen/use-preview-timers";

fakeCanvas();

// The editing screen's live preview: its status, the rendering mark, the render loop and the
// live timers, with a change of the edit made as a slider makes it.
interface LiveScreen {
  status: Status;
  rendering: boolean;
  loop: RenderLoop<ReturnType<typeof makePipeline>>;
  change: (key: string) => void;
  setLive: (live: boolean) => void;
  setStatus: (status: Status) => void;
}

function Screen({ out }: { out: { current: LiveScreen | null } }) {
  const [screen] = useState(() => {
    const made = screenActions(newScreenState(), NO_HOST);
    made.dispatch("showStatus", { text: "Preview 40×30 · 5 ms", tone: "ok" });
    return made;
  });
  const { status, rendering, view } = useScreenState(screen.store);
  const [key, setKey] = useState("a");
  const { loop, requestPreview, showPending, dropPending } = useMemo(
    () => previewLoop({ screen, pipeline: () => makePipeline([]), presetsById: () => null }),
    [screen],
  );
  const scheduleLive = usePreviewTimers({
    stepsKey: key,
    live: view.live,
    layoutKey: "",
    requestIfOpen: (fresh, quick) => requestPreview(fresh, quick),
    showPending,
    dropPending,
  });
  out.current = {
    status,
    rendering,
    loop,
    setLive: (next) => {
      if (next !== screen.store.get().view.live) screen.dispatch("toggleLive");
    },
    setStatus: (next) => screen.dispatch("showStatus", next),
    change: (next) => {
      scheduleLive(next);
      setKey(next);
    },
  };
  return (
    <div>
      <span className="status">{status.text}</span>
      {rendering && <span className="badge">Rendering</span>}
    </div>
  );
}

const wait = (ms: number) =>
  act(async () => {
    await new Promise((r) => setTimeout(r, ms));
  });

// Lets the screen run until `done` holds (a busy test machine can be slow to answer).
async function until(done: () => boolean) {
  for (let i = 0; i < 400 && !done(); i++) await wait(5);
}

// The live timers (the page's `window.setTimeout`) on a clock of the test's own: they fire only
// when the test moves it on, so a busy machine cannot bring the quick or the full render before
// the test has made its step. The rest of the page keeps the real timers.
function liveClock() {
  const real = { set: window.setTimeout, clear: window.clearTimeout };
  let now = 0;
  let nextId = 1;
  const due = new Map<number, { at: number; run: () => void }>();
  window.setTimeout = ((run: () => void, ms = 0) => {
    due.set(nextId, { at: now + ms, run });
    return nextId++;
  }) as unknown as typeof window.setTimeout;
  window.clearTimeout = ((id?: number) => {
    if (id !== undefined) due.delete(id);
  }) as typeof window.clearTimeout;
  return {
    // Moves the clock on by `ms`, running the timers then due in their order, each in a screen update.
    advance: async (ms: number) => {
      const end = now + ms;
      for (;;) {
        const [next] = [...due.entries()]
          .filter(([, t]) => t.at <= end)
          .sort(([a, x], [b, y]) => x.at - y.at || a - b);
        if (!next) break;
        due.delete(next[0]);
        now = next[1].at;
        await act(async () => {
          next[1].run();
        });
      }
      now = end;
    },
    restore: () => {
      window.setTimeout = real.set;
      window.clearTimeout = real.clear;
    },
  };
}

// A document is open; the engine's answers wait until `answer` is called.
async function openScreen() {
  const waiting: Array<() => void> = [];
  const f = fakeShell((name, args) => {
    if (name === "open_image")
      return {
        id: 1,
        name: "a.jpg",
        path: "/p/a.jpg",
        width: 4000,
        height: 3000,
        returnTo: null,
        filter: false,
        startPreset: null,
        colorNote: null,
      };
    if (name === "native_effects") return ["core.basic"];
    if (name === "render_native" || name === "preview_pixels") {
      return new Promise((resolve) => waiting.push(() => resolve(rawReply(Number(args.width) / 100, 3))));
    }
    return null;
  });
  await openImage("/p/a.jpg");
  const out: { current: LiveScreen | null } = { current: null };
  const mounted = await mount(<Screen out={out} />);
  const renderCalls = () => f.calls.filter((c) => c.name === "render_native").length;
  const answer = () => waiting.splice(0).forEach((reply) => reply());
  return { screen: () => out.current!, renderCalls, answer, ...mounted };
}

let unmountScreen: (() => void) | null = null;
let clock: ReturnType<typeof liveClock>;
beforeEach(() => {
  freshRenders();
  setLang("en");
  clock = liveClock();
});

afterEach(() => {
  unmountScreen?.();
  unmountScreen = null;
  clock.restore();
});

describe("live preview's rendering mark", () => {
  it("shows with the change itself; the quick render leaves the status text to its answer and does not draw the screen again while the engine works", async () => {
    const s = await openScreen();
    unmountScreen = s.unmount;
    await act(async () => {
      s.screen().change("b");
    });
    assert.deepEqual(
      [s.screen().status.text, s.screen().status.tone, s.screen().rendering],
      ["Preview 40×30 · 5 ms", "ok", true],
    );
    assert.equal(s.renderCalls(), 0, "the quick render is asked for after its timer");
    // Any change of the page while the engine works would have the window draw a frame then.
    const changes: MutationRecord[] = [];
    const watch = new window.MutationObserver((records) => changes.push(...records));
    watch.observe(s.root, { subtree: true, childList: true, characterData: true, attributes: true });
    await clock.advance(QUICK_PREVIEW_MS);
    await until(() => s.renderCalls() === 1);
    // The render's own mark would come in a task right after the request leaves.
    await wait(10);
    assert.equal(s.renderCalls(), 1);
    assert.equal(changes.length + watch.takeRecords().length, 0, "the page stays as it is until the answer");
    watch.disconnect();
    s.answer();
    await until(() => !s.screen().rendering);
    assert.deepEqual([s.screen().status.text, s.screen().rendering], ["Preview {w}×{h} · {ms} ms", false]);
    // The full render marks the status bar as every render does.
    await clock.advance(FULL_PREVIEW_MS - QUICK_PREVIEW_MS);
    await until(() => s.screen().status.text === "Rendering preview…");
    assert.deepEqual([s.renderCalls(), s.screen().status.tone, s.screen().rendering], [2, "busy", true]);
    s.answer();
    await until(() => !s.screen().rendering);
    assert.equal(s.screen().status.text, "Preview {w}×{h} · {ms} ms");
  });

  it("goes again, with the status as it was, when live preview is switched off before the quick render", async () => {
    const s = await openScreen();
    unmountScreen = s.unmount;
    await act(async () => {
      s.screen().change("b");
    });
    assert.deepEqual([s.screen().status.text, s.screen().rendering], ["Preview 40×30 · 5 ms", true]);
    await clock.advance(QUICK_PREVIEW_MS - 1);
    await act(async () => {
      s.screen().setLive(false);
    });
    assert.deepEqual(
      [s.screen().status.text, s.screen().status.tone, s.screen().rendering],
      ["Preview 40×30 · 5 ms", "ok", false],
    );
    await clock.advance(FULL_PREVIEW_MS);
    await wait(20);
    assert.equal(s.renderCalls(), 0, "neither live render runs");
  });

  it("waits for blocked renders: no mark at the change, the step's own mark once the render starts", async () => {
    const s = await openScreen();
    unmountScreen = s.unmount;
    s.screen().loop.setBlocked(true);
    await act(async () => {
      s.screen().setStatus({ text: "Saving at full resolution…", tone: "busy" });
      s.screen().change("b");
    });
    // The quick render has been asked for and waits.
    await clock.advance(QUICK_PREVIEW_MS);
    await wait(20);
    assert.deepEqual(
      [s.screen().status.text, s.screen().rendering, s.renderCalls()],
      ["Saving at full resolution…", false, 0],
    );
    await act(async () => {
      s.screen().loop.setBlocked(false);
    });
    await until(() => s.screen().rendering);
    assert.equal(s.renderCalls(), 1);
    assert.deepEqual([s.screen().status.text, s.screen().rendering], ["Rendering preview…", true]);
  });
});

// A stage whose box the test sets, counting how often the page reads it.
function stageOfWidth(width: number) {
  const stage = document.createElement("div");
  const box = { width, reads: 0 };
  stage.getBoundingClientRect = () => {
    box.reads += 1;
    return { width: box.width } as DOMRect;
  };
  return { stage, box };
}

describe("the stage's width for a render", () => {
  it("is read once per stage and then followed through an observer of its box, as is the stage itself", () => {
    const observers: Array<{ targets: Element[]; report: (width: number) => void; disconnected: boolean }> =
      [];
    class FakeObserver {
      private readonly record: (typeof observers)[number];
      constructor(callback: ResizeObserverCallback) {
        this.record = {
          targets: [],
          disconnected: false,
          report: (width) =>
            callback(
              this.record.targets.map(
                (target) =>
                  ({
                    target,
                    borderBoxSize: [{ inlineSize: width, blockSize: 1 }],
                  }) as unknown as ResizeObserverEntry,
              ),
              this as unknown as ResizeObserver,
            ),
        };
        observers.push(this.record);
      }
      observe(target: Element) {
        this.record.targets.push(target);
      }
      disconnect() {
        this.record.disconnected = true;
        this.record.targets = [];
      }
    }
    const global = globalThis as { ResizeObserver?: unknown };
    const before = global.ResizeObserver;
    global.ResizeObserver = FakeObserver;
    try {
      const first = stageOfWidth(1000);
      assert.equal(previewRenderWidth(false, first.stage), renderWidthFor(1000, 1, false));
      assert.equal(previewRenderWidth(true, first.stage), renderWidthFor(1000, 1, true));
      first.box.width = 2000; // laid out again, not yet reported: the last frame's width holds
      assert.equal(previewRenderWidth(false, first.stage), renderWidthFor(1000, 1, false));
      observers[0].report(1600);
      assert.equal(previewRenderWidth(false, first.stage), renderWidthFor(1600, 1, false));
      assert.equal(first.box.reads, 1, "the box is read only when the stage is first seen");

      // A new stage (the screen was built again) is measured anew; the old one is let go.
      const second = stageOfWidth(700);
      assert.equal(previewRenderWidth(false, second.stage), renderWidthFor(700, 1, false));
      assert.deepEqual([observers[0].disconnected, observers.length, second.box.reads], [true, 2, 1]);
      observers[1].report(0); // hidden: no width, the default stands in
      assert.equal(previewRenderWidth(false, second.stage), renderWidthFor(null, 1, false));

      // The stage on the screen is looked up once, and again only once it has left the page.
      const lookUp = document.querySelector.bind(document);
      let lookUps = 0;
      document.querySelector = ((selector: string) => {
        lookUps += 1;
        return lookUp(selector);
      }) as typeof document.querySelector;
      try {
        const shown = stageOfWidth(900);
        shown.stage.className = "preview";
        document.body.append(shown.stage);
        assert.equal(previewRenderWidth(false), renderWidthFor(900, 1, false));
        assert.equal(previewRenderWidth(true), renderWidthFor(900, 1, true));
        assert.deepEqual([lookUps, shown.box.reads], [1, 1]);
        shown.stage.remove();
        const rebuilt = stageOfWidth(1100);
        rebuilt.stage.className = "preview";
        document.body.append(rebuilt.stage);
        assert.equal(previewRenderWidth(false), renderWidthFor(1100, 1, false));
        assert.equal(lookUps, 2);
        rebuilt.stage.remove();
      } finally {
        document.querySelector = lookUp as typeof document.querySelector;
      }
    } finally {
      global.ResizeObserver = before;
    }
    // Without an observer every render reads the box.
    const plain = stageOfWidth(1200);
    previewRenderWidth(false, plain.stage);
    previewRenderWidth(false, plain.stage);
    assert.equal(plain.box.reads, 2);
  });
});

// A screen with presets in view whose thumbnails all fail (their render needs a model that is
// not there), counting the thumbnail renders the engine is asked for.
async function failingThumbsScreen(inView: number) {
  const ids = Array.from({ length: inView }, (_, i) => "needs-ai-" + i);
  const f = fakeShell(async (name, args) => {
    if (name === "open_image")
      return {
        id: 1,
        name: "a.jpg",
        path: "/p/a.jpg",
        width: 4000,
        height: 3000,
        returnTo: null,
        filter: false,
      };
    if (name === "native_effects") return ["core.basic"];
    // The engine answers in a task of its own, as the window's does.
    await new Promise((r) => setTimeout(r, 1));
    if (name === "render_native" && args.width === THUMB_WIDTH) throw "the portrait model is not installed";
    if (name === "render_native" || name === "preview_pixels") return rawReply(Number(args.width) / 100, 3);
    return null;
  });
  await openImage("/p/a.jpg");
  const out: {
    loop: RenderLoop<ReturnType<typeof makePipeline>> | null;
    request: (fresh: boolean) => void;
    errors: Array<Record<string, string>>;
  } = { loop: null, request: () => undefined, errors: [] };
  function Thumbs() {
    const { loop, requestPreview } = useMemo(() => {
      const screen = screenActions(newScreenState(), NO_HOST);
      screen.store.subscribe(() => {
        const { thumbnailErrors } = screen.store.get();
        if (thumbnailErrors !== out.errors[out.errors.length - 1]) out.errors.push(thumbnailErrors);
      });
      const made = previewLoop({
        screen,
        pipeline: () => makePipeline([]),
        presetsById: (id) => (id ? ({ id, name: id, steps: [] } as unknown as EditorPreset) : null),
      });
      made.setVisible(ids);
      return made;
    }, []);
    out.loop = loop;
    out.request = (fresh) => requestPreview(fresh);
    return null;
  }
  const mounted = await mount(<Thumbs />);
  const thumbRenders = () =>
    f.calls.filter((c) => c.name === "render_native" && (c.args as { width?: number }).width === THUMB_WIDTH)
      .length;
  // Asks for a preview and lets the loop run until it is idle (its follow-ups for the thumbnails
  // still missing included); answers whether it went idle.
  const preview = async (fresh: boolean) => {
    await act(async () => {
      out.request(fresh);
    });
    await until(() => !out.loop!.busy);
    await wait(10);
    const idle = !out.loop!.busy;
    // A loop that never goes idle is stopped, so that the test can end.
    if (!idle) out.loop!.setBlocked(true);
    return idle;
  };
  return { ...mounted, out, thumbRenders, preview, ids };
}

const THUMB_WIDTH = 320;

describe("thumbnails that cannot be rendered", () => {
  it("are asked for once per fresh render, and the loop goes idle with more of them in view than one render draws", async () => {
    const s = await failingThumbsScreen(14);
    unmountScreen = s.unmount;
    const lastErrors = () => Object.keys(s.out.errors[s.out.errors.length - 1] ?? {}).sort();
    assert.ok(await s.preview(true), "idle after the fresh render and its follow-up");
    assert.equal(s.thumbRenders(), 14, "each failing thumbnail asked for once");
    assert.deepEqual(lastErrors(), [...s.ids].sort(), "each shows its error");
    // A render that is not fresh (an edit's preview) asks for none of them again and keeps their errors.
    const shownBefore = s.out.errors.length;
    assert.ok(await s.preview(false));
    assert.equal(s.thumbRenders(), 14, "no failing thumbnail asked for again");
    assert.ok(
      s.out.errors.slice(shownBefore).every((e) => Object.keys(e).length === 14),
      "their errors stay on screen",
    );
    // A fresh render (another photo, or the document re-read) tries them all again.
    assert.ok(await s.preview(true));
    assert.equal(s.thumbRenders(), 28);
    assert.deepEqual(lastErrors(), [...s.ids].sort());
  });
});
