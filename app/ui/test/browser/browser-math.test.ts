import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import {
  activeTag,
  presetTags,
  shownCategory,
  shownFilters,
  shownPresets,
  thumbLayout,
  isListFilter,
  isSection,
} from "../../src/browser/browser-math";
import type { BrowserPreset } from "../../src/browser/browser-math";
import { readPersistent } from "../../src/browser/persistent-state";

const presets: BrowserPreset[] = [
  { id: "a", name: "Alpine", collections: ["Landscape"], tags: ["Snow", "blue"], builtIn: true },
  {
    id: "b",
    name: "Beach",
    description: "Warm sand",
    collections: ["Travel"],
    tags: ["summer"],
    builtIn: true,
  },
  { id: "c", name: "City night", collections: ["Travel", "Landscape"], tags: ["Blue"], builtIn: false },
];
const base = { category: "All", search: "", tag: "", filter: "none" as const, favorites: [], recent: [] };
const ids = (list: BrowserPreset[]) => list.map((p) => p.id);

describe("shown presets", () => {
  it("search reaches every category; the category comes back when it is emptied", () => {
    assert.deepEqual(ids(shownPresets(presets, { ...base, category: "Landscape" })), ["a", "c"]);
    assert.deepEqual(ids(shownPresets(presets, { ...base, category: "Landscape", search: " SAND " })), ["b"]);
    assert.deepEqual(ids(shownPresets(presets, { ...base, category: "Landscape", search: "#summer" })), [
      "b",
    ]);
    assert.deepEqual(ids(shownPresets(presets, { ...base, category: "Landscape", search: "  " })), [
      "a",
      "c",
    ]);
  });
  it("filters by tag ignoring case, favourites, and recent in recent order dropping unknown ids", () => {
    assert.deepEqual(ids(shownPresets(presets, { ...base, tag: "BLUE" })), ["a", "c"]);
    assert.deepEqual(ids(shownPresets(presets, { ...base, filter: "favorites", favorites: ["c"] })), ["c"]);
    assert.deepEqual(ids(shownPresets(presets, { ...base, filter: "recent", recent: ["c", "gone", "a"] })), [
      "c",
      "a",
    ]);
    assert.deepEqual(
      ids(shownPresets(presets, { ...base, category: "Travel", filter: "recent", recent: ["a", "b"] })),
      ["b"],
    );
  });
  it("merges tags ignoring case, first spelling wins, sorted, counted per preset", () => {
    assert.deepEqual(presetTags(presets), [
      { name: "blue", count: 2 },
      { name: "Snow", count: 1 },
      { name: "summer", count: 1 },
    ]);
    assert.deepEqual(presetTags([presets[1]].map((p) => ({ ...p, tags: [] }))), []);
  });
  it("shows a stored category or tag only while it exists", () => {
    assert.equal(shownCategory("Portrait", ["Landscape"]), "All");
    assert.equal(shownCategory("Landscape", ["Landscape"]), "Landscape");
    assert.equal(activeTag("SNOW", presets), "SNOW");
    assert.equal(activeTag("rain", presets), "");
  });
});

describe("thumbnail grid", () => {
  it("gives portraits two columns and landscapes one, with the star beside the middle", () => {
    assert.deepEqual(thumbLayout(0.5, 300), { grid: true, columnWidth: 150, thumbHeight: 232, starTop: 103 });
    assert.deepEqual(thumbLayout(1.5, 300), { grid: false, columnWidth: 300, thumbHeight: 181, starTop: 78 });
    assert.equal(thumbLayout(NaN, 300).thumbHeight, 181);
    assert.equal(thumbLayout(0.2, 300).thumbHeight, 300);
    assert.equal(thumbLayout(10, 300).thumbHeight, 70);
  });
});

describe("filter list and stored view state", () => {
  const catalog = [
    { id: "f1", name: "Dehaze", group: "Light", description: "Clears haze" },
    { id: "f2", name: "Glow", group: "Light", description: "Soft light" },
    { id: "f3", name: "Grain", group: "Film", description: "Film grain" },
  ];
  it("matches name, group and description; favourites; recent order", () => {
    assert.deepEqual(
      shownFilters(catalog, { query: "FILM", filter: "none", favorites: [], recent: [] }).map((e) => e.id),
      ["f3"],
    );
    assert.deepEqual(
      shownFilters(catalog, { query: "", filter: "favorites", favorites: ["f2"], recent: [] }).map(
        (e) => e.id,
      ),
      ["f2"],
    );
    assert.deepEqual(
      shownFilters(catalog, { query: "", filter: "recent", favorites: [], recent: ["f3", "x", "f1"] }).map(
        (e) => e.id,
      ),
      ["f3", "f1"],
    );
  });
  it("reads stored values through their validator; broken storage reads as the default", () => {
    const store: Record<string, string> = {};
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      value: {
        getItem: (k: string) => store[k] ?? null,
        setItem: (k: string, v: string) => {
          store[k] = v;
        },
      },
    });
    store.k = JSON.stringify("filters");
    assert.equal(readPersistent("k", "presets", isSection), "filters");
    store.k = "{not json";
    assert.equal(readPersistent("k", "presets", isSection), "presets");
    store.k = JSON.stringify("everything");
    assert.equal(readPersistent("k", "none", isListFilter), "none");
    assert.equal(readPersistent("missing", "none", isListFilter), "none");
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new Error("denied");
      },
    });
    assert.equal(readPersistent("k", "presets", isSection), "presets");
  });
});
