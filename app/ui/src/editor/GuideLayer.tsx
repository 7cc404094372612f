// The guides drawn over the photo (mask shapes, zones, ring, corners, lines, leg lines), the dust
// circles and the push strokes; handle drags and strokes are reported in fractions / percent.
import React, { useEffect, useRef } from "react";
import type { Guide, Handle } from "./guides";

export interface GuideLayerProps {
  guide: Guide | null;
  circles?: Array<{ x: number; y: number; r: number }>;
  strokes?: { radius: number } | null;
  onDrag?: (handle: string, x: number, y: number) => void;
  onStroke?: (x0: number, y0: number, x1: number, y1: number) => void;
  onHide?: () => void;
}

const pct = (v: number) => v * 100 + "%";

export function GuideLayer(p: GuideLayerProps) {
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ handle: string } | { stroke: [number, number] } | null>(null);
  const props = useRef(p);
  props.current = p;

  const at = (e: MouseEvent | React.MouseEvent) => {
    const r = box.current?.getBoundingClientRect();
    if (!r || r.width <= 0 || r.height <= 0) return null;
    return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height };
  };

  useEffect(() => {
    const move = (e: MouseEvent) => {
      const d = drag.current;
      const pos = d && "handle" in d ? at(e) : null;
      if (d && "handle" in d && pos) props.current.onDrag?.(d.handle, pos.x, pos.y);
    };
    const up = (e: MouseEvent) => {
      const d = drag.current;
      drag.current = null;
      const pos = at(e);
      if (d && "stroke" in d && pos) props.current.onStroke?.(d.stroke[0] * 100, d.stroke[1] * 100, pos.x * 100, pos.y * 100);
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
    drag.current = { handle };
  };
  const knob = (handle: string, h: Handle, kind = "guide-knob") => (
    <div key={handle} className={kind} data-handle={handle} style={{ left: pct(h.x), top: pct(h.y) }} onMouseDown={grab(handle)} />
  );

  const g = p.guide;
  const knobs: React.ReactNode[] = [];
  const shapes: React.ReactNode[] = [];
  if (g?.ellipse) {
    const e = g.ellipse;
    shapes.push(<ellipse key="ellipse" cx={pct(e.x)} cy={pct(e.y)} rx={pct(e.w)} ry={pct(e.h)} className="guide-line" />);
    knobs.push(knob("maskCenter", e), knob("maskWidth", e.width), knob("maskHeight", e.height), knob("maskRotate", e.rotate, "guide-knob is-rotate"));
  }
  if (g?.gradient) {
    const d = g.gradient;
    shapes.push(<line key="gradient" x1={pct(d.x1)} y1={pct(d.y1)} x2={pct(d.x2)} y2={pct(d.y2)} className="guide-line" />);
    knobs.push(knob("maskStart", { x: d.x1, y: d.y1 }), knob("maskEnd", { x: d.x2, y: d.y2 }, "guide-knob is-dotted"));
  }
  for (const pt of g?.points ?? []) {
    shapes.push(<ellipse key={"pt" + pt.index} cx={pct(pt.x)} cy={pct(pt.y)} rx={pct(pt.rx)} ry={pct(pt.ry)}
                         className={pt.minus ? "guide-line is-minus" : "guide-line"} />);
    knobs.push(knob("maskPoint" + pt.index, pt), knob("maskSize" + pt.index, pt.knob, "guide-knob is-small"));
  }
  for (const z of g?.zones ?? []) {
    shapes.push(<ellipse key={"z" + z.index} cx={pct(z.x)} cy={pct(z.y)} rx={pct(z.w)} ry={pct(z.h)}
                         className={"guide-line" + (z.selected ? " is-selected" : "") + (z.hidden ? " is-hidden" : "")} />);
    knobs.push(knob("zoneCenter" + z.index, z, "guide-knob zone-knob"));
    if (z.selected)
      knobs.push(knob("zoneWidth" + z.index, z.width), knob("zoneHeight" + z.index, z.height),
        knob("zoneRotate" + z.index, z.rotate, "guide-knob is-rotate"));
  }
  if (g?.ring) {
    const r = g.ring;
    shapes.push(<ellipse key="ring" cx={pct(r.x)} cy={pct(r.y)} rx={pct(r.rx)} ry={pct(r.ry)} className="guide-line" />);
    knobs.push(knob("center", r), knob("ring", { x: r.x + r.rx, y: r.y }));
  }
  for (const c of g?.corners ?? []) {
    shapes.push(<ellipse key={c.id} cx={pct(c.x)} cy={pct(c.y)} rx={pct(c.rx)} ry={pct(c.ry)} className="guide-line" />);
    knobs.push(knob(c.id, c.knob));
  }
  if (g?.line) {
    const l = g.line;
    shapes.push(<line key="line" x1={pct(l.x1)} y1={pct(l.y1)} x2={pct(l.x2)} y2={pct(l.y2)} className="guide-line" />);
    knobs.push(knob("line", { x: 0.5, y: (l.y1 + l.y2) / 2 }));
    if (l.knob) knobs.push(knob("rotate", l.knob, "guide-knob is-rotate"));
  }
  if (g?.legs) {
    for (const [handle, y] of [["legsTop", g.legs.top], ["legsBottom", g.legs.bottom]] as const) {
      shapes.push(<line key={handle} x1="0%" y1={pct(y)} x2="100%" y2={pct(y)} className="guide-line is-legs" />);
      knobs.push(knob(handle, { x: 0.5, y }));
    }
  }

  return (
    <div className="guide-layer" ref={box} data-guides={g ? "on" : "off"}>
      <svg className="guide-svg" width="100%" height="100%">{shapes}</svg>
      {p.circles?.map((c, i) => (
        // r is a fraction of the long side; the frame's width stands in for it.
        <div key={"dust" + i} className="dust-circle" style={{ left: pct(c.x), top: pct(c.y), width: pct(2 * c.r), paddingBottom: pct(2 * c.r) }} />
      ))}
      {p.strokes && (
        <div className="push-surface" onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.stopPropagation();
          e.preventDefault();
          const pos = at(e);
          if (pos) drag.current = { stroke: [pos.x, pos.y] };
        }} />
      )}
      {knobs}
    </div>
  );
}
