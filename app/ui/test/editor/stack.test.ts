import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { t } from "../../src/i18n";
import {
  addedStep,
  autoToneMessage,
  autoToneValues,
  cardEdited,
  defaultStep,
  halosFixed,
  makePipeline,
  moveStep,
  newStepId,
  removeStep,
  setParameters,
  stackForPreset,
  stackSignature,
  toggleHalos,
} from "../../src/editor/stack";
import type { Step } from "../../src/editor/stack";
import { editTitle } from "../../src/editor/screen/use-save-flows";

const raw = (effectId: string, parameters: Record<string, number> = {}, extra: Partial<Step> = {}): Step => ({
  id: "x-" + effectId,
  effectId,
  enabled: true,
  opacity: 1,
  parameters,
  ...extra,
});

describe("edit stack", () => {
  it("starts every stack with a basic step, labelled by the preset and with fresh ids", () => {
    const empty = stackForPreset({ name: "Empty", steps: [] });
    assert.deepEqual(
      empty.map((s) => s.effectId),
      ["core.basic"],
    );
    const none = stackForPreset(null);
    assert.equal(none[0].effectId, "core.basic");
    const preset = {
      name: "Moody",
      steps: [raw("filter.dehaze", { amount: 20 }), raw("core.basic", { exposure: 0.5 })],
    };
    const a = stackForPreset(preset);
    const b = stackForPreset(preset);
    assert.deepEqual(
      a.map((s) => [s.effectId, s.source]),
      [
        ["filter.dehaze", "Moody"],
        ["core.basic", "Moody"],
      ],
    );
    assert.notEqual(a[0].id, b[0].id);
    assert.match(newStepId("filter.x", 1234), /^filter\.x-1234-\d+$/);
  });

  it("leaves identity basic steps out of the signature and tells real changes apart", () => {
    const dehaze = raw("filter.dehaze", { amount: 20 });
    const same = stackSignature([dehaze]);
    assert.equal(stackSignature([defaultStep("core.basic"), dehaze]), same);
    assert.equal(
      stackSignature([raw("core.basic", { curveSplit1: 40 }), dehaze]),
      same,
      "split points alone are identity",
    );
    assert.notEqual(stackSignature([raw("core.basic", { exposure: 0.3 }), dehaze]), same);
    assert.notEqual(
      stackSignature([raw("core.basic", {}, { opacity: 0.5 }), dehaze]),
      same,
      "a basic step at half opacity counts",
    );
    assert.notEqual(stackSignature([{ ...dehaze, enabled: false }]), same);
    assert.equal(
      stackSignature([raw("filter.dehaze", { amount: 20, junk: 3 })]),
      same,
      "validated parameters only",
    );
    assert.equal(stackSignature([]), "[]");
  });

  it("moves, updates, removes (never the last step) and tells edited cards", () => {
    const steps = [raw("core.basic"), raw("filter.dehaze", { amount: 10 })];
    assert.deepEqual(
      moveStep(steps, "x-core.basic", 1).map((s) => s.effectId),
      ["filter.dehaze", "core.basic"],
    );
    assert.deepEqual(
      moveStep(steps, "x-core.basic", -1).map((s) => s.effectId),
      ["core.basic", "filter.dehaze"],
    );
    const one = removeStep(steps, "x-filter.dehaze");
    assert.equal(one.length, 1);
    assert.equal(removeStep(one, "x-core.basic").length, 1);
    const changed = setParameters(steps, "x-filter.dehaze", { amount: 30 });
    assert.equal(cardEdited(changed[1], steps[1]), true);
    assert.equal(cardEdited(steps[1], steps[1]), false);
    assert.equal(cardEdited({ ...steps[1], opacity: 0.4 }, steps[1]), true);
    assert.equal(addedStep("filter.dehaze", null).effectId, "filter.dehaze");
    assert.deepEqual(
      addedStep("native.only", null).parameters,
      {},
      "an effect the page does not define starts from the engine defaults",
    );
    assert.equal(addedStep("core.structure", null).parameters.structure, 35);
    assert.deepEqual(
      makePipeline(steps)
        .getSteps()
        .map((s) => s.effectId),
      ["core.basic", "filter.dehaze"],
    );
  });

  it("fixes halos on every capable step, or turns the guard off when all are fixed", () => {
    const steps = [
      raw("filter.detail-extractor", { haloGuard: 80 }),
      raw("filter.local-contrast", { haloGuard: 40 }),
      raw("core.basic"),
    ];
    assert.equal(halosFixed(steps), false);
    const fixed = toggleHalos(steps);
    assert.deepEqual(
      fixed.map((s) => s.parameters.haloGuard),
      [80, 80, undefined],
    );
    assert.equal(halosFixed(fixed), true);
    assert.deepEqual(
      toggleHalos(fixed).map((s) => s.parameters.haloGuard),
      [0, 0, undefined],
    );
  });

  it("automatic tone sets every listed key, 0 when the reply leaves it out, and names the mood", () => {
    const values = autoToneValues({
      scene: "night",
      values: { exposure: 0.4, contrast: 8, temperature: Number.NaN },
    });
    assert.equal(values.exposure, 0.4);
    assert.equal(values.wbTemperature, 0);
    assert.equal(values.wbTint, 0);
    assert.equal(values.temperature, 0);
    assert.equal(Object.keys(values).length, 13);
    assert.equal(autoToneMessage("night", t), "Auto applied — kept the mood of a night photo.");
    assert.equal(autoToneMessage("portrait", t), "Auto applied — adjust any slider to taste.");
    assert.equal(autoToneMessage("__proto__", t), "Auto applied — adjust any slider to taste.");
  });

  it("names an edit by its presets or its first three effects", () => {
    const steps = [
      raw("core.basic"),
      raw("filter.dehaze"),
      raw("filter.local-contrast"),
      raw("filter.detail-extractor"),
      raw("filter.dehaze", {}, { enabled: false }),
    ];
    assert.equal(editTitle(["Moody", "Warm"], true, steps), "Moody + Warm (edited)");
    assert.match(editTitle([], false, steps), /^Basic \+ .+ \+ .+ \+1$/);
    assert.equal(editTitle([], false, []), "Custom");
  });
});
