import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import { Toolbar } from "../../src/editor/Toolbar";
import { fitToolbar } from "../../src/editor/toolbar-fit";
import { idleToolbarProps } from "./toolbar-props";

// jsdom lays nothing out: the boxes of the toolbar's controls come from this small model of the
// style sheet's toolbar rules, read from the classes the toolbar carries at the moment it is
// measured (its densities hide the group labels, narrow the groups' margins, make the tool
// buttons icon-only and hide the zoom box; wrapped, the controls flow in rows 52 apart, the zoom
// box first, with room kept for the "More" button).
const SIDE = 12,
  MORE_ROOM = 52,
  ROW = 52;

function layOut(bar: HTMLElement, width: number) {
  const has = (c: string) => bar.classList.contains(c);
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

// Gives every element of the toolbar boxes and margins from the model, the toolbar the width.
function stubBoxes(bar: HTMLElement, width: number): () => void {
  Object.defineProperty(bar, "clientWidth", { configurable: true, get: () => width });
  const view = window as unknown as { getComputedStyle: (el: Element) => CSSStyleDeclaration };
  const computed = view.getComputedStyle;
  view.getComputedStyle = (el: Element) => {
    if (el === bar) return { paddingLeft: SIDE + "px", paddingRight: SIDE + "px" } as CSSStyleDeclaration;
    const [left, right] = layOut(bar, width).margins(el);
    return { marginLeft: left + "px", marginRight: right + "px" } as CSSStyleDeclaration;
  };
  for (const el of bar.querySelectorAll("*")) {
    const box = el as HTMLElement;
    box.getClientRects = () => (layOut(bar, width).hidden(el) ? [] : [{}]) as unknown as DOMRectList;
    box.getBoundingClientRect = () => {
      const model = layOut(bar, width);
      const w = model.widthOf(el),
        top = model.top(el);
      return { width: w, height: 32, top, bottom: top + 32, left: 0, right: w, x: 0, y: top } as DOMRect;
    };
  }
  return () => {
    view.getComputedStyle = computed;
  };
}

const none = () => undefined;
const aiTools = (["denoise", "detail", "sharpen"] as const).map((kind) => (
  <div key={kind} className="denoise-wrap" data-kind={kind}>
    <div className="ui-btn tool-btn" />
  </div>
));

async function toolbar(withAi: boolean) {
  const props = idleToolbarProps({
    fitPercent: 64,
    stageReported: true,
    history: { canUndo: true, canRedo: false, undo: none, redo: none },
    aiTools: withAi ? aiTools : undefined,
  });
  return mount(<Toolbar {...props} />);
}

const DENSITY = ["is-compact", "is-tight", "is-narrow", "is-over"];
const classesOf = (bar: Element) => DENSITY.filter((c) => bar.classList.contains(c));

describe("the toolbar's fit", () => {
  it("takes the densities one after the other, only as far as its controls need", async () => {
    // In the model the sides need, without AI buttons, 1178 px at full density, 1026 compact, 750
    // tight and 638 narrow; with them 1436, 1284, 870 and 758; the toolbar keeps 12 at each side.
    const cases: Array<{ ai: boolean; width: number; classes: string[] }> = [
      { ai: false, width: 1400, classes: [] },
      { ai: false, width: 1202, classes: [] },
      { ai: false, width: 1201, classes: ["is-compact"] },
      { ai: false, width: 1050, classes: ["is-compact"] },
      { ai: false, width: 1049, classes: ["is-compact", "is-tight"] },
      { ai: false, width: 773, classes: ["is-compact", "is-tight", "is-narrow"] },
      { ai: false, width: 662, classes: ["is-compact", "is-tight", "is-narrow"] },
      { ai: true, width: 1308, classes: ["is-compact"] },
      { ai: true, width: 1307, classes: ["is-compact", "is-tight"] },
      { ai: true, width: 894, classes: ["is-compact", "is-tight"] },
      { ai: true, width: 893, classes: ["is-compact", "is-tight", "is-narrow"] },
      { ai: true, width: 782, classes: ["is-compact", "is-tight", "is-narrow"] },
      { ai: true, width: 781, classes: ["is-compact", "is-tight", "is-narrow", "is-over"] },
    ];
    for (const { ai, width, classes } of cases) {
      const { root, unmount } = await toolbar(ai);
      const bar = root.querySelector<HTMLElement>(".toolbar")!;
      const restore = stubBoxes(bar, width);
      try {
        fitToolbar(bar);
        assert.deepEqual(classesOf(bar), classes, `${ai ? "with" : "without"} AI buttons at ${width} px`);
        if (!classes.includes("is-over"))
          assert.equal(bar.querySelectorAll(".tb-over").length, 0, "nothing is put under the toolbar");
      } finally {
        restore();
        unmount();
      }
    }
  });

  it("wraps its controls when even the last density is too wide, keeping the first row and the zoom box in the toolbar", async () => {
    const { root, unmount } = await toolbar(true);
    const bar = root.querySelector<HTMLElement>(".toolbar")!;
    // The smallest window's centre column.
    let restore = stubBoxes(bar, 382);
    try {
      fitToolbar(bar);
      assert.deepEqual(classesOf(bar), ["is-compact", "is-tight", "is-narrow", "is-over"]);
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

      // A wider toolbar takes its controls back into one row.
      restore();
      restore = stubBoxes(bar, 1000);
      fitToolbar(bar);
      assert.deepEqual(classesOf(bar), ["is-compact", "is-tight"]);
      assert.equal(bar.querySelectorAll(".tb-over").length, 0);
    } finally {
      restore();
      unmount();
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
