import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { t } from "../../src/i18n";
import {
  BUILT_IN_PRESETS,
  choiceAsks,
  choiceDialog,
  FIRST_PRESET,
  importedWithFreshIds,
  importMessage,
  PORTRAIT_PRESETS,
  presetWithPlan,
  readBeautyPlan,
  saveFormStart,
  studioCategories,
  studioFilterGroups,
  studioPresets,
  toEditorPreset,
} from "../../src/editor/preset-flows";
import type { ChoiceState } from "../../src/editor/preset-flows";
import { faceCheckStatus, needsFaceCheck, stackForPreset } from "../../src/editor/stack";
import { builtInPresets, ilvoPresets, parsePreset, PRESET_CATEGORIES } from "../../src/presets";
import type { Preset } from "../../src/presets";

const user = (id: string, extra: Partial<Preset> = {}): Preset =>
  parsePreset({
    schemaVersion: 1,
    id,
    name: "Mine " + id,
    collections: ["My Presets"],
    effects: [{ effect: "filter.dehaze", params: { amount: 10 } }],
    ...extra,
  });

describe("presets on the editing screen", () => {
  it("starts from the first built-in preset: a basic step, then its structure step", () => {
    assert.equal(FIRST_PRESET?.name, "Natural Definition");
    assert.deepEqual(
      stackForPreset(FIRST_PRESET).map((s) => [s.effectId, s.source]),
      [
        ["core.basic", undefined],
        ["core.structure", "Natural Definition"],
      ],
    );
    assert.equal(BUILT_IN_PRESETS.length, builtInPresets.length);
    assert.equal(PORTRAIT_PRESETS.length, ilvoPresets.length);
    const p = toEditorPreset(builtInPresets[2]);
    assert.deepEqual(
      p.steps.map((s) => s.id),
      builtInPresets[2].effects.map((_, i) => `${p.id}-${i}`),
    );
  });

  it("offers each studio its presets after the user's, its categories and its filter groups", () => {
    const mine = [
      toEditorPreset(user("u1")),
      toEditorPreset(user("u2", { collections: ["My Presets", "Imported"] })),
    ];
    assert.deepEqual(
      studioPresets("tavrel", mine)
        .slice(0, 3)
        .map((p) => p.id),
      ["u1", "u2", "structure-natural"],
    );
    assert.equal(studioPresets("ilvo", mine)[2].id, ilvoPresets[0].id);
    assert.deepEqual(studioCategories("tavrel", mine), ["My Presets", "Imported", ...PRESET_CATEGORIES]);
    assert.deepEqual(studioCategories("tavrel", mine.slice(0, 1)), ["My Presets", ...PRESET_CATEGORIES]);
    assert.deepEqual(studioCategories("ilvo", mine), [
      "My Presets",
      "Skin",
      "Face",
      "Makeup",
      "Body",
      "Background",
      "Ilvo Looks",
    ]);
    assert.deepEqual(studioFilterGroups("ilvo", ["Light", "Body", "Color", "Portrait", "Face"]), [
      "Portrait",
      "Face",
      "Body",
      "Light",
      "Color",
    ]);
    assert.deepEqual(studioFilterGroups("tavrel", ["Light", "Body"]), ["Light", "Body"]);
  });

  it("asks before replacing user changes; in the portrait studio also before another preset", () => {
    const base: ChoiceState = {
      studio: "tavrel",
      changed: false,
      stackedNames: [],
      signature: "[[1]]",
      activeId: "a",
    };
    const cases: Array<[Partial<ChoiceState>, string, boolean]> = [
      [{}, "b", false],
      [{ changed: true }, "a", true],
      [{ stackedNames: ["X"] }, "b", true],
      [{ changed: true, signature: "[]" }, "b", false],
      [{ studio: "ilvo" }, "a", false],
      [{ studio: "ilvo" }, "b", true],
      [{ studio: "ilvo", signature: "[]" }, "b", false],
    ];
    for (const [change, id, asks] of cases)
      assert.equal(choiceAsks({ ...base, ...change }, id), asks, JSON.stringify([change, id]));
    const tavrel = choiceDialog({ ...base, changed: true }, "Moody", "Natural");
    assert.equal(t(tavrel.title, tavrel.params), "Replace your edits with “Moody”?");
    assert.deepEqual(tavrel.buttons, ["cancel", "add", "replace"]);
    const ilvo = choiceDialog({ ...base, studio: "ilvo", stackedNames: [] }, "Glow", "Clean");
    assert.equal(t(ilvo.title, ilvo.params), "Add “Glow” to your retouch?");
    assert.match(t(ilvo.text, ilvo.params), /^Now on: Clean\. /);
    assert.deepEqual(ilvo.buttons, ["cancel", "replace", "add"]);
    assert.equal(
      choiceDialog({ ...base, studio: "ilvo" }, "Glow", null).params.current,
      "your current retouch",
    );
    const withChanges = choiceDialog({ ...base, studio: "ilvo", changed: true }, "Glow", "Clean");
    assert.equal(withChanges.title, "Replace your edits with “{name}”?");
  });

  it("fills the save form from the active preset", () => {
    const my = (name: string) => `My version – ${name}`;
    const builtIn = BUILT_IN_PRESETS[2];
    assert.deepEqual(saveFormStart(null, true, my), { name: "My preset", categories: [], tags: [] });
    assert.deepEqual(saveFormStart(builtIn, false, my), {
      name: my(builtIn.name),
      categories: builtIn.collections,
      tags: [],
    });
    const mine = toEditorPreset(user("u1", { collections: ["My Presets", "Night"], tags: ["moody"] }));
    assert.deepEqual(saveFormStart(mine, false, my), {
      name: "Mine u1",
      categories: ["Night"],
      tags: ["moody"],
    });
    assert.equal(saveFormStart(mine, true, my).name, "My version – Mine u1");
  });

  it("gives imported presets with known ids new ids and counts the skipped files", () => {
    let n = 0;
    const fresh = importedWithFreshIds(
      [user("structure-natural"), user("x"), user("x")],
      new Set(["structure-natural"]),
      () => `new-${++n}`,
    );
    assert.deepEqual(
      fresh.map((p) => p.id),
      ["new-1", "x", "new-2"],
    );
    assert.equal(importMessage(fresh, [], t), "Imported 3 preset(s) into My Presets");
    assert.equal(
      importMessage([user("i", { collections: ["Imported"] })], ["a.xmp: bad", "b.cube: bad"], t),
      "Imported 1 preset(s) into Imported · 2 file(s) skipped",
    );
  });

  it("reads an automatic beauty plan and puts its effects in place of the preset's", () => {
    assert.equal(readBeautyPlan(null), null);
    assert.equal(readBeautyPlan({ notes: [] }), null);
    const plan = readBeautyPlan({
      effects: [["filter.skin-smoothing", { smoothing: 30.0 }], ["bad"], [3, {}]],
      notes: ["dark circles lifted", 4],
    });
    assert.deepEqual(plan, {
      effects: [["filter.skin-smoothing", { smoothing: 30 }]],
      notes: ["dark circles lifted"],
    });
    const beauty = ilvoPresets.find((p) => p.id === "ilvo-auto-beauty")!;
    const remade = presetWithPlan(beauty, plan!);
    assert.equal(remade.id, beauty.id);
    assert.deepEqual(
      stackForPreset(toEditorPreset(remade)).map((s) => s.effectId),
      ["core.basic", "filter.skin-smoothing"],
    );
  });

  it("checks the face only for a face-shape step that changes something, and words its answers", () => {
    const face = (parameters: Record<string, number>, enabled = true) => ({
      id: "f",
      effectId: "filter.face-shape",
      enabled,
      opacity: 1,
      parameters,
    });
    assert.equal(needsFaceCheck([face({ slimFace: 0, eyes: 0 })]), false);
    assert.equal(needsFaceCheck([face({ slimFace: 0, eyes: 12 })]), true);
    assert.equal(needsFaceCheck([face({ eyes: 12 }, false)]), false);
    assert.equal(faceCheckStatus("none")?.tone, "error");
    assert.match(faceCheckStatus("skin")?.text ?? "", /^Face Shape: the face is partly hidden/);
    assert.equal(faceCheckStatus("points"), null);
    assert.equal(faceCheckStatus(null), null);
  });
});
