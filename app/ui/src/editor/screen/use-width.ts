// An element's width in whole pixels, measured again when the window or the element resizes (the
// centre's width picks the toolbar's compact layouts).
import { useEffect, useState } from "react";
import type React from "react";

export function useWidth(element: React.RefObject<HTMLElement>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const measure = () =>
      setWidth(element.current ? Math.round(element.current.getBoundingClientRect().width) : 0);
    measure();
    window.addEventListener("resize", measure);
    const Observer = (window as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer && element.current ? new Observer(measure) : null;
    if (observer && element.current) observer.observe(element.current);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [element]);
  return width;
}
