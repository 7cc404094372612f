// The toolbar's density follows the centre column's width (`centreClasses`). Its controls can
// still be wider than that (the AI tool buttons, when the AI files are there, add three buttons
// to the right-hand side): the toolbar then takes the next densities itself, one after the
// other, until its controls fit, so that no control ever lies over another.
import { useEffect } from "react";
import type { RefObject } from "react";

export const DENSITIES = ["is-compact", "is-tight", "is-narrow"] as const;

const styleOf = (el: Element) => el.ownerDocument.defaultView!.getComputedStyle(el);

// The width the items of a row take: their boxes and side margins; items not shown count nothing.
export function itemsWidth(row: Element): number {
  let width = 0;
  for (const item of Array.from(row.children)) {
    if (item.getClientRects().length === 0) continue;
    const style = styleOf(item);
    width += item.getBoundingClientRect().width + (parseFloat(style.marginLeft) || 0) + (parseFloat(style.marginRight) || 0);
  }
  return width;
}

// Whether the toolbar's sides together are wider than the room inside its side spacing.
export function overflows(bar: HTMLElement): boolean {
  const style = styleOf(bar);
  const room = bar.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  let needed = 0;
  for (const side of Array.from(bar.children)) needed += itemsWidth(side);
  return needed > room + 0.5;
}

// Sets on the toolbar the densities it needs beyond the centre's: none while its controls fit.
export function fitToolbar(bar: HTMLElement): void {
  for (const density of DENSITIES) bar.classList.remove(density);
  for (const density of DENSITIES) {
    if (!overflows(bar)) return;
    bar.classList.add(density);
  }
}

// Fits the toolbar again when its width or its controls change (a button that appears, a label
// in another language), once per frame at most.
export function useToolbarFit(ref: RefObject<HTMLElement>): void {
  useEffect(() => {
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
    const changes = new view.MutationObserver(later);
    changes.observe(bar, { childList: true, subtree: true, characterData: true });
    return () => {
      resize?.disconnect();
      changes.disconnect();
    };
  }, []);
}
