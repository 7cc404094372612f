// The toolbar's density follows the centre column's width (`centreClasses`). Its controls can
// still be wider than that (the AI tool buttons, when the AI files are there, add three buttons
// to the right-hand side): the toolbar then takes the next densities itself, one after the
// other, until its controls fit, so that no control ever lies over another. No density of its own
// hides a control: when even the last one leaves the controls too wide, or when the centre's
// narrow density hides the zoom box, the controls wrap (`OVER`): the first row stays in the
// toolbar, the zoom box first so that the zoom steps and level stay in front, and the rows below
// open under it from the toolbar's "More" button; until then the controls there are marked
// `OVER_ITEM` and hidden. Every control keeps its width whatever it shows, so a zoom step or a
// new zoom level never lays the toolbar out anew.
import { useLayoutEffect } from "react";
import type { RefObject } from "react";

export const DENSITIES = ["is-compact", "is-tight"] as const;
export const OVER = "is-over";
export const OVER_ITEM = "tb-over";

const styleOf = (el: Element) => el.ownerDocument.defaultView!.getComputedStyle(el);
const shown = (el: Element) => el.getClientRects().length > 0;

// The width the items of a row take: their boxes and side margins; items not shown count nothing.
export function itemsWidth(row: Element): number {
  let width = 0;
  for (const item of Array.from(row.children)) {
    if (!shown(item)) continue;
    const style = styleOf(item);
    width +=
      item.getBoundingClientRect().width +
      (parseFloat(style.marginLeft) || 0) +
      (parseFloat(style.marginRight) || 0);
  }
  return width;
}

// Whether the toolbar's sides together are wider than the room inside its side spacing.
export function overflows(bar: HTMLElement): boolean {
  const style = styleOf(bar);
  const room = bar.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  let needed = 0;
  for (const side of Array.from(bar.querySelectorAll(".tb-side"))) needed += itemsWidth(side);
  return needed > room + 0.5;
}

// The controls as the wrapped toolbar lays them out: the sides' items, with the groups' own items
// in place of the groups.
function wrappedItems(bar: HTMLElement): Element[] {
  const out: Element[] = [];
  for (const side of Array.from(bar.querySelectorAll(".tb-side"))) {
    for (const item of Array.from(side.children)) {
      if (item.classList.contains("tb-group")) out.push(...Array.from(item.children));
      else out.push(item);
    }
  }
  return out;
}

// Marks the wrapped controls that lie below the first row.
export function markOverflow(bar: HTMLElement): void {
  const items = wrappedItems(bar).filter(shown);
  if (items.length === 0) return;
  const boxes = items.map((item) => item.getBoundingClientRect());
  const firstRow = Math.min(...boxes.map((b) => b.top));
  items.forEach((item, i) => {
    if (boxes[i].top >= firstRow + boxes[i].height / 2) item.classList.add(OVER_ITEM);
  });
}

// Whether a control of the toolbar is not shown (the centre's narrow density hides the zoom box);
// the group labels are not controls.
export function hidesControl(bar: HTMLElement): boolean {
  return wrappedItems(bar).some((item) => !item.classList.contains("tb-label") && !shown(item));
}

const fits = (bar: HTMLElement) => !overflows(bar) && !hidesControl(bar);

// Sets on the toolbar the densities it needs beyond the centre's, none while its controls fit,
// and wraps them when even the last density does not make them all fit.
export function fitToolbar(bar: HTMLElement): void {
  bar.classList.remove(...DENSITIES, OVER);
  for (const item of Array.from(bar.querySelectorAll("." + OVER_ITEM))) item.classList.remove(OVER_ITEM);
  for (const density of DENSITIES) {
    if (fits(bar)) return;
    bar.classList.add(density);
  }
  if (fits(bar)) return;
  bar.classList.add(OVER);
  markOverflow(bar);
}

// Fits the toolbar as it is drawn and as soon as its controls change (a button that appears, a
// label in another language), before the page is painted, so that a change of its controls is
// never shown with the fit of the controls before; and again in the next frame when its width
// changes.
export function useToolbarFit(ref: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    const bar = ref.current;
    const view = bar?.ownerDocument.defaultView;
    if (!bar || !view) return undefined;
    const nextFrame = view.requestAnimationFrame?.bind(view) ?? ((f: () => void) => view.setTimeout(f, 16));
    let pending = false;
    const fit = () => {
      pending = false;
      fitToolbar(bar);
    };
    const later = () => {
      if (pending) return;
      pending = true;
      nextFrame(fit);
    };
    fitToolbar(bar);
    const Resize = (view as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const resize = Resize ? new Resize(later) : null;
    resize?.observe(bar);
    const changes = new view.MutationObserver(() => fitToolbar(bar));
    changes.observe(bar, { childList: true, subtree: true, characterData: true });
    return () => {
      resize?.disconnect();
      changes.disconnect();
    };
  }, [ref]);
}
