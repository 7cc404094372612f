// ".cube" files imported through the LUT effect's own reader and text form, as the page wires them.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { encodeLut, parseCube } from "../../src/engine/adjust/lut";
import { convertCube, provideLutCodec } from "../../src/presets";

before(() => provideLutCodec({ parseCube, encodeLut }));
after(() => provideLutCodec(null));

describe("cube import with the engine's codec", () => {
  it("turns a small identity cube into a LUT step the engine can read", () => {
    const rows: string[] = ['TITLE "Warm Film"', "LUT_3D_SIZE 2"];
    for (let b = 0; b < 2; ++b)
      for (let g = 0; g < 2; ++g) for (let r = 0; r < 2; ++r) rows.push(`${r} ${g} ${b}`);
    const preset = convertCube(rows.join("\n"), "warm.cube");
    assert.equal(preset.name, "Warm Film");
    const params = preset.effects[0].params as Record<string, unknown>;
    assert.equal(preset.effects[0].effect, "filter.lut");
    assert.match(String(params.lut), /^lut1;\d+;[A-Za-z0-9+/=]+$/);
  });

  it("reports the reader's message for a file that is not a LUT", () => {
    assert.throws(() => convertCube("hello", "x.cube"), /LUT_3D_SIZE/);
  });
});
