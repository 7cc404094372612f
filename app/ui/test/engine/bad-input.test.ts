import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { effectRegistry, ImageBuffer, ImagePipeline } from "../../src/engine";

const KNOWN =
  /^(Invalid pipeline document\.|Unsupported pipeline schema\.|Unknown effect: .*|Effect not available in the page renderer yet: .*)$/s;

// A small deterministic generator of documents of every shape.
function generator(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
  const pick = <T>(xs: T[]) => xs[Math.floor(next() * xs.length)];
  const scalar = () =>
    pick<unknown>([
      0,
      1,
      -1,
      1.7,
      NaN,
      Infinity,
      -Infinity,
      1e308,
      -1e-320,
      "",
      "1",
      "abc",
      true,
      false,
      null,
      undefined,
      [],
      {},
      [1, 2, 3],
      { valueOf: 5 },
    ]);
  const key = () =>
    pick([
      "exposure",
      "contrast",
      "maskUseEllipse",
      "maskType",
      "maskView",
      "maskP0On",
      "maskP0S",
      "maskX",
      "maskW",
      "maskInvert",
      "maskUsePoints",
      "__proto__",
      "constructor",
      "prototype",
      "hasOwnProperty",
      "strength",
      "amount",
      "toString",
    ]);
  const params = () => {
    const o: Record<string, unknown> = {};
    const n = Math.floor(next() * 6);
    for (let i = 0; i < n; ++i)
      Object.defineProperty(o, key(), {
        value: scalar(),
        enumerable: true,
        configurable: true,
        writable: true,
      });
    return pick<unknown>([o, o, o, null, [], "x", 3]);
  };
  const step = () =>
    pick<unknown>([
      {
        id: "a",
        effectId: pick(["core.basic", "filter.grain", "filter.vignette", "filter.bw", "nope", 5, null]),
        enabled: pick<unknown>([true, true, false, 1, "true"]),
        opacity: scalar(),
        parameters: params(),
      },
      null,
      7,
      "step",
      [],
    ]);
  return () =>
    pick<unknown>([
      {
        schemaVersion: pick<unknown>([1, 1, 1, 2, "1", null]),
        steps: pick<unknown>([Array.from({ length: Math.floor(next() * 4) }, step), {}, null, "x"]),
      },
      null,
      undefined,
      1,
      "doc",
      [],
      { steps: [] },
    ]);
}

describe("pipeline documents of any shape", () => {
  it("are refused with a pipeline text or rendered, and never touch Object.prototype", async () => {
    const doc = generator(20261214);
    const image = ImageBuffer.empty(5, 3);
    image.data.fill(0.5);
    for (let n = 0; n < 400; ++n) {
      const d = doc();
      try {
        const p = ImagePipeline.deserialize(d, effectRegistry);
        const out = await p.process(image);
        assert.equal(out.width, 5);
        assert.ok(out.data.every((v) => v >= 0 && v <= 1));
      } catch (e) {
        assert.match((e as Error).message, KNOWN, JSON.stringify(d));
      }
    }
    assert.deepEqual(Object.keys(Object.prototype), []);
    assert.equal(({} as Record<string, unknown>).exposure, undefined);
  });

  it("refuses documents with huge step lists and drops nested values", () => {
    assert.throws(
      () => ImagePipeline.deserialize({ schemaVersion: 1, steps: new Array(1e6) }, effectRegistry),
      { message: "Unsupported pipeline schema." },
    );
    const p = ImagePipeline.deserialize(
      {
        schemaVersion: 1,
        steps: [
          {
            id: "a",
            effectId: "core.basic",
            enabled: true,
            opacity: 1,
            parameters: { exposure: new Array(1e6).fill(1), lut: "lut1;2;AA", on: true },
          },
        ],
      },
      effectRegistry,
    );
    assert.deepEqual(p.getSteps()[0].parameters, { lut: "lut1;2;AA", on: true });
  });
});
