import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  amount,
  collectKernels,
  effectRegistry,
  FILTER_CATALOG,
  FILTER_GROUPS,
  FILTER_KERNELS,
  FILTERS,
  hue,
  hueColor,
  hueDistance,
  hueSat,
  ImageBuffer,
  LUT_INFO,
  lumaPlane,
  mapGamma,
  num,
  processBasic,
  signed,
  validateBasic,
} from "../../src/engine";
import { pageFilter } from "../../src/engine/filters";
import { BASIC_MAPPINGS } from "../../src/engine/filters/basic-mapped";
import { CATALOG_FILTERS } from "../../src/engine/filters/catalog";
import { FAMILIES } from "../../src/engine/filters/families";

const byId = (id: string) => FILTERS.find((f) => f.id === id)!;

describe("the filter catalogue on the page", () => {
  it("holds the 66 page filters, each with rows, and registers them after core.basic", () => {
    assert.equal(FILTERS.length, 66);
    assert.equal(new Set(FILTERS.map((f) => f.id)).size, 66);
    assert.ok(FILTERS.every((f) => Object.keys(f.parameters).length > 0));
    assert.deepEqual(
      FILTERS.slice(0, 3).map((f) => f.id),
      ["filter.exposure", "filter.white-balance", "filter.vibrance"],
    );
    assert.equal(FILTERS[65].id, "filter.defringe");
    const ids = effectRegistry.list().map((d) => d.id);
    assert.deepEqual(ids.slice(0, 3), ["core.basic", "core.structure", "filter.exposure"]);
    assert.equal(ids.indexOf("filter.lut"), ids.length - 1); // the LUT effect, not a catalogue filter, comes last
    assert.deepEqual(LUT_INFO, {
      id: "filter.lut",
      name: "LUT",
      group: "Color",
      description: "A colour look from a .cube LUT file (Photoshop Color Lookup, video LUTs).",
    });
  });

  it("sorts the editor's list by group, then name, with the two core effects", () => {
    assert.equal(FILTER_CATALOG.length, 68);
    assert.equal(FILTER_GROUPS[0], "Basic Adjustments");
    assert.deepEqual(
      FILTER_CATALOG.slice(0, 2).map((e) => e.id),
      ["core.basic", "filter.dehaze"],
    );
    const pos = FILTER_CATALOG.map((e) => FILTER_GROUPS.indexOf(e.group));
    assert.deepEqual(
      pos,
      [...pos].sort((a, b) => a - b),
    );
    assert.ok(FILTER_CATALOG.some((e) => e.id === "core.structure" && e.group === "Detail & Contrast"));
  });

  it("categories, appended rows and hidden rows", () => {
    assert.deepEqual(
      ["filter.bw", "filter.split-tone", "filter.hdr"].map((id) => byId(id).category),
      ["bw", "color", "core"],
    );
    assert.deepEqual(byId("filter.skin-smoothing").defaults, {
      smoothing: 55,
      texture: 70,
      size: 45,
      skinRange: 30,
      area: 0,
      areaX: 50,
      areaY: 40,
      areaSize: 25,
    });
    assert.equal(Object.keys(byId("filter.light-zones").defaults).length, 200);
    const dust = byId("filter.dust-removal");
    assert.equal(Object.keys(dust.defaults).length, 61);
    assert.deepEqual([dust.parameters.spot0.hidden, dust.parameters.spot59.label], [true, "Spot 60"]);
    assert.equal(byId("filter.sepia").defaults.tonerStrength, 60);
  });

  it("resolves values: finite or default, whole steps round half up, then the range", () => {
    const exposure = byId("filter.exposure");
    const cases: Array<[unknown, number]> = [
      [12.5, 13],
      [-2.5, -2],
      [250, 100],
      [NaN, 15],
      [Infinity, 15],
      ["40", 15],
    ];
    for (const [raw, want] of cases)
      assert.equal(exposure.validate({ contrast: raw }).contrast, want, String(raw));
    assert.equal(exposure.validate({ exposure: 0.449 }).exposure, 0.449);
    assert.equal(byId("filter.water-reflection").validate({ position: 60.04 }).position, 60.04);
    assert.equal(byId("filter.color-accent").validate({ range: 2 }).range, 5);
    assert.equal(byId("filter.graduated-color").validate({ side: 0.5 }).side, 1);
    assert.equal(byId("filter.dust-removal").validate({ spot3: 2.2e11 }).spot3, 1.1e11);
    assert.deepEqual(Object.keys(byId("filter.sharpen").validate({ maskX: 3, amount: 1 })), [
      "amount",
      "radius",
      "threshold",
    ]);
  });

  it("builders", () => {
    assert.deepEqual(num("N", 0, 2, 1, { choices: ["a", "b", "c"] }), {
      type: "number",
      label: "N",
      min: 0,
      max: 2,
      step: 1,
      default: 1,
      choices: ["a", "b", "c"],
    });
    assert.deepEqual(amount("A", 5), {
      type: "number",
      label: "A",
      min: 0,
      max: 100,
      step: 1,
      default: 5,
      unit: "%",
    });
    assert.equal(signed("S", 0, { step: 0.1 }).step, 0.1);
    assert.equal(hue("H", 30).unit, "°");
  });
});

describe("kernels", () => {
  it("every kernel belongs to a catalogue filter and no id is claimed twice", () => {
    const page = new Set(FILTERS.map((f) => f.id));
    for (const id of FILTER_KERNELS.keys()) assert.ok(page.has(id), id);
    const k = () => ImageBuffer.empty(1, 1);
    assert.throws(() => collectKernels([{ kernels: { "filter.x": k } }, { kernels: { "filter.x": k } }]), {
      message: "Duplicate filter kernel: filter.x",
    });
    assert.ok(FAMILIES.length > 0);
  });

  it("maps the 22 filters onto core.basic", async () => {
    assert.equal(Object.keys(BASIC_MAPPINGS).length, 22);
    const infrared = validateBasic(
      BASIC_MAPPINGS["filter.infrared"](byId("filter.infrared").validate({ strength: 100 })),
    );
    assert.deepEqual([infrared.lum_green, infrared.saturation, infrared.contrast], [100, -100, 20]);
    const img = ImageBuffer.empty(5, 4);
    img.data.fill(0.3);
    // Sunlight at strength 0 and brightness 0 changes nothing.
    const sun = await byId("filter.sunlight").process(img, { strength: 0, brightness: 0 }, {});
    assert.deepEqual(sun.data, img.data);
    // The filter renders what core.basic renders with the mapped values.
    const mid = await byId("filter.midnight").process(img, {}, {});
    assert.deepEqual(
      mid.data,
      processBasic(img, BASIC_MAPPINGS["filter.midnight"](byId("filter.midnight").defaults)).data,
    );
  });

  it("filters without a page kernel yet fail the step with a clear text", async () => {
    // Every catalogue filter has a kernel today: a row made for the test keeps the refusal proven.
    const row = { ...CATALOG_FILTERS[0], id: "filter.test-no-kernel" };
    assert.equal(FILTER_KERNELS.has(row.id), false);
    const missing = pageFilter(row);
    await assert.rejects(async () => missing.process(ImageBuffer.empty(1, 1), {}, {}), {
      message: "Effect not available in the page renderer yet: filter.test-no-kernel",
    });
    // The same row with a kernel renders through it.
    const kept = ImageBuffer.empty(1, 1);
    assert.equal(
      await pageFilter(row, new Map([[row.id, () => kept]])).process(ImageBuffer.empty(1, 1), {}, {}),
      kept,
    );
  });
});

describe("kit primitives", () => {
  it("mapGamma clamps, decodes, keeps alpha and honours cancellation", () => {
    const img = new ImageBuffer({
      width: 2,
      height: 1,
      data: new Float32Array([0.5, 0.2, 0.1, 0.4, 1, 1, 1, 1]),
    });
    const out = mapGamma(img, {}, (c) => [c[0] + 1, c[1], -1]);
    assert.deepEqual([out.data[0], out.data[2], out.data[3]], [1, 0, Math.fround(0.4)]);
    assert.ok(Math.abs(out.data[1] - 0.2) < 1e-6);
    assert.throws(() => mapGamma(img, { signal: { cancelled: true } }, (c) => c), {
      message: "Processing cancelled",
    });
  });

  it("luma plane, hue helpers", () => {
    const img = new ImageBuffer({
      width: 3,
      height: 1,
      data: new Float32Array([4, 4, 4, 1, NaN, 0, 0, 1, -0.2, -0.2, -0.2, 1]),
    });
    assert.deepEqual([...lumaPlane(img)], [1, 1, 0]);
    assert.deepEqual(hueColor(-60), [1, 0, 1]);
    assert.deepEqual(hueColor(NaN), [1, NaN, 0]);
    assert.deepEqual(hueSat(1, 0, 0), { hue: 0, sat: 1 });
    assert.equal(hueSat(0, 0, 1).hue, 240);
    assert.equal(hueDistance(350, 10), 20);
  });
});
