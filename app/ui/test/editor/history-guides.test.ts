import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { EditHistory, HISTORY_LIMIT } from "../../src/editor/history";
import {
  addPoint,
  dragGuide,
  dragLegs,
  guideFor,
  hasGuide,
  legsGuide,
  pointSlots,
} from "../../src/editor/guides";

type V = { steps: object; presetId: string | null };
const same = (a: V, b: V) => a.steps === b.steps && a.presetId === b.presetId;
const value = (presetId: string | null = null): V => ({ steps: {}, presetId });

describe("edit history", () => {
  it("merges changes within 600 ms into one step and starts a new one after a pause", () => {
    const first = value();
    const h = new EditHistory<V>(first, same);
    const a = value(),
      b = value(),
      c = value(),
      d = value();
    h.record(a, 1000);
    h.record(b, 1200);
    h.record(c, 1400);
    assert.equal(h.past.length, 1);
    h.record(d, 2100);
    assert.equal(h.past.length, 2);
    assert.equal(h.undo(), c);
    assert.equal(h.undo(), first);
    assert.equal(h.undo(), null);
  });

  it("undo brings the preset back with the stack; the applied value is not recorded; a new change clears redo", () => {
    const start = value("p1");
    const h = new EditHistory<V>(start, same);
    const edited = value(null);
    h.record(edited, 0);
    const back = h.undo()!;
    assert.equal(back.presetId, "p1");
    h.record(back, 10); // the screen echoes the applied value
    assert.equal(h.future.length, 1);
    assert.equal(h.redo(), edited);
    h.record(edited, 20);
    assert.equal(h.past.length, 1);
    h.undo();
    h.record(value("p2"), 30);
    assert.equal(h.future.length, 0);
  });

  it("keeps at most 100 steps through thousands of changes, and stays one step for a steady stream", () => {
    const h = new EditHistory<V>(value(), same);
    for (let i = 0; i < 3000; i++) h.record(value(), i * 700);
    assert.equal(h.past.length, HISTORY_LIMIT);
    const s = new EditHistory<V>(value(), same);
    for (let i = 0; i < 3000; i++) s.record(value(), i * 10);
    assert.equal(s.past.length, 1);
  });

  it("reset clears both lists", () => {
    const h = new EditHistory<V>(value(), same);
    h.record(value(), 0);
    h.reset(value());
    assert.deepEqual([h.past.length, h.future.length], [0, 0]);
  });
});

describe("guides", () => {
  const line = (effectId: string, parameters: Record<string, unknown> = {}) => ({ effectId, parameters });

  it("names the guided effects and gives no guide to others", () => {
    assert.ok(hasGuide("filter.water-reflection") && hasGuide("filter.body-shape"));
    assert.ok(!hasGuide("core.basic"));
    assert.equal(guideFor(line("filter.vignette-pro"), 1.5), null);
  });

  it("tilts the water line at most 30° and ignores a rotate drag near the centre; the graduated colour never tilts", () => {
    const water = line("filter.water-reflection");
    assert.equal(dragGuide(water, "rotate", 0.51, 0.2, 1.5), null);
    assert.deepEqual(dragGuide(water, "rotate", 1, 0.6 - 0.5 * 1.5, 1.5), { rotation: -30 });
    assert.equal(dragGuide(line("filter.graduated-color"), "rotate", 1, 0, 1.5), null);
    assert.equal(guideFor(line("filter.graduated-color", { rotation: 20 }), 1.5)!.line!.knob, null);
    const g = guideFor(line("filter.water-reflection", { position: 50, rotation: 10 }), 1)!.line!;
    assert.ok(Math.abs(g.y1 - (0.5 - Math.tan(Math.PI / 18) * 0.5)) < 1e-12);
    assert.deepEqual(dragGuide(line("filter.graduated-nd"), "line", 0.5, 1.7, 1.5), { position: 100 });
  });

  it("drags zone handles up to zone 9 only, and the ellipse handles by the mask's angle", () => {
    const zones = line("filter.light-zones", { z0X: 50, z0Y: 50 });
    assert.deepEqual(dragGuide(zones, "zoneCenter3", -1, 0.25, 1.5), { z3X: 0, z3Y: 25 });
    assert.equal(dragGuide(zones, "zoneCenter10", 0.5, 0.5, 1.5), null);
    assert.deepEqual(dragGuide(zones, "zoneWidth0", 0.5, 0.5, 1.5), { z0W: 0.5 });
    const mask = line("filter.glow", { maskUseEllipse: 1, maskX: 50, maskY: 50, maskAngle: 90 });
    assert.deepEqual(dragGuide(mask, "maskWidth", 0.5, 0.8, 2), { maskW: 15 });
    assert.deepEqual(dragGuide(mask, "maskRotate", 0.5, 0.2, 2), { maskAngle: 0 });
    const shapes = guideFor(mask, 2)!;
    assert.ok(shapes.ellipse && !shapes.line && !shapes.gradient);
  });

  it("gives the selected zone, falling back to the first in use", () => {
    const zones = line("filter.light-zones", { z0On: 0, z2On: 1, z5On: 1 });
    assert.deepEqual(
      guideFor(zones, 1, 5)!.zones!.map((z) => [z.index, z.number, z.selected]),
      [
        [2, 1, false],
        [5, 2, true],
      ],
    );
    assert.equal(guideFor(zones, 1, 7)!.zones![0].selected, true);
  });

  it("adds points into the lowest free slot, none past eight", () => {
    const params: Record<string, number> = {};
    for (let i = 0; i < 8; i++) if (i !== 3) params[`maskP${i}On`] = 1;
    assert.deepEqual(addPoint({ parameters: params }, 1.2, 0.5, true), {
      maskP3On: 1,
      maskP3X: 100,
      maskP3Y: 50,
      maskP3S: 8,
      maskP3Neg: 1,
    });
    params.maskP3On = 1;
    assert.equal(addPoint({ parameters: params }, 0.5, 0.5, false), null);
    assert.equal(pointSlots({ parameters: params }).length, 8);
  });

  it("keeps the leg lines 0.04 apart and maps them through the knots", () => {
    const info = {
      start: 0.5,
      end: 0.8,
      custom: false,
      knots: [
        [0, 0],
        [1, 1],
      ] as Array<[number, number]>,
    };
    assert.deepEqual(dragLegs(info, "legsTop", 0.95), { legsTop: 76, legsBottom: 80 });
    assert.deepEqual(dragLegs(info, "legsBottom", 0.1), { legsTop: 50, legsBottom: 54 });
    const warped = {
      ...info,
      knots: [
        [0, 0],
        [0.4, 0.5],
        [1, 1],
      ] as Array<[number, number]>,
    };
    assert.equal(legsGuide(warped).top, 0.4);
  });

  it("turns a ring drag into the centre size within 0..100, rounded to one decimal", () => {
    const ring = line("filter.center-focus", { centerX: 50, centerY: 50, roundness: 0 });
    assert.deepEqual(dragGuide(ring, "ring", 5, 5, 1), { centerSize: 100 });
    assert.deepEqual(dragGuide(ring, "ring", 0.5, 0.5, 1), { centerSize: 0 });
  });
});
