// The guides drawn over the photo (mask shapes, zones, ring, corners, lines, leg lines) and the
// dust circles; handle drags are reported in fractions of the photo.
import React, { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Btn, classNames } from "../controls";
import { t } from "../i18n";
import type { Guide, Handle } from "./guides";

export interface GuideLayerProps {
  guide: Guide | null;
  circles?: Array<{ x: number; y: number; r: number }>;
  onDrag?: (handle: string, x: number, y: number) => void;
  onHide?: () => void;
}

// A dust circle's diameter in pixels: three radii across (the radius is a fraction of the long
// side), to a tenth of a pixel, and never under 10 pixels so that a tiny speck stays visible.
export function dustRingSize(r: number, width: number, height: number): number {
  return Math.max(10, Math.round(3 * r * Math.max(width, height) * 10) / 10);
}

// The leg lines' labels; "(auto)" while the lines are the ones found on the person.
export function legsLabel(handle: "legsTop" | "legsBottom", custom: boolean): string {
  const text = handle === "legsTop" ? "Stretch from" : "to";
  return custom ? text : text + " (auto)";
}

const pct = (v: number) => v * 100 + "%";

// An ellipse centred at (x, y) with half sizes in fractions of the width and the height.
function area(key: string, cls: string, x: number, y: number, rx: number, ry: number, angle = 0) {
  return (
    <div
      key={key}
      className={cls}
      style={{
        left: pct(x - rx),
        top: pct(y - ry),
        width: pct(2 * rx),
        height: pct(2 * ry),
        borderRadius: "50%",
        transform: angle ? `rotate(${angle}deg)` : undefined,
      }}
    />
  );
}

export function GuideLayer(p: GuideLayerProps) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const drag = useRef<string | null>(null);
  const [active, setActive] = useState<string | null>(null);
  const props = useRef(p);
  props.current = p;

  // The layer's size, measured when it appears and again whenever it changes: measuring on every
  // drawing would make each screen update of the editor lay the page out in its midst.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((s) =>
        Math.abs(r.width - s.w) >= 1 || Math.abs(r.height - s.h) >= 1 ? { w: r.width, h: r.height } : s,
      );
    };
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const at = (e: MouseEvent | React.MouseEvent) => {
    const r = box.current?.getBoundingClientRect();
    if (!r || r.width <= 0 || r.height <= 0) return null;
    return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height };
  };

  useEffect(() => {
    const move = (e: MouseEvent) => {
      const handle = drag.current;
      const pos = handle ? at(e) : null;
      if (handle && pos) props.current.onDrag?.(handle, pos.x, pos.y);
    };
    const up = () => {
      if (!drag.current) return;
      drag.current = null;
      setActive(null);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    return () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
  }, []);

  const grab = (handle: string) => (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    drag.current = handle;
    setActive(handle);
  };
  const knob = (handle: string, h: Handle, cls: string, title: string) => (
    <div
      key={handle}
      className={classNames("guide-knob", cls, active === handle && "is-active")}
      data-handle={handle}
      title={t(title)}
      style={{ left: pct(h.x), top: pct(h.y) }}
      onMouseDown={grab(handle)}
    />
  );
  // A straight line through two points, drawn in pixels of the layer.
  const segment = (key: string, cls: string, a: Handle, b: Handle, handle?: string, title?: string) => {
    const dx = (b.x - a.x) * size.w,
      dy = (b.y - a.y) * size.h;
    const style = {
      left: pct(a.x),
      top: pct(a.y),
      width: Math.hypot(dx, dy),
      transform: `rotate(${Math.atan2(dy, dx)}rad)`,
    };
    if (!handle) return <div key={key} className={classNames("guide-segment", cls)} style={style} />;
    return (
      <div
        key={key}
        className={classNames(cls, active === handle && "is-active")}
        data-handle={handle}
        title={title && t(title)}
        style={style}
        onMouseDown={grab(handle)}
      >
        <div className="guide-line-stroke" />
      </div>
    );
  };

  const g = p.guide;
  const parts: React.ReactNode[] = [];
  if (g?.ellipse) {
    const e = g.ellipse;
    parts.push(
      area("mask-area", "guide-mask-area", e.x, e.y, e.w, e.h, e.angle),
      knob("maskCenter", e, "guide-center", "Drag to move the mask"),
      knob("maskWidth", e.width, "guide-size", "Drag to change the width"),
      knob("maskHeight", e.height, "guide-size", "Drag to change the height"),
      knob("maskRotate", e.rotate, "guide-rotate", "Drag to rotate"),
    );
  }
  if (g?.gradient) {
    const d = g.gradient;
    // Lines across the photo through each end, square to the gradient's direction.
    const nx = -(d.y2 - d.y1) * size.h,
      ny = (d.x2 - d.x1) * size.w;
    const n = Math.hypot(nx, ny) || 1;
    const far = 2 * Math.max(size.w, size.h, 1);
    const across = (c: Handle): [Handle, Handle] => [
      { x: c.x - ((nx / n) * far) / Math.max(size.w, 1), y: c.y - ((ny / n) * far) / Math.max(size.h, 1) },
      { x: c.x + ((nx / n) * far) / Math.max(size.w, 1), y: c.y + ((ny / n) * far) / Math.max(size.h, 1) },
    ];
    const start = { x: d.x1, y: d.y1 },
      end = { x: d.x2, y: d.y2 };
    parts.push(
      segment("grad-full", "guide-grad-full", ...across(start)),
      segment("grad-none", "guide-grad-none", ...across(end)),
      segment("grad-stem", "guide-stem", start, end),
      knob("maskStart", start, "guide-center", "Full effect here — drag to move"),
      knob("maskEnd", end, "", "No effect from here — drag to move"),
    );
  }
  for (const pt of g?.points ?? []) {
    parts.push(
      area(
        "pt-area" + pt.index,
        classNames("guide-point-area", pt.minus && "is-minus"),
        pt.x,
        pt.y,
        pt.rx,
        pt.ry,
      ),
      <div
        key={"pt" + pt.index}
        className={classNames("guide-point", pt.minus && "is-minus")}
        data-handle={"maskPoint" + pt.index}
        title={t(
          pt.minus
            ? "Minus point — keeps the filter off similar colours here. Drag to move."
            : "Control point — the filter applies to similar colours around it. Drag to move.",
        )}
        style={{ left: pct(pt.x), top: pct(pt.y) }}
        onMouseDown={grab("maskPoint" + pt.index)}
      >
        {pt.minus ? "−" : "+"}
      </div>,
      knob("maskSize" + pt.index, pt.knob, "guide-size", "Drag to change the size of this point"),
    );
  }
  for (const z of g?.zones ?? []) {
    parts.push(
      area(
        "z-area" + z.index,
        classNames(
          "guide-zone-area",
          z.selected && "is-selected",
          z.invert && "is-invert",
          z.hidden && "is-hidden",
        ),
        z.x,
        z.y,
        z.w,
        z.h,
        z.angle,
      ),
    );
    parts.push(
      <div
        key={"z" + z.index}
        className={classNames("guide-zone", z.selected && "is-selected", z.hidden && "is-hidden")}
        data-handle={"zoneCenter" + z.index}
        title={t(z.selected ? "Drag to move this zone" : "Click to choose this zone, drag to move it")}
        style={{ left: pct(z.x), top: pct(z.y) }}
        onMouseDown={grab("zoneCenter" + z.index)}
      >
        {z.number}
      </div>,
    );
    if (z.selected)
      parts.push(
        knob("zoneWidth" + z.index, z.width, "guide-size", "Drag to change the width"),
        knob("zoneHeight" + z.index, z.height, "guide-size", "Drag to change the height"),
        knob("zoneRotate" + z.index, z.rotate, "guide-rotate", "Drag to rotate"),
      );
  }
  if (g?.ring) {
    const r = g.ring;
    parts.push(
      area("ring-area", "guide-ring", r.x, r.y, r.rx, r.ry),
      knob("center", r, "guide-center", "Drag to move the centre"),
      knob("ring", { x: r.x + r.rx, y: r.y }, "guide-size", "Drag to resize"),
    );
  }
  for (const c of g?.corners ?? [])
    parts.push(
      area(c.id + "-area", "guide-corner-area", c.x, c.y, c.rx, c.ry),
      knob(
        c.id,
        c.knob,
        "guide-corner",
        "Drag toward the centre to fix more of this corner, toward the corner for less",
      ),
    );
  if (g?.line) {
    const l = g.line;
    parts.push(
      segment(
        "line",
        "guide-line",
        { x: l.x1, y: l.y1 },
        { x: l.x2, y: l.y2 },
        "line",
        "Drag to move the horizon",
      ),
    );
    if (l.knob) parts.push(knob("rotate", l.knob, "guide-rotate", "Drag to rotate"));
  }
  if (g?.legs) {
    for (const [handle, y] of [
      ["legsTop", g.legs.top],
      ["legsBottom", g.legs.bottom],
    ] as const) {
      parts.push(
        <div
          key={handle}
          className={classNames("guide-legs", active === handle && "is-active")}
          data-handle={handle}
          style={{ top: pct(y) }}
          title={t("Drag to choose where the legs stretch")}
          onMouseDown={grab(handle)}
        >
          <div className="guide-line-stroke" />
          <span className="guide-legs-label">{t(legsLabel(handle, g.legs.custom))}</span>
        </div>,
      );
    }
    parts.push(
      <div
        key="legs-area"
        className="guide-legs-area"
        style={{ top: pct(g.legs.top), height: pct(Math.max(0, g.legs.bottom - g.legs.top)) }}
      />,
    );
  }
  for (const [i, c] of (p.circles ?? []).entries()) {
    const d = dustRingSize(c.r, size.w, size.h);
    parts.push(
      <div
        key={"dust" + i}
        className="dust-ring"
        style={{ left: pct(c.x), top: pct(c.y), width: d, height: d, marginLeft: -d / 2, marginTop: -d / 2 }}
      />,
    );
  }

  return (
    <div className="guide-layer" ref={box} data-guides={g ? "on" : "off"}>
      {parts}
      {g && p.onHide && (
        <Btn
          className="guide-hide"
          title={t(
            "Hide the guides to see the real result (H). The Guides button in the toolbar shows them again.",
          )}
          onClick={p.onHide}
        >
          {t("Hide guides (H)")}
        </Btn>
      )}
    </div>
  );
}
