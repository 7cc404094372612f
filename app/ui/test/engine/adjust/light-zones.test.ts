import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  ImageBuffer,
  LIGHT_ZONES_FILTER,
  MAX_ZONES,
  processLightZones,
  ZONE_ADJUSTMENTS,
  ZONE_FIELDS,
  zoneKey,
  zoneSlots,
} from "../../../src/engine";

const grey = (w: number, h: number, v: number) => {
  const img = ImageBuffer.empty(w, h);
  for (let i = 0; i < img.data.length; i += 4) img.data.set([v, v, v, 1], i);
  return img;
};

describe("light zones on the page", () => {
  it("shares the zone vocabulary", () => {
    assert.equal(MAX_ZONES, 10);
    assert.equal(ZONE_FIELDS.length, 20);
    assert.equal(ZONE_FIELDS[7].name, "Feather");
    assert.equal(zoneKey(3, "Feather"), "z3Feather");
    assert.deepEqual(ZONE_ADJUSTMENTS, [
      "Exposure",
      "Contrast",
      "Highlights",
      "Shadows",
      "Temp",
      "Tint",
      "Sat",
      "Clarity",
      "Sharp",
      "Hue",
      "Color",
    ]);
    assert.deepEqual(zoneSlots({}), [0]);
    assert.deepEqual(zoneSlots({ z0On: 0, z2On: 1, z5On: 0.5, z6On: 0.4 }), [2, 5]);
    const params = LIGHT_ZONES_FILTER.parameters;
    assert.equal(Object.keys(params).length, 200);
    assert.equal(params.z0On.default, 1);
    assert.equal(params.z0Exposure.default, 0.5);
    assert.equal(params.z1Exposure.default, 0);
    assert.equal(params.z3Feather.label, "Zone 4 Feather");
    assert.ok(Object.values(params).every((p) => p.hidden === true));
  });

  it("brightens the default zone by half a stop and leaves the rest", () => {
    const img = grey(101, 61, 0.2);
    const out = LIGHT_ZONES_FILTER.process(img, LIGHT_ZONES_FILTER.defaults, {}) as ImageBuffer;
    const at = (x: number, y: number) => out.data[4 * (y * 101 + x)];
    assert.ok(Math.abs(at(50, 30) - 0.2 * Math.SQRT2) < 1e-6);
    assert.equal(at(10, 30), Math.fround(0.2));
    assert.ok(at(69, 30) > 0.2 && at(69, 30) < at(50, 30));
  });

  it("adds overlapping zones and only sanitises without zones", () => {
    const img = grey(81, 81, 0.05);
    const two = LIGHT_ZONES_FILTER.process(img, { z0Exposure: 1, z1On: 1, z1Exposure: 1 }, {}) as ImageBuffer;
    assert.ok(Math.abs(two.data[4 * (40 * 81 + 40)] - 0.2) < 1e-6);
    const wild = grey(4, 4, 0.4);
    wild.data[0] = 3;
    wild.data[1] = NaN;
    const off = processLightZones(wild, { z0On: 0 });
    assert.equal(off.data[0], 1);
    assert.equal(off.data[1], 0);
    assert.equal(off.data[2], Math.fround(0.4));
  });

  it("stops when cancelled", () => {
    assert.throws(() => LIGHT_ZONES_FILTER.process(grey(8, 8, 0.3), {}, { signal: { cancelled: true } }), {
      message: "Processing cancelled",
    });
  });
});
