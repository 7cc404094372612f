import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  addZone,
  duplicateZone,
  dustClick,
  dustMessage,
  isFailure,
  pushStroke,
  routeClick,
  spotsFromReply,
  storedSpots,
  waterlineValues,
} from "../../src/editor/cards/card-tools";
import { packSpot, unpackSpot } from "../../src/engine/restore/dust";

const spots = (...list: Array<[number, number, number]>) =>
  Object.fromEntries(list.map(([u, v, r], i) => ["spot" + i, packSpot({ u, v, r })]));

describe("dust spots", () => {
  it("removes the nearest spot within reach, the lower index on a tie", () => {
    const p = spots([0.4, 0.5, 0.2], [0.6, 0.5, 0.2]);
    assert.deepEqual(dustClick(p, 50, 50, 100, 100), { spot0: 0 });
    assert.deepEqual(dustClick(p, 59, 50, 100, 100), { spot1: 0 });
  });

  it("adds with the median radius, or 0.005 on an empty step, at the lowest free index", () => {
    const empty = dustClick({}, 10, 20, 300, 200) as Record<string, number>;
    assert.deepEqual(unpackSpot(empty.spot0), { u: 0.1, v: 0.2, r: 0.005 });
    // Radii 0.002, 0.004 and 0.010 in slots 0, 2 and 3: slot 1 is free, the median is 0.004.
    const p = {
      spot0: packSpot({ u: 0.1, v: 0.1, r: 0.002 }),
      spot1: 0,
      spot2: packSpot({ u: 0.3, v: 0.1, r: 0.01 }),
      spot3: packSpot({ u: 0.2, v: 0.1, r: 0.004 }),
    };
    const added = dustClick(p, 90, 90, 100, 100) as Record<string, number>;
    assert.deepEqual(Object.keys(added), ["spot1"]);
    assert.equal(unpackSpot(added.spot1)!.r, 0.004);
  });

  it("refuses the 61st spot with the limit text", () => {
    const full = Object.fromEntries(
      Array.from({ length: 60 }, (_, i) => [
        "spot" + i,
        packSpot({ u: (i % 10) / 10, v: Math.floor(i / 10) / 10, r: 0.001 }),
      ]),
    );
    const r = dustClick(full, 95, 95, 100, 100);
    assert.ok(isFailure(r));
    assert.deepEqual(r, { error: "{n} spots is the most — remove some first.", params: { n: 60 } });
  });

  it("fills sixty keys from a reply and counts the spots in the message", () => {
    const values = spotsFromReply([packSpot({ u: 0.5, v: 0.5, r: 0.01 }), Number.NaN]);
    assert.equal(Object.keys(values).length, 60);
    assert.equal(storedSpots(values).length, 1);
    assert.equal(dustMessage(1).text, "Found {n} dust spot — check the circles on the photo.");
    assert.equal(dustMessage(0).text, "No dust found. Click Edit spots to mark one by hand.");
  });
});

describe("water line, zones, pushes and clicks", () => {
  it("reads the water line's answer as a percentage with one decimal", () => {
    assert.deepEqual(waterlineValues([0.5321, 0.9]), { position: 53.2, rotation: 0 });
    assert.equal(waterlineValues(null), null);
  });

  it("adds zones at the lowest free index and refuses an eleventh", () => {
    const added = addZone({ z0On: 0 }, 30.04, 40, 2);
    assert.ok(!isFailure(added));
    assert.equal(added.index, 0);
    assert.equal(added.values.z0W, 10);
    assert.equal(added.values.z0Exposure, 0.3);
    const full = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`z${i}On`, 1]));
    assert.deepEqual(addZone(full, 0, 0, null), { error: "All 10 zones are in use — remove one first." });
  });

  it("copies a zone next to it, held at 100, shown", () => {
    const copy = duplicateZone({ z0X: 97, z0Y: 50, z0Hide: 1, z0Exposure: 1.2 }, 0)!;
    assert.equal(copy.index, 1);
    assert.deepEqual(
      [copy.values.z1X, copy.values.z1Y, copy.values.z1Hide, copy.values.z1Exposure],
      [100, 56, 0, 1.2],
    );
  });

  it("puts a stroke above the highest active push, none past 23", () => {
    const r = pushStroke({ push0On: 1, push1On: 1, push5On: 1, brush: 12 }, 1.234, 2, 3, 4);
    assert.deepEqual(r, { push6On: 1, push6X0: 1.23, push6Y0: 2, push6X1: 3, push6Y1: 4, push6R: 12 });
    assert.deepEqual(pushStroke({ push23On: 1 }, 0, 0, 0, 0), {
      error: "24 pushes is the most — Undo or Clear first.",
    });
  });

  it("routes a click to the first pick mode in order", () => {
    const none = { zone: false, color: false, spots: false, point: false, area: false };
    const cases: Array<[Partial<typeof none>, string | null]> = [
      [{}, null],
      [{ zone: true, color: true }, "zone"],
      [{ color: true, spots: true }, "color"],
      [{ spots: true }, "spots"],
      [{ spots: true, point: true }, "point"],
      [{ spots: true, area: true }, "area"],
    ];
    for (const [modes, route] of cases)
      assert.equal(routeClick({ ...none, ...modes }), route, JSON.stringify(modes));
  });
});
