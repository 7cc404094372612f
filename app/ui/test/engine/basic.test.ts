import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  BASIC_PARAMETERS,
  basicDefaults,
  basicEffect,
  globalTone,
  hash,
  highlightShoulder,
  ImageBuffer,
  isBasicIdentity,
  lightGains,
  parametricCurveDelta,
  processBasic,
  validateBasic,
  valueNoise,
  whiteBalanceGains,
} from "../../src/engine";

const picture = (w = 9, h = 7) => {
  const img = ImageBuffer.empty(w, h);
  for (let i = 0; i < w * h; ++i) img.data.set([(i % 5) / 5, (i % 3) / 3, (i % 7) / 7, 1], 4 * i);
  return img;
};

describe("core.basic parameters", () => {
  it("lists 55 rows in the page's order, mixer colour by colour", () => {
    const keys = Object.keys(BASIC_PARAMETERS);
    assert.equal(keys.length, 55);
    assert.deepEqual(keys.slice(6, 11), ["fade", "wbTemperature", "wbTint", "temperature", "tint"]);
    assert.deepEqual(keys.slice(31, 35), ["hue_red", "sat_red", "lum_red", "hue_orange"]);
    assert.equal(keys[54], "lum_magenta");
    assert.equal(BASIC_PARAMETERS.lum_magenta.label, "Magenta Luminance");
    assert.equal(BASIC_PARAMETERS.exposure.step, 0.05);
  });

  it("resolves raw values: finite numbers clamped, anything else the default, unknown keys dropped", () => {
    const v = validateBasic({
      wbTemperature: -150,
      exposure: 7,
      contrast: NaN,
      shadows: "20",
      whites: Infinity,
      blacks: -151,
      bogus: 3,
      __proto__: { fade: 9 },
    });
    assert.deepEqual(
      [v.wbTemperature, v.exposure, v.contrast, v.shadows, v.whites, v.blacks, v.curveSplit2, v.fade],
      [-150, 5, 0, 0, 0, -100, 50, 0],
    );
    assert.equal("bogus" in v, false);
    assert.deepEqual(Object.keys(v), Object.keys(BASIC_PARAMETERS));
    assert.deepEqual(validateBasic(null), { ...basicDefaults });
  });

  it("treats shape-only changes as identity", () => {
    assert.equal(
      isBasicIdentity(validateBasic({ vignetteFeather: 80, curveSplit1: 40, grainSize: 90 })),
      true,
    );
    assert.equal(isBasicIdentity(validateBasic({ hue_red: 1 })), false);
    assert.equal(isBasicIdentity({ unknown: 0 }), true);
    assert.equal(isBasicIdentity({ unknown: 1 }), false);
  });
});

describe("core.basic point functions", () => {
  it("white balance knots", () => {
    assert.equal(whiteBalanceGains(0, 0), null);
    const g = whiteBalanceGains(-150, 0)!;
    assert.deepEqual(
      g.map((x) => +Math.log(x).toFixed(6)),
      [1.3983, 1.5944, 4.3257],
    );
    const mid = whiteBalanceGains(-125, 0)!.map(Math.log);
    [(1.3983 + 1.1698) / 2, (1.5944 + 1.0742) / 2, (4.3257 + 4.0628) / 2].forEach((e, i) =>
      assert.ok(Math.abs(mid[i] - e) < 1e-12),
    );
    assert.ok(whiteBalanceGains(0, 1)!.every((x) => Math.abs(x - 1) < 0.02));
  });

  it("exposure +1 doubles and the shoulder brings white back to 1", () => {
    const l = lightGains(validateBasic({ exposure: 1 }));
    assert.deepEqual([...l.gains.map((x) => +x.toFixed(12)), l.white, l.shoulder], [2, 2, 2, 2, true]);
    assert.equal(highlightShoulder(2, 2), 1);
    assert.equal(lightGains(basicDefaults).shoulder, false);
  });

  it("tone curve: identity at defaults, pinned ends, blacks and whites", () => {
    for (const x of [0, 0.1, 0.5, 0.9, 1]) assert.equal(globalTone(x, basicDefaults), x);
    const zones = validateBasic({ curveShadows: 100, curveHighlights: -100 });
    assert.equal(parametricCurveDelta(0, zones), 0);
    assert.ok(parametricCurveDelta(1, zones) === 0);
    assert.equal(globalTone(0.2, validateBasic({ blacks: -100 })), 0);
    assert.ok(Math.abs(globalTone(1, validateBasic({ whites: 100 })) - 1.3) < 1e-12);
  });

  it("grain noise is fixed by position", () => {
    assert.equal(hash(0, 0), 0);
    assert.equal(hash(1, 2), hash(1, 2));
    const n = valueNoise(3.25, 7.5);
    assert.ok(n >= 0 && n <= 1);
    assert.equal(valueNoise(3, 7), hash(3, 7));
  });
});

describe("processBasic", () => {
  it("returns a copy for identity and never touches its input", () => {
    const img = picture();
    const before = new Float32Array(img.data);
    const same = processBasic(img, { vignetteFeather: 80 });
    assert.notEqual(same, img);
    assert.deepEqual(same.data, img.data);
    processBasic(img, { exposure: 2, clarity: 50, glow: 40 });
    assert.deepEqual(img.data, before);
  });

  it("renders the same whatever rendered before at that size", () => {
    const heavy = { shadows: 60, highlights: -70, clarity: 40, texture: 30, dehaze: 50, glow: 60, grain: 30 };
    const first = processBasic(picture(), heavy);
    processBasic(picture(), { dehaze: -40, glow: 100, exposure: -2 });
    assert.throws(() => processBasic(picture(), { clarity: 80 }, { signal: { cancelled: true } }));
    assert.deepEqual(processBasic(picture(), heavy).data, first.data);
  });

  it("keeps the grain of the last size only once every row of it is made", () => {
    // Wide enough that the colour stage looks at the signal on every row.
    const wide = () => picture(30000, 3);
    const grain = { grain: 70, grainSize: 40 };
    const first = processBasic(wide(), grain);
    let checks = 0;
    processBasic(wide(), grain, {
      signal: {
        get cancelled() {
          ++checks;
          return false;
        },
      },
    });
    processBasic(picture(), grain); // another size: the kept noise goes
    // Cancelled at the last row's test: the earlier rows' noise is made, the last row's is not.
    let seen = 0;
    assert.throws(
      () =>
        processBasic(wide(), grain, {
          signal: {
            get cancelled() {
              return ++seen === checks;
            },
          },
        }),
      { message: "Processing cancelled" },
    );
    assert.deepEqual(processBasic(wide(), grain).data, first.data);
    assert.deepEqual(
      processBasic(wide(), { ...grain, grainSize: 90 }).data,
      (processBasic(picture(), grain), processBasic(wide(), { ...grain, grainSize: 90 })).data,
    );
  });

  it("keeps black neutral, lets saturation -100 turn every pixel grey and stays in 0..1", () => {
    const out = processBasic(picture(), { saturation: -100, exposure: 3, dehaze: -50 });
    for (let i = 0; i < out.data.length; i += 4) {
      const [r, g, b, a] = out.data.slice(i, i + 4);
      assert.ok(Math.abs(r - g) < 1e-6 && Math.abs(g - b) < 1e-6);
      assert.ok(r >= 0 && r <= 1 && a === 1);
    }
  });

  it("throws the cancellation text and is the registry's core.basic", () => {
    assert.throws(() => processBasic(picture(), { exposure: 1 }, { signal: { cancelled: true } }), {
      message: "Processing cancelled",
    });
    assert.deepEqual(basicEffect.serialize({ exposure: 9 }).exposure, 5);
    assert.equal(basicEffect.defaults.vignetteMidpoint, 50);
  });
});
