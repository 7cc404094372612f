import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import { fakeShell, memoryStorage, settle } from "../fake-shell";
import {
  builtInPresets,
  ILVO_CATEGORIES,
  ilvoPresets,
  importPresets,
  loadUserPresets,
  normalizeTags,
  parsePreset,
  presetFromStack,
  presetToSteps,
  PRESET_CATEGORIES,
  readPresetText,
  saveUserPresets,
  STRUCTURE_NATURAL,
  USER_PRESETS_KEY,
  withRecent,
  loadRecent,
  loadFavorites,
  newPresetId,
} from "../../src/presets";
import type { PipelineStep } from "../../src/engine/pipeline";

const good = (over: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  id: "p1",
  name: "One",
  effects: [{ effect: "core.basic", params: { exposure: 1 } }],
  ...over,
});

describe("parsePreset", () => {
  it("refuses what is not a preset, with the reason", () => {
    const cases: Array<[unknown, string]> = [
      [null, "Preset must be an object."],
      ["text", "Preset must be an object."],
      [good({ schemaVersion: "1" }), "Preset metadata is invalid or unsupported."],
      [good({ schemaVersion: 2 }), "Preset metadata is invalid or unsupported."],
      [good({ id: 5 }), "Preset metadata is invalid or unsupported."],
      [good({ effects: [] }), "Preset must contain at least one effect."],
      [good({ effects: "x" }), "Preset must contain at least one effect."],
      [good({ effects: [{ effect: "core.basic" }] }), "Preset contains an invalid effect."],
      [good({ effects: [{ effect: 3, params: {} }] }), "Preset contains an invalid effect."],
      [good({ effects: [{ effect: "core.basic", params: [] }] }), "Preset contains an invalid effect."],
    ];
    for (const [value, message] of cases)
      assert.throws(() => parsePreset(value), { message }, JSON.stringify(value));
  });

  it("reads opacity, enabled, category and drops unknown members", () => {
    const p = parsePreset(
      good({
        category: "Vintage",
        extra: 1,
        favorite: 1,
        effects: [
          { effect: "a", params: {}, opacity: "0.5" },
          { effect: "b", params: {} },
          { effect: "c", params: {}, opacity: 7, enabled: 0 },
          { effect: "d", params: {}, opacity: null, enabled: false },
          { effect: "e", params: {}, opacity: Number.NaN },
        ],
      }),
    );
    assert.deepEqual(
      p.effects.map((e) => [e.opacity, e.enabled]),
      [
        [0, true],
        [1, true],
        [1, true],
        [1, false],
        [0, true],
      ],
    );
    assert.equal(p.category, "Core");
    assert.equal(p.favorite, true);
    assert.equal("extra" in p, false);
  });

  it("reads a step without its mask view, which is the stage's alone", () => {
    // An edit recorded by an older build, as a host hands it back: the step that showed its mask.
    const p = parsePreset(
      good({ effects: [{ effect: "core.basic", params: { exposure: 1, maskUseEllipse: 1, maskView: 1 } }] }),
    );
    assert.deepEqual(p.effects[0].params, { exposure: 1, maskUseEllipse: 1 });
    assert.deepEqual(presetToSteps(p)[0].parameters, { exposure: 1, maskUseEllipse: 1 });
  });

  it('keeps a "__proto__" parameter as a plain member and drops nested values', () => {
    const p = parsePreset(
      JSON.parse(
        '{"schemaVersion":1,"id":"x","name":"x","effects":[{"effect":"a","params":{"__proto__":{"polluted":1},"n":2,"deep":{"a":1},"s":"t"}}]}',
      ),
    );
    const params = p.effects[0].params;
    assert.deepEqual(Object.keys(params), ["n", "s"]);
    assert.equal(({} as Record<string, unknown>).polluted, undefined);
    assert.equal(Object.getPrototypeOf(params), Object.prototype);
  });

  it("cleans tags: hashes, spaces, case repeats, length and count", () => {
    assert.deepEqual(
      normalizeTags([
        "  ##Sun  set ",
        "SUN SET",
        4,
        "",
        "x".repeat(30),
        "a",
        "b",
        "c",
        "d",
        "e",
        "f",
        "g",
        "h",
      ]),
      ["Sun set", "x".repeat(24), "a", "b", "c", "d", "e", "f"],
    );
  });
});

describe("presets and steps", () => {
  it("a preset becomes steps named after it", () => {
    const warm = builtInPresets.find((p) => p.id === "port-warm-glow")!;
    const steps = presetToSteps(parsePreset(warm));
    assert.equal(steps.length, 3);
    assert.deepEqual(
      steps.map((s) => [s.id, s.enabled, s.opacity]),
      [
        ["port-warm-glow-0", true, 1],
        ["port-warm-glow-1", true, 1],
        ["port-warm-glow-2", true, 0.7],
      ],
    );
    assert.equal(steps[0].source, "Warm Glowing Skin");
  });

  it("presetFromStack: blank name, My Presets first once, excluded steps left out, disabled kept", () => {
    const steps: PipelineStep[] = [
      { id: "1", effectId: "core.basic", enabled: true, opacity: 1, parameters: {} },
      { id: "2", effectId: "filter.glow", enabled: false, opacity: 0.5, parameters: { glow: 3 } },
    ];
    const p = presetFromStack(
      steps,
      "   ",
      ["Landscape", "My Presets"],
      (s) => s.effectId === "core.basic",
      "user-x",
      ["#a"],
    );
    assert.equal(p.name, "Untitled preset");
    assert.deepEqual(p.collections, ["My Presets", "Landscape"]);
    assert.deepEqual(p.tags, ["a"]);
    assert.deepEqual(p.effects, [
      { effect: "filter.glow", enabled: false, opacity: 0.5, params: { glow: 3 } },
    ]);
    assert.match(newPresetId(), /^user-[0-9a-z]+-\d+$/);
  });
});

describe("catalogues", () => {
  it("hold the listed counts, favourites and categories", () => {
    assert.equal(builtInPresets.length, 130);
    assert.equal(ilvoPresets.length, 39);
    assert.equal(builtInPresets.filter((p) => p.favorite).length, 15);
    assert.equal(ilvoPresets.filter((p) => p.favorite).length, 17);
    const count = (c: string) => builtInPresets.filter((p) => p.collections!.includes(c)).length;
    const counts = PRESET_CATEGORIES.map(count);
    assert.equal(count("Landscape"), 42);
    assert.equal(count("Wildlife"), 3);
    assert.equal(Math.max(...counts), 42);
    assert.equal(Math.min(...counts), 3);
    assert.equal(builtInPresets[0].id, "structure-natural");
    for (const p of builtInPresets) {
      assert.ok(p.collections!.length >= 1 && p.collections!.length <= 3, p.id);
      for (const c of p.collections!)
        assert.ok((PRESET_CATEGORIES as readonly string[]).includes(c), `${p.id}: ${c}`);
    }
    for (const p of ilvoPresets) {
      assert.equal(p.collections![0], "Ilvo");
      for (const c of p.collections!.slice(1))
        assert.ok((ILVO_CATEGORIES as readonly string[]).includes(c), `${p.id}: ${c}`);
    }
  });

  it("have distinct identifiers outside the user and import prefixes, and every entry parses unchanged", () => {
    const all = [...builtInPresets, ...ilvoPresets];
    assert.equal(new Set(all.map((p) => p.id)).size, 169);
    for (const p of all) {
      assert.ok(!/^(user-|lr-|cefex-|lut-)/.test(p.id), p.id);
      assert.equal(p.builtIn, true);
      const parsed = parsePreset(JSON.parse(JSON.stringify(p)));
      assert.deepEqual(
        parsed.effects.map((e) => [e.effect, e.params]),
        p.effects.map((e) => [e.effect, e.params]),
        p.id,
      );
      assert.ok(
        p.effects.every((e) => !("enabled" in e)),
        p.id,
      );
    }
  });

  it("spread the shared structure objects as listed", () => {
    const params = (id: string, effect: string) =>
      [...builtInPresets, ...ilvoPresets].find((p) => p.id === id)!.effects.find((e) => e.effect === effect)!
        .params;
    assert.deepEqual(params("structure-natural", "core.structure"), { ...STRUCTURE_NATURAL });
    assert.deepEqual(params("ess-hdr-balance", "core.structure"), {
      structure: 40,
      fineDetail: 18,
      mediumDetail: 45,
      largeDetail: 25,
      strength: 68,
      haloProtection: 82,
      highlightProtection: 55,
      shadowProtection: 62,
    });
    assert.deepEqual(params("det-micro", "core.structure"), {
      structure: 30,
      fineDetail: 60,
      mediumDetail: 20,
      largeDetail: 5,
      strength: 68,
      haloProtection: 78,
      highlightProtection: 55,
      shadowProtection: 62,
    });
    assert.deepEqual(params("pastel-sky", "core.basic"), {
      exposure: 0.45,
      contrast: -35,
      highlights: -35,
      shadows: 45,
      whites: -12,
      fade: 40,
      curveShadows: 25,
      curveDarks: 10,
      saturation: -25,
      vibrance: 15,
      lum_blue: 20,
      sat_blue: -20,
      lum_orange: 10,
      lum_purple: 15,
    });
    assert.deepEqual(params("combo-sepia-print", "filter.sepia"), {});
    assert.deepEqual(params("ilvo-clear-skin", "filter.blemish-removal"), {
      amount: 85,
      size: 40,
      sensitivity: 55,
      maskUseAi: 1,
      maskAiKind: 4,
    });
    const own = builtInPresets.filter(
      (p) =>
        p.id.startsWith("structure-") &&
        !["structure-natural", "structure-subtle", "structure-crisp"].includes(p.id),
    );
    assert.equal(own.length, 10);
  });
});

describe("reading preset files", () => {
  it("reads the three shapes of our own files and skips a broken entry", () => {
    const p = good();
    assert.equal(readPresetText(JSON.stringify(p)).length, 1);
    assert.equal(readPresetText(JSON.stringify([p, good({ id: "p2" })])).length, 2);
    const file = readPresetText(
      JSON.stringify({
        format: "other",
        presets: [p, { ...p, effects: undefined }, good({ id: "p3", builtIn: true })],
      }),
    );
    assert.deepEqual(
      file.map((x) => [x.id, x.builtIn, x.collections]),
      [
        ["p1", false, ["My Presets"]],
        ["p3", false, ["My Presets"]],
      ],
    );
    assert.throws(() => readPresetText("{broken"));
  });
});

describe("user presets", () => {
  let store: Record<string, string>;
  beforeEach(() => {
    store = memoryStorage();
  });

  it("moves presets kept only in local storage into the native file once", async () => {
    const text = JSON.stringify({ format: "orvantis-presets", schemaVersion: 1, presets: [good()] });
    store[USER_PRESETS_KEY] = text;
    const f = fakeShell((name) => (name === "user_presets_read" ? null : null));
    const list = await loadUserPresets();
    assert.deepEqual(
      list.map((p) => p.id),
      ["p1"],
    );
    assert.deepEqual(
      f.calls.filter((c) => c.name === "user_presets_write").map((c) => c.args),
      [{ text }],
    );
  });

  it("a native file wins; a failing file route returns local storage without writing", async () => {
    store[USER_PRESETS_KEY] = JSON.stringify([good({ id: "old" })]);
    fakeShell(() => JSON.stringify([good({ id: "native" })]));
    assert.deepEqual(
      (await loadUserPresets()).map((p) => p.id),
      ["native"],
    );
    const f = fakeShell((name) => {
      if (name === "user_presets_read") throw "disk gone";
      return null;
    });
    assert.deepEqual(
      (await loadUserPresets()).map((p) => p.id),
      ["old"],
    );
    assert.equal(f.names().includes("user_presets_write"), false);
  });

  it("saves to local storage first and reports the back end's error", async () => {
    fakeShell(() => {
      throw "Disk full";
    });
    await assert.rejects(saveUserPresets([parsePreset(good())]), { message: "Disk full" });
    assert.equal(JSON.parse(store[USER_PRESETS_KEY]).format, "orvantis-presets");
    assert.match(store[USER_PRESETS_KEY], /^\{\n  "format"/);
  });

  it("imports several files: a broken one and an empty one become failures", async () => {
    const files: Record<string, string> = {
      "/p/a.json": JSON.stringify(good()),
      "/p/broken.json": "{nope",
      "/p/empty.json": "[]",
      "C:\\p\\b.json": JSON.stringify([good({ id: "b1" }), good({ id: "b2" })]),
    };
    fakeShell((name, args) => {
      if (name === "dialog.open") return Object.keys(files);
      if (name === "read_text_file") return files[args.path as string];
      return null;
    });
    const result = await importPresets();
    assert.deepEqual(
      result.presets.map((p) => p.id),
      ["p1", "b1", "b2"],
    );
    assert.equal(result.failed.length, 2);
    assert.match(result.failed[0], /^broken\.json: /);
    assert.equal(result.failed[1], "empty.json: no presets");
    await settle();
  });

  it("recent lists move an entry to the front and stay at 8; favourites default until stored", () => {
    let list: string[] = [];
    for (const id of ["a", "b", "c", "d", "e", "f", "g", "h", "i", "c"]) list = withRecent(list, id);
    assert.deepEqual(list, ["c", "i", "h", "g", "f", "e", "d", "b"]);
    assert.deepEqual(loadRecent(), list);
    assert.deepEqual(loadFavorites(["x"]), ["x"]);
    store["orvantis.favorites.v1"] = '["y", 3]';
    assert.deepEqual(loadFavorites(["x"]), ["y"]);
  });
});
