import assert from "node:assert/strict";
import { describe, it, mock } from "node:test";
import "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import { BasicPanel } from "../../src/editor/BasicPanel";
import { curvePoints, splitValueAt } from "../../src/editor/basic-panel-math";
import { PresetBrowser } from "../../src/browser/PresetBrowser";
import { Toolbar } from "../../src/editor/Toolbar";
import type { PresetBrowserProps } from "../../src/browser/PresetBrowser";
import { basicDefaults } from "../../src/engine";
import { setLang } from "../../src/i18n";
import { idleToolbarProps } from "./toolbar-props";

const labels = (root: HTMLElement) => [...root.querySelectorAll(".slider-label")].map((l) => l.textContent);
const section = (root: HTMLElement, name: string) =>
  root.querySelector(`[data-section="${name}"]`) as HTMLElement;
const click = (el: Element | null) => Simulate.click(el as Element);
const press = (el: Element | null) =>
  act(async () => {
    Simulate.click(el as Element);
  });

describe("basic panel", () => {
  it("shows the classic warmth only when it is set, and marks a changed section even with its options hidden", async () => {
    const onReset = mock.fn();
    const view = (params: Record<string, number>) => (
      <BasicPanel params={{ ...basicDefaults, ...params }} onChange={() => undefined} onReset={onReset} />
    );
    const { root, unmount } = await mount(view({}));
    assert.equal(labels(section(root, "Color")).length, 4);
    await act(async () => {
      ReactDOMRender(view({ temperature: 12, grainSize: 60 }), root);
    });
    assert.equal(labels(section(root, "Color")).length, 5);
    const effects = section(root, "Effects");
    assert.ok(effects.querySelector(".b-dot"), "grain size alone marks Effects");
    assert.equal(section(root, "Light").querySelector(".b-dot"), null);
    click(effects.querySelector('[title="Reset Effects"]'));
    assert.equal((onReset.mock.calls[0].arguments[0] as string[]).length, 11);
    unmount();
  });

  it("opens the colour mixer on a picked colour, and shows all eight groups in order", async () => {
    const props = { params: { ...basicDefaults }, onChange: () => undefined, onReset: () => undefined };
    const { root, unmount } = await mount(<BasicPanel {...props} />);
    assert.equal(section(root, "Color Mixer").querySelector(".b-body"), null);
    await act(async () => {
      ReactDOMRender(<BasicPanel {...props} pickedColor={{ color: "aqua", at: 1 }} />, root);
    });
    const mixer = section(root, "Color Mixer");
    assert.deepEqual(
      [...mixer.querySelectorAll(".mixer-title")].map((e) => e.textContent),
      ["Aqua"],
    );
    click(mixer.querySelector('[title="Show all colours"]'));
    assert.deepEqual(
      [...mixer.querySelectorAll(".mixer-title")].map((e) => e.textContent),
      ["Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"],
    );
    unmount();
  });

  it("draws the curve on the diagonal at rest and clamps the split handles", () => {
    assert.ok(curvePoints({}).every(([x, y]) => Math.abs(x - y) < 1e-12));
    assert.equal(curvePoints({}).length, 141);
    assert.equal(splitValueAt(900, 100, 200, "curveSplit1"), 45, "past the right end: the maximum");
    assert.equal(splitValueAt(150, 100, 200, "curveSplit1"), 25);
    assert.equal(splitValueAt(150, 100, 200, "curveSplit2"), 30, "inside the bar but below the minimum");
    assert.equal(splitValueAt(150, 100, 0.5, "curveSplit2"), null);
  });
});

import ReactDOM from "react-dom";
function ReactDOMRender(element: React.ReactElement, root: HTMLElement) {
  ReactDOM.render(element, root);
}

describe("preset browser", () => {
  const props = (over: Partial<PresetBrowserProps> = {}): PresetBrowserProps => ({
    presets: [
      { id: "b1", name: "Built", builtIn: true, collections: ["Landscape"] },
      { id: "u1", name: "Mine", builtIn: false, collections: ["My Presets"] },
    ],
    categories: ["My Presets", "Landscape"],
    activePresetId: null,
    modified: false,
    thumbnails: {},
    favorites: [],
    recent: [],
    filterCatalog: [],
    filterGroups: [],
    filterFavorites: [],
    recentFilters: [],
    filtersInStack: [],
    onSelectPreset: () => undefined,
    onToggleFavorite: () => undefined,
    onAddToStack: () => undefined,
    onRename: () => undefined,
    onDelete: () => undefined,
    onAddFilter: () => undefined,
    onToggleFilterFavorite: () => undefined,
    onVisibleChange: () => undefined,
    onExport: () => undefined,
    onImport: () => undefined,
    ...over,
  });

  it("deletes only on a second click within 3 s; built-in presets have no rename or delete; no tags, no tag pill", async (t) => {
    mock.timers.enable({ apis: ["setTimeout"] });
    const onDelete = mock.fn();
    const { root, unmount } = await mount(<PresetBrowser {...props({ onDelete })} />);
    t.after(unmount);
    t.after(() => mock.timers.reset());
    const rows = root.querySelectorAll(".preset-row");
    assert.equal(rows.length, 2);
    assert.equal(rows[0].querySelector('[title="Delete preset"]'), null);
    assert.equal(rows[0].querySelector('[title="Rename"]'), null);
    assert.equal(root.querySelector(".pill-tag"), null);
    await press(rows[1].querySelector('[title="Delete preset"]'));
    await act(async () => {
      mock.timers.tick(4000);
    });
    await press(rows[1].querySelector('[title="Delete preset"]'));
    assert.equal(onDelete.mock.callCount(), 0, "the first click lapsed");
    await act(async () => {
      mock.timers.tick(1000);
    });
    await press(rows[1].querySelector('[title="Click again to delete"]'));
    assert.deepEqual(onDelete.mock.calls[0].arguments, ["u1"]);
  });

  it("follows a language change at once, both ways, though none of its properties changed", async (t) => {
    setLang("en");
    const { root, unmount } = await mount(<PresetBrowser {...props()} />);
    // Ended whether the test passes or not, so that the next tests start in English.
    t.after(unmount);
    t.after(() => setLang("en"));
    const texts = () => ({
      search: root.querySelector(".search")!.getAttribute("placeholder"),
      heads: [...root.querySelectorAll(".section-head, .block-head, .presets-head")].map(
        (h) => h.textContent,
      ),
      categories: [...root.querySelectorAll(".cat-tile .cat-name")].map((c) => c.textContent),
      stars: [...root.querySelectorAll(".fav-btn")].map((b) => b.getAttribute("title")),
    });
    const english = texts();
    assert.deepEqual(english.categories, ["All", "My Presets", "Landscape"]);
    await act(async () => {
      setLang("th");
    });
    const thai = texts();
    assert.equal(thai.search, "ค้นหาพรีเซ็ต…");
    assert.ok(thai.heads.includes("หมวดหมู่"), JSON.stringify(thai.heads));
    assert.deepEqual(thai.categories, ["ทั้งหมด", "พรีเซ็ตของฉัน", "ทิวทัศน์"]);
    assert.deepEqual(thai.stars, ["เพิ่มในรายการโปรด", "เพิ่มในรายการโปรด"], "the preset rows too");
    await act(async () => {
      setLang("en");
    });
    assert.deepEqual(texts(), english);
  });

  it("shows the fallback of a thumbnail that could not render, with a hint as its tooltip in either language", async (t) => {
    const missing = "AI masks need the AI files (models folder) — not found in: /opt/models";
    const { root, unmount } = await mount(
      <PresetBrowser
        {...props({
          presets: [
            { id: "p1", name: "Soft skin", description: "Smooth skin", builtIn: true },
            { id: "p2", name: "Glow", builtIn: true },
            { id: "p3", name: "Broken", builtIn: true },
          ],
          thumbnails: { p2: "data:image/jpeg;glow" },
          fallbackThumbnail: "icons/fallback.png",
          thumbnailErrors: { p1: missing, p3: "Cannot read the photo." },
        })}
      />,
    );
    t.after(unmount);
    t.after(() => setLang("en"));
    const thumbs = () =>
      [...root.querySelectorAll(".preset-thumb")].map((b) => [
        b.getAttribute("title"),
        b.querySelector("img")?.getAttribute("src") ?? null,
      ]);
    assert.deepEqual(thumbs(), [
      ["Needs the AI files", "icons/fallback.png"],
      ["Glow", "data:image/jpeg;glow"],
      ["Cannot read the photo.", "icons/fallback.png"],
    ]);
    await act(async () => {
      setLang("th");
    });
    assert.equal(thumbs()[0][0], "ต้องมีไฟล์ AI");
    await act(async () => {
      ReactDOMRender(
        <PresetBrowser
          {...props({
            presets: [{ id: "p1", name: "Soft skin", builtIn: true }],
            thumbnailErrors: { p1: missing },
          })}
        />,
        root,
      );
    });
    assert.ok(root.querySelector(".preset-thumb-empty"), "without a fallback: the empty frame");
  });

  it("reports the first six of the list shown now when no row is in view, on a list change and on a resize", async (t) => {
    // jsdom lays nothing out: no row has a box, so every report falls back to the first six shown.
    mock.timers.enable({ apis: ["setTimeout"] });
    t.after(() => mock.timers.reset());
    const onVisibleChange = mock.fn();
    const presets = (prefix: string) =>
      Array.from({ length: 8 }, (_, i) => ({ id: `${prefix}${i}`, name: `${prefix} ${i}`, builtIn: true }));
    const firstSix = (prefix: string) =>
      presets(prefix)
        .slice(0, 6)
        .map((x) => x.id);
    const { root, unmount } = await mount(
      <PresetBrowser {...props({ presets: presets("tavrel-"), onVisibleChange })} />,
    );
    t.after(unmount);
    const last = () => onVisibleChange.mock.calls.at(-1)?.arguments[0];
    await act(async () => {
      mock.timers.tick(300);
    });
    assert.deepEqual(last(), firstSix("tavrel-"));
    await act(async () => {
      ReactDOMRender(<PresetBrowser {...props({ presets: presets("ilvo-"), onVisibleChange })} />, root);
    });
    await act(async () => {
      mock.timers.tick(300);
    });
    assert.deepEqual(last(), firstSix("ilvo-"), "the new list");
    await act(async () => {
      window.dispatchEvent(new window.Event("resize"));
      mock.timers.tick(300);
    });
    assert.deepEqual(last(), firstSix("ilvo-"), "a resize reports the list shown now, not the first one");
  });

  it("flags the active preset as edited, follows the active one, and renames with the typed name", async () => {
    const onRename = mock.fn();
    const { root, unmount } = await mount(<PresetBrowser {...props({ onRename, activePresetId: "b1" })} />);
    const flags = () =>
      [...root.querySelectorAll(".preset-row")].map((r) => r.querySelector(".preset-flag") !== null);
    const update = (over: Partial<PresetBrowserProps>) =>
      act(async () => {
        ReactDOMRender(<PresetBrowser {...props({ onRename, ...over })} />, root);
      });
    assert.deepEqual(flags(), [false, false]);
    await update({ activePresetId: "b1", modified: true });
    assert.deepEqual(flags(), [true, false]);
    await update({ activePresetId: "u1", modified: true });
    assert.deepEqual(flags(), [false, true]);
    await update({ activePresetId: "u1", modified: false });
    assert.deepEqual(flags(), [false, false]);
    await press(root.querySelectorAll(".preset-row")[1].querySelector('[title="Rename"]'));
    const input = root.querySelector(".rename-input") as HTMLInputElement;
    assert.equal(input.value, "Mine");
    await act(async () => {
      Simulate.change(input, { target: { value: "Ours" } } as never);
    });
    await act(async () => {
      Simulate.keyDown(root.querySelector(".rename-input") as Element, { key: "Enter" });
    });
    assert.deepEqual(
      onRename.mock.calls.map((c) => c.arguments),
      [["u1", "Ours"]],
    );
    assert.equal(root.querySelector(".rename-input"), null);
    unmount();
  });
});

describe("toolbar", () => {
  it("starts with undo and redo and shows the AI tool buttons once, between the guides and live buttons", async () => {
    const { root, unmount } = await mount(
      <Toolbar {...idleToolbarProps({ aiTools: <span className="ai-tools" /> })} />,
    );
    const buttons = [...root.querySelectorAll(".ui-btn, .ai-tools")];
    assert.ok(buttons[0].classList.contains("undo-btn") && buttons[1].classList.contains("redo-btn"));
    assert.equal(root.querySelectorAll(".ai-tools").length, 1);
    const at = (text: string) => buttons.findIndex((b) => b.textContent === text);
    const ai = buttons.findIndex((b) => b.classList.contains("ai-tools"));
    assert.ok(at("Guides") < ai && ai < at("Live"), JSON.stringify(buttons.map((b) => b.textContent)));
    unmount();
  });
});
