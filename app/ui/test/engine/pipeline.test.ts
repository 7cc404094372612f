import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  basicEffect,
  EffectRegistry,
  effectRegistry,
  ImageBuffer,
  ImagePipeline,
  makeStep,
  processBasic,
  releaseImage,
  renderPreviewInPage,
  type EffectDefinition,
} from "../../src/engine";
import { isAllNative } from "../../src/bridge";
import { resetNativeEffects } from "../../src/bridge/native";

const grey = (w = 3, h = 2, v = 0.25) => {
  const img = ImageBuffer.empty(w, h);
  for (let i = 0; i < img.data.length; i += 4) img.data.set([v, v, v, 1], i);
  return img;
};

const fake = (id: string, process: EffectDefinition["process"]): EffectDefinition => ({
  id,
  name: id,
  category: "core",
  description: "",
  version: 1,
  parameters: {},
  defaults: {},
  validate: (v) => ({ ...(v as object) }),
  process,
  serialize: (v) => ({ ...(v as object) }),
});

describe("ImagePipeline documents", () => {
  it("refuses malformed documents with the pipeline's texts", () => {
    const cases: Array<[unknown, string]> = [
      [null, "Invalid pipeline document."],
      ["text", "Invalid pipeline document."],
      [[], "Invalid pipeline document."],
      [{ schemaVersion: 2, steps: [] }, "Unsupported pipeline schema."],
      [{ schemaVersion: "1", steps: [] }, "Unsupported pipeline schema."],
      [{ schemaVersion: 1, steps: {} }, "Unsupported pipeline schema."],
      [{ schemaVersion: 1, steps: new Array(5000).fill({}) }, "Unsupported pipeline schema."],
      [{ schemaVersion: 1, steps: [{ effectId: "filter.nope" }] }, "Unknown effect: filter.nope"],
      [{ schemaVersion: 1, steps: [{ effectId: { toString: () => "core.basic" } }] }, "Unknown effect: "],
    ];
    for (const [doc, message] of cases) {
      assert.throws(() => ImagePipeline.deserialize(doc, effectRegistry), { message }, JSON.stringify(doc));
    }
  });

  it("stores clamped opacities and copies, and serialises round trip", () => {
    const p = new ImagePipeline(effectRegistry);
    p.setSteps([
      { id: "a", effectId: "core.basic", enabled: true, opacity: 1.7, parameters: { exposure: 1 } },
      { id: "b", effectId: "core.basic", enabled: true, opacity: NaN, parameters: {} },
    ]);
    const steps = p.getSteps();
    assert.deepEqual(
      steps.map((s) => s.opacity),
      [1, 0],
    );
    steps[0].parameters.exposure = 3;
    assert.equal(p.getSteps()[0].parameters.exposure, 1);
    const again = ImagePipeline.deserialize(JSON.parse(JSON.stringify(p.serialize())), effectRegistry);
    assert.deepEqual(again.serialize(), p.serialize());
  });

  it("keeps prototype-polluting keys as data", () => {
    const doc = JSON.parse(
      '{"schemaVersion":1,"__proto__":{"polluted":1},"steps":[{"id":"x","effectId":"core.basic",' +
        '"enabled":true,"opacity":1,"parameters":{"__proto__":7,"constructor":{"prototype":{"polluted":3}},' +
        '"exposure":"1e309","contrast":[1,2],"toString":5}}]}',
    );
    const p = ImagePipeline.deserialize(doc, effectRegistry);
    const params = p.getSteps()[0].parameters;
    assert.equal(({} as Record<string, unknown>).polluted, undefined);
    assert.equal(Object.getPrototypeOf(params), Object.prototype);
    assert.deepEqual(Object.keys(params), ["__proto__", "exposure", "toString"]);
    assert.equal(Object.getOwnPropertyDescriptor(params, "__proto__")?.value, 7);
    assert.deepEqual(basicEffect.validate(params).exposure, 0);
  });

  it("makes steps with resolved parameters and a fresh id", () => {
    const s = makeStep(basicEffect, { exposure: 9, bogus: 1 });
    assert.match(s.id, /^core\.basic-\d+-\d+$/);
    assert.equal(s.parameters.exposure, 5);
    assert.equal("bogus" in s.parameters, false);
    assert.deepEqual([s.effectId, s.enabled, s.opacity], ["core.basic", true, 1]);
  });
});

describe("EffectRegistry", () => {
  it("refuses a second effect with the same id and names unknown ones", () => {
    const r = new EffectRegistry().register(basicEffect);
    assert.throws(() => r.register(basicEffect), { message: "Duplicate effect id: core.basic" });
    assert.throws(() => r.get("core.nope"), { message: "Unknown effect: core.nope" });
    assert.deepEqual(
      r.list().map((d) => d.id),
      ["core.basic"],
    );
  });
});

describe("ImagePipeline.process", () => {
  it("throws the cancellation text before the first step, even for inactive steps", async () => {
    const p = new ImagePipeline(effectRegistry);
    p.setSteps([{ id: "a", effectId: "core.basic", enabled: false, opacity: 1, parameters: {} }]);
    await assert.rejects(p.process(grey(), { signal: { cancelled: true } }), {
      message: "Processing cancelled",
    });
  });

  it("refuses an effect that changes the size, and blends by opacity otherwise", async () => {
    const r = new EffectRegistry().register(fake("t.shrink", () => ImageBuffer.empty(1, 1))).register(
      fake("t.white", (img) => {
        const o = img.clone();
        o.data.fill(1);
        return o;
      }),
    );
    const p = new ImagePipeline(r);
    p.setSteps([{ id: "a", effectId: "t.shrink", enabled: true, opacity: 0.5, parameters: {} }]);
    await assert.rejects(p.process(grey()), { message: "Effects may not change image dimensions." });
    p.setSteps([{ id: "a", effectId: "t.white", enabled: true, opacity: 0.5, parameters: {} }]);
    const out = await p.process(grey());
    assert.deepEqual([...out.data.slice(0, 4)], [0.625, 0.625, 0.625, 1]);
  });

  it("shows a mask view before an unregistered effect and fails on reaching one", async () => {
    const p = new ImagePipeline(effectRegistry);
    p.setSteps([
      {
        id: "a",
        effectId: "filter.gone",
        enabled: true,
        opacity: 1,
        parameters: { maskView: 1, maskType: 2 },
      },
      { id: "b", effectId: "filter.gone", enabled: true, opacity: 1, parameters: {} },
    ]);
    const view = await p.process(grey(3, 3));
    // The gradient runs from full weight at 20 % height to none at 60 %.
    assert.deepEqual([view.data[0], view.data[4 * 8]], [1, 0]);
    p.setSteps(p.getSteps().slice(1));
    await assert.rejects(p.process(grey()), { message: "Unknown effect: filter.gone" });
  });

  it("leaves the input untouched and sanitises what effects return", async () => {
    const r = new EffectRegistry().register(
      fake("t.wild", (img) => {
        const o = img.clone();
        o.data.set([NaN, 2, -1, Infinity]);
        return o;
      }),
    );
    const p = new ImagePipeline(r);
    p.setSteps([{ id: "a", effectId: "t.wild", enabled: true, opacity: 1, parameters: {} }]);
    const input = grey();
    const out = await p.process(input);
    assert.deepEqual([...out.data.slice(0, 4)], [0, 1, 0, 0]);
    assert.deepEqual([...input.data.slice(0, 4)], [0.25, 0.25, 0.25, 1]);
  });

  it("never rewrites the caller's image, also when an effect hands back what it was given", async () => {
    const r = new EffectRegistry().register(fake("t.same", (img) => img));
    const p = new ImagePipeline(r);
    const input = grey(2, 1, 2);
    for (const steps of [
      [],
      [{ id: "a", effectId: "t.same", enabled: true, opacity: 1, parameters: {} }],
      [{ id: "a", effectId: "t.same", enabled: true, opacity: 0.5, parameters: { maskUseEllipse: 1 } }],
    ]) {
      p.setSteps(steps);
      const out = await p.process(input);
      assert.notEqual(out, input);
      assert.deepEqual([...out.data.slice(0, 4)], [1, 1, 1, 1]);
      assert.deepEqual([...input.data.slice(0, 4)], [2, 2, 2, 1]);
    }
  });
});

describe("renderPreviewInPage", () => {
  it("decodes, renders in preview mode and encodes opaque 8-bit pixels", async () => {
    const seen: unknown[] = [];
    const r = new EffectRegistry().register(
      fake("t.seen", (img, _v, o) => {
        seen.push(o.mode);
        return img.clone();
      }),
    );
    const p = new ImagePipeline(r);
    p.setSteps([{ id: "a", effectId: "t.seen", enabled: true, opacity: 1, parameters: {} }]);
    const out = await renderPreviewInPage(p, new Uint8Array([0, 128, 255, 7, 10, 20, 30, 40]), 2, 1);
    assert.deepEqual([...out], [0, 128, 255, 255, 10, 20, 30, 255]);
    assert.deepEqual(seen, ["preview"]);
  });
});

describe("the bridge's renderer choice over a real pipeline", () => {
  it("counts only active steps: an inactive step of an effect the back end lacks stays native", () => {
    resetNativeEffects();
    const p = new ImagePipeline(effectRegistry);
    p.setSteps([
      { id: "a", effectId: "core.basic", enabled: true, opacity: 1, parameters: {} },
      { id: "b", effectId: "filter.grain", enabled: false, opacity: 1, parameters: {} },
      { id: "c", effectId: "filter.bw", enabled: true, opacity: -3, parameters: {} },
    ]);
    assert.equal(isAllNative(p), true);
    p.setSteps([
      ...p.getSteps(),
      { id: "d", effectId: "filter.grain", enabled: true, opacity: 0.2, parameters: {} },
    ]);
    assert.equal(isAllNative(p), false);
  });
});

describe("pixel buffer reuse", () => {
  // Big enough to be kept (small buffers are not).
  const W = 300,
    H = 300;
  const ramp = () => {
    const img = ImageBuffer.empty(W, H);
    for (let i = 0; i < img.data.length; ++i) img.data[i] = (i % 997) / 997;
    return img;
  };

  it("gives a released buffer to the next image of that length, with its own content", () => {
    const source = ramp();
    const done = ramp().clone();
    done.data.fill(0.75);
    const kept = done.data;
    releaseImage(done);
    releaseImage(done); // twice: still one entry
    const copy = source.clone();
    assert.equal(copy.data, kept);
    assert.deepEqual(copy.data, source.data);
    assert.notEqual(source.clone().data, kept);

    releaseImage(copy);
    const blank = ImageBuffer.empty(H, W); // same length, other shape
    assert.equal(blank.data, kept);
    assert.ok(blank.data.every((v) => v === 0));

    // Small buffers, views into larger memory and a buffer of another length (which empties the
    // pool) are not handed out again.
    releaseImage(blank);
    releaseImage(ImageBuffer.empty(8, 8));
    const wide = new Float32Array(W * H * 4 + 4);
    releaseImage(new ImageBuffer({ width: W, height: H, data: wide.subarray(4) }));
    releaseImage(ImageBuffer.empty(W + 1, H));
    const after = source.clone();
    assert.notEqual(after.data, kept);
    assert.notEqual(after.data.buffer, wide.buffer);
  });

  it("reuses a step's intermediate image on the next render, never the input or a result", async () => {
    const outputs: ImageBuffer[] = [];
    const registry = new EffectRegistry()
      .register(
        fake("test.lift", (image) => {
          const out = image.clone();
          for (let i = 0; i < out.data.length; i += 4) out.data[i] += 0.1;
          outputs.push(out);
          return out;
        }),
      )
      .register(
        fake("test.halve", (image) => {
          const out = image.clone();
          for (let i = 0; i < out.data.length; ++i) out.data[i] *= 0.5;
          return out;
        }),
      );
    const pipeline = new ImagePipeline(registry);
    pipeline.setSteps([makeStep(registry.get("test.lift")), makeStep(registry.get("test.halve"))]);
    const input = ramp();
    const original = input.data.slice();
    const first = await pipeline.process(input);
    const firstCopy = first.data.slice();
    const second = await pipeline.process(input);
    assert.equal(outputs[1].data, outputs[0].data); // the first render's intermediate, reused
    assert.notEqual(second.data, first.data);
    assert.deepEqual(first.data, firstCopy);
    assert.deepEqual(second.data, first.data);
    assert.deepEqual(input.data, original);
  });

  it("core.basic writes every value of a reused result buffer", () => {
    const source = ramp();
    const edit = { ...basicEffect.defaults, exposure: 0.4, shadows: 30, vignette: -20 };
    const first = processBasic(source, edit);
    const expected = first.data.slice();
    first.data.fill(Number.NaN);
    releaseImage(first);
    const again = processBasic(source, edit);
    assert.equal(again.data, first.data);
    assert.deepEqual(again.data, expected);
  });

  it("renders the same preview again after its buffers were handed back", async () => {
    const pipeline = new ImagePipeline(effectRegistry);
    pipeline.setSteps([makeStep(basicEffect, { ...basicEffect.defaults, exposure: 0.7, clarity: 30 })]);
    const bytes = new Uint8Array(W * H * 4).map((_, i) => (i * 7) % 256);
    const a = await renderPreviewInPage(pipeline, bytes, W, H);
    const b = await renderPreviewInPage(pipeline, bytes, W, H);
    assert.deepEqual(b, a);
  });
});
