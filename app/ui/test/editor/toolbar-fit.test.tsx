import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount, Simulate } from "../react";
import { Toolbar } from "../../src/editor/Toolbar";
import type { ToolbarProps } from "../../src/editor/Toolbar";
import { fitToolbar } from "../../src/editor/toolbar-fit";
import { startPage } from "../../src/start/entry";
import { idleToolbarProps } from "./toolbar-props";

// jsdom lays nothing out: the boxes of the toolbar's controls come from this small model of the
// style sheet's toolbar rules, read from the classes the toolbar and the centre column around it
// carry at the moment it is measured (the densities hide the group labels, narrow the groups'
// margins and make the tool buttons icon-only; the narrow one hides the zoom box; wrapped, the
// controls flow in rows 52 apart, the zoom box first, with room kept for the "More" button).
const SIDE = 12,
  MORE_ROOM = 52,
  ROW = 52;

function layOut(bar: HTMLElement, width: number) {
  const has = (c: string) => bar.closest("." + c) !== null;
  const [compact, tight, narrow, over] = ["is-compact", "is-tight", "is-narrow", "is-over"].map(has);
  const hidden = (el: Element) =>
    (el.matches(".tb-label") && compact) ||
    (el.matches(".zoom-box") && narrow && !over) ||
    (el.matches(".tb-more") && !over);
  const margins = (el: Element): [number, number] => {
    if (over) return [0, 8];
    if (el.matches(".tb-group")) return compact ? [8, 8] : [16, 16];
    if (el.matches(".history-seg")) return [0, 8];
    if (el.matches(".zoom-box")) return [8, 0];
    if (el.matches(".tool-btn, .denoise-wrap")) return [6, 0];
    return [0, 0];
  };
  const widthOf = (el: Element): number => {
    if (hidden(el)) return 0;
    if (el.matches(".tb-group")) return [...el.children].reduce((w, c) => w + outer(c), 0);
    if (el.matches(".tb-label")) return 60;
    if (el.matches(".zoom-box")) return 104;
    if (el.matches(".text-seg")) return 100;
    if (el.matches(".icon-seg")) return 2 + 36 * el.children.length;
    if (el.matches(".denoise-wrap")) return widthOf(el.firstElementChild!);
    if (el.matches(".tool-btn")) return tight ? 34 : 80;
    return 30;
  };
  const outer = (el: Element) => (hidden(el) ? 0 : widthOf(el) + margins(el)[0] + margins(el)[1]);
  // Wrapped: the rows' items, the groups' own items in place of the groups, the zoom box first.
  const tops = new Map<Element, number>();
  if (over) {
    const items = [...bar.querySelectorAll(".tb-side > *")]
      .flatMap((el) => (el.matches(".tb-group") ? [...el.children] : [el]))
      .filter((el) => !hidden(el))
      .sort((a, b) => Number(b.matches(".zoom-box")) - Number(a.matches(".zoom-box")));
    let x = 0,
      top = 9;
    for (const el of items) {
      if (x > 0 && x + outer(el) > width - SIDE - MORE_ROOM) [x, top] = [0, top + ROW];
      tops.set(el, top);
      x += outer(el);
    }
  }
  return { hidden, margins, widthOf, top: (el: Element) => tops.get(el) ?? 9 };
}

// Gives the toolbar the width `width()` and every element inside it boxes and margins from the
// model, from now until the answered function puts jsdom's own back (elements added later, and
// the toolbar's own fitting, see the same).
function stubBoxes(width: () => number): () => void {
  const proto = window.HTMLElement.prototype;
  const own = { rect: proto.getBoundingClientRect, rects: proto.getClientRects };
  const barOf = (el: Element) => el.closest<HTMLElement>(".toolbar");
  const view = window as unknown as { getComputedStyle: (el: Element) => CSSStyleDeclaration };
  const computed = view.getComputedStyle;
  Object.defineProperty(proto, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.matches(".toolbar") ? width() : 0;
    },
  });
  view.getComputedStyle = (el: Element) => {
    const bar = barOf(el);
    if (!bar) return computed(el);
    if (el === bar) return { paddingLeft: SIDE + "px", paddingRight: SIDE + "px" } as CSSStyleDeclaration;
    const [left, right] = layOut(bar, width()).margins(el);
    return { marginLeft: left + "px", marginRight: right + "px" } as CSSStyleDeclaration;
  };
  proto.getClientRects = function (this: HTMLElement) {
    const bar = barOf(this);
    if (!bar) return own.rects.call(this);
    return (layOut(bar, width()).hidden(this) ? [] : [{}]) as unknown as DOMRectList;
  };
  proto.getBoundingClientRect = function (this: HTMLElement) {
    const bar = barOf(this);
    if (!bar) return own.rect.call(this);
    const model = layOut(bar, width());
    const w = model.widthOf(this),
      top = model.top(this);
    return { width: w, height: 32, top, bottom: top + 32, left: 0, right: w, x: 0, y: top } as DOMRect;
  };
  return () => {
    delete (proto as unknown as { clientWidth?: number }).clientWidth;
    proto.getBoundingClientRect = own.rect;
    proto.getClientRects = own.rects;
    view.getComputedStyle = computed;
  };
}

const aiTools = (["denoise", "detail", "sharpen"] as const).map((kind) => (
  <div key={kind} className="denoise-wrap" data-kind={kind}>
    <div className="ui-btn tool-btn" />
  </div>
));

const toolbarProps = (withAi: boolean, changes: Partial<ToolbarProps> = {}) =>
  idleToolbarProps({
    fitPercent: 64,
    stageReported: true,
    history: { canUndo: true, canRedo: false },
    aiTools: withAi ? aiTools : undefined,
    ...changes,
  });

// The toolbar in a centre column with the densities `centre` (the editing screen's classes).
const inCentre = (props: ToolbarProps, centre: string[] = []) => (
  <div className={["center", ...centre].join(" ")}>
    <Toolbar {...props} />
  </div>
);

async function toolbar(withAi: boolean, centre: string[] = []) {
  return mount(inCentre(toolbarProps(withAi), centre));
}

const DENSITY = ["is-compact", "is-tight", "is-narrow", "is-over"];
const classesOf = (bar: Element) => DENSITY.filter((c) => bar.classList.contains(c));

describe("the toolbar's fit", () => {
  it("takes the densities one after the other, only as far as its controls need, and wraps rather than hide one", async () => {
    // In the model the sides need, without AI buttons, 1178 px at full density, 1026 compact and
    // 750 tight; with them 1436, 1284 and 870; the toolbar keeps 12 at each side. Past the tight
    // density the controls wrap, the zoom box in front: no density of the toolbar's own hides it.
    // In a narrow centre, which hides the zoom box, they wrap although the rest would fit.
    const c = "is-compact",
      t = "is-tight",
      o = "is-over";
    const narrowCentre = ["is-compact", "is-tight", "is-narrow"];
    const cases: Array<{ ai: boolean; width: number; classes: string[]; centre?: string[] }> = [
      { ai: false, width: 1400, classes: [] },
      { ai: false, width: 1202, classes: [] },
      { ai: false, width: 1201, classes: [c] },
      { ai: false, width: 1050, classes: [c] },
      { ai: false, width: 1049, classes: [c, t] },
      { ai: false, width: 774, classes: [c, t] },
      { ai: false, width: 773, classes: [c, t, o] },
      { ai: true, width: 1308, classes: [c] },
      { ai: true, width: 1307, classes: [c, t] },
      { ai: true, width: 894, classes: [c, t] },
      { ai: true, width: 893, classes: [c, t, o] },
      { ai: true, width: 782, classes: [c, t, o] },
      { ai: false, width: 900, classes: [], centre: ["is-compact", "is-tight"] },
      { ai: false, width: 900, classes: [c, t, o], centre: narrowCentre },
      { ai: true, width: 1400, classes: [c, t, o], centre: narrowCentre },
    ];
    for (const { ai, width, classes, centre } of cases) {
      const { root, unmount } = await toolbar(ai, centre);
      const bar = root.querySelector<HTMLElement>(".toolbar")!;
      const restore = stubBoxes(() => width);
      const what = `${ai ? "with" : "without"} AI buttons at ${width} px in ${centre?.join(" ") ?? "a wide centre"}`;
      try {
        fitToolbar(bar);
        assert.deepEqual(classesOf(bar), classes, what);
        const under = bar.querySelectorAll(".tb-over").length;
        if (!classes.includes(o)) assert.equal(under, 0, `${what}: nothing is put under the toolbar`);
        // Every control is shown, in the toolbar or under it.
        const lost = [
          ...bar.querySelectorAll(".tb-side > :not(.tb-group), .tb-group > :not(.tb-label)"),
        ].filter((el) => el.getClientRects().length === 0);
        assert.deepEqual(lost, [], `${what}: no control is hidden`);
        assert.ok(
          !bar.querySelector(".zoom-box")!.classList.contains("tb-over"),
          `${what}: the zoom box in front`,
        );
      } finally {
        restore();
        unmount();
      }
    }
  });

  it("wraps its controls when even the last density is too wide, keeping the first row and the zoom box in the toolbar", async () => {
    // The smallest window's centre column.
    const { root, unmount } = await toolbar(true, ["is-compact", "is-tight", "is-narrow"]);
    const bar = root.querySelector<HTMLElement>(".toolbar")!;
    let width = 382;
    const restore = stubBoxes(() => width);
    try {
      fitToolbar(bar);
      assert.deepEqual(classesOf(bar), ["is-compact", "is-tight", "is-over"]);
      const model = layOut(bar, 382);
      const controls = [...bar.querySelectorAll(".tb-side > :not(.tb-group), .tb-group > :not(.tb-label)")];
      const under = controls.filter((el) => el.classList.contains("tb-over"));
      // Exactly the controls below the first row are hidden under the toolbar.
      assert.deepEqual(
        under,
        controls.filter((el) => model.top(el) > 9),
      );
      assert.ok(
        under.length > 0 && under.length < controls.length,
        `${under.length} of ${controls.length} under the toolbar`,
      );
      assert.ok(
        !bar.querySelector(".zoom-box")!.classList.contains("tb-over"),
        "the zoom level stays in sight",
      );
      assert.ok(bar.querySelector(".open-btn")!.classList.contains("tb-over"));

      // A wider toolbar (out of the narrow centre) takes its controls back into one row.
      bar.parentElement!.className = "center";
      width = 1000;
      fitToolbar(bar);
      assert.deepEqual(classesOf(bar), ["is-compact", "is-tight"]);
      assert.equal(bar.querySelectorAll(".tb-over").length, 0);
    } finally {
      restore();
      unmount();
    }
  });

  it("fits itself as it is drawn, and again as soon as its controls change, with the same layout for every zoom level", async () => {
    let width = 700;
    const restore = stubBoxes(() => width);
    // No frame of the page comes: the toolbar is fitted before one would be painted.
    const view = window as unknown as { requestAnimationFrame?: (f: () => void) => number };
    const ownFrame = view.requestAnimationFrame;
    view.requestAnimationFrame = () => 0;
    const { root, unmount } = await mount(inCentre(toolbarProps(true)));
    const bar = root.querySelector<HTMLElement>(".toolbar")!;
    const redraw = async (props: ToolbarProps) => {
      await act(async () => {
        ReactDOM.render(inCentre(props), root);
      });
    };
    const under = () => [...bar.querySelectorAll(".tb-over")].map((el) => el.className);
    try {
      assert.deepEqual(classesOf(bar), ["is-compact", "is-tight", "is-over"], "fitted once drawn");
      const wrapped = under();
      assert.ok(wrapped.length > 0);
      // A zoom step, the fill and a zoom in side-by-side compare change what the zoom controls
      // show, never where the controls lie.
      for (const changes of [{ zoom: 125 }, { fill: true }, { zoom: 200, compare: "side" as const }]) {
        await redraw(toolbarProps(true, changes));
        assert.deepEqual(
          [classesOf(bar), under()],
          [["is-compact", "is-tight", "is-over"], wrapped],
          JSON.stringify(changes),
        );
        // The level shows in the zoom box alone: the Fit button keeps its icon.
        assert.equal(bar.querySelector(".fit-btn")!.textContent, "", JSON.stringify(changes));
      }
      // Without the AI buttons and in a wider centre, its controls fit in one row again.
      width = 1100;
      await redraw(toolbarProps(false));
      assert.deepEqual([classesOf(bar), under()], [["is-compact"], []]);
    } finally {
      unmount();
      restore();
      view.requestAnimationFrame = ownFrame;
    }
  });

  it("is first fitted to the styled layout when the page starts before its style sheets have loaded", async () => {
    // Unstyled, the toolbar lays its controls out far wider than the room it has; styled, they fit
    // in one row. No frame of the page comes.
    let styled = false;
    const restore = stubBoxes(() => (styled ? 1400 : 300));
    const view = window as unknown as { requestAnimationFrame?: (f: () => void) => number };
    const ownFrame = view.requestAnimationFrame;
    view.requestAnimationFrame = () => 0;
    const root = document.getElementById("root")!;
    try {
      startPage(() => inCentre(toolbarProps(false)));
      // The page goes on with its work while the sheets load.
      await act(async () => undefined);
      styled = true;
      await act(async () => {
        for (const link of document.head.querySelectorAll("link"))
          link.dispatchEvent(new window.Event("load"));
      });
      const bar = root.querySelector<HTMLElement>(".toolbar");
      assert.ok(bar, "the screen is drawn once its style sheets have loaded");
      assert.deepEqual(classesOf(bar), [], "the toolbar holds the styled layout's fit");
    } finally {
      ReactDOM.unmountComponentAtNode(root);
      for (const link of document.head.querySelectorAll("link")) link.remove();
      view.requestAnimationFrame = ownFrame;
      restore();
    }
  });

  it("opens the wrapped rows from its More button and closes them on a press outside it", async () => {
    const { root, unmount } = await toolbar(true);
    try {
      const rows = root.querySelector(".tb-rows")!;
      const more = root.querySelector<HTMLElement>(".tb-more")!;
      assert.equal(more.getAttribute("aria-label"), "More");
      await act(async () => {
        Simulate.click(more);
      });
      assert.ok(rows.classList.contains("is-open") && more.getAttribute("aria-expanded") === "true");
      // A press on a control inside keeps them open (an AI tool's pop-up opens there).
      await act(async () => {
        root
          .querySelector(".denoise-wrap .tool-btn")!
          .dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
      });
      assert.ok(rows.classList.contains("is-open"));
      await act(async () => {
        document.body.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
      });
      assert.ok(!rows.classList.contains("is-open"));
      await act(async () => {
        Simulate.click(more);
      });
      await act(async () => {
        Simulate.click(more);
      });
      assert.ok(!rows.classList.contains("is-open"), "pressed again, the button closes them");
    } finally {
      unmount();
    }
  });
});
