import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { describe, it } from "node:test";
import { ICON_NAMES, ICON_TONES } from "../../src/controls";

// Tests run from app/ui.
const src = join(process.cwd(), "src");
const css = readFileSync(join(src, "styles/main.css"), "utf8");
const desktop = readFileSync(join(src, "styles/desktop.css"), "utf8");

// The declarations of every rule whose selector list matches `selector` exactly.
function declarations(sheet: string, selector: string): Record<string, string> {
  const out: Record<string, string> = {};
  const body = sheet.replace(/\/\*[\s\S]*?\*\//g, "");
  for (const m of body.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    if (
      !m[1]
        .split(",")
        .map((s) => s.trim())
        .includes(selector)
    )
      continue;
    for (const d of m[2].split(";")) {
      const i = d.indexOf(":");
      if (i > 0) out[d.slice(0, i).trim()] = d.slice(i + 1).trim();
    }
  }
  return out;
}

interface Png {
  width: number;
  height: number;
  colorType: number;
  depth: number;
  pixels: Uint8Array;
}
function readPng(file: string): Png {
  const b = readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), "PNG", file);
  let p = 8,
    width = 0,
    height = 0,
    colorType = 0,
    depth = 0;
  const idat: Buffer[] = [];
  while (p < b.length) {
    const len = b.readUInt32BE(p),
      type = b.toString("ascii", p + 4, p + 8),
      d = b.subarray(p + 8, p + 8 + len);
    if (type === "IHDR")
      [width, height, depth, colorType] = [d.readUInt32BE(0), d.readUInt32BE(4), d[8], d[9]];
    if (type === "IDAT") idat.push(d);
    p += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (width * 4 + 1)], 0, "unfiltered rows");
    pixels.set(raw.subarray(y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1)), y * width * 4);
  }
  return { width, height, colorType, depth, pixels };
}

describe("the main style sheet", () => {
  it("defines exactly the colour scheme on the root", () => {
    const root = Object.fromEntries(
      Object.entries(declarations(css, ":root")).filter(([k]) => k.startsWith("--")),
    );
    assert.deepEqual(root, {
      "--app": "#1d1d1d",
      "--panel": "#262626",
      "--panel-2": "#2f2f2f",
      "--panel-3": "#393939",
      "--panel-4": "#444444",
      "--stage": "#353535",
      "--line": "#3a3a3a",
      "--line-2": "#4a4a4a",
      "--text": "#f0f0f0",
      "--text-2": "#cfcfcf",
      "--muted": "#9b9b9b",
      "--dim": "#6e6e6e",
      "--gold": "#f2b31b",
      "--gold-2": "#ffc94a",
      "--gold-ink": "#1d1500",
      "--ok": "#7cc48a",
      "--danger": "#ef7a68",
    });
  });

  it("uses no grid layout and no generated content, and only custom properties it defines", () => {
    assert.doesNotMatch(css, /display:\s*grid|::?(before|after)\b|[{;\s]content\s*:/);
    const defined = new Set(Object.keys(declarations(css, ":root")));
    for (const m of css.matchAll(/var\((--[\w-]+)/g)) assert.ok(defined.has(m[1]), m[1]);
  });

  it("takes the letter spacing off the spaced headings in Thai", () => {
    const spaced = [
      "block-head",
      "presets-head",
      "preset-flag",
      "tag",
      "filters-head",
      "save-title",
      "section-head",
      "presets-sub",
      "fl-group",
      "add-group-title",
    ];
    for (const cls of spaced) {
      assert.match(declarations(css, `.${cls}`)["letter-spacing"] ?? "", /px|em/, cls);
      assert.equal(declarations(css, `html[lang="th"] .${cls}`)["letter-spacing"], "0", cls);
    }
    assert.equal(declarations(css, ".block-head")["letter-spacing"], "2.4px");
    for (const small of [".add-item small", ".fl-name small"])
      assert.equal(declarations(css, `html[lang="th"] ${small}`)["letter-spacing"], "0");
  });

  it("stacks the guides, menus, popovers and covers in order", () => {
    const z = (sel: string) => Number(declarations(css, sel)["z-index"]);
    assert.deepEqual(
      [".guide-layer", ".tag-menu", ".denoise-pop", ".wm-pop", ".paused-cover", ".modal-cover"].map(z),
      [6, 30, 40, 40, 50, 60],
    );
    assert.equal(declarations(css, ".ui-btn.is-disabled").opacity, "0.4");
    assert.equal(declarations(css, ".ui-btn.is-disabled").cursor, "default");
    // The main sheet colours the document through `:root`, which outweighs a plain `html`.
    for (const el of [":root", "body", "#root"])
      assert.equal(declarations(desktop, el)["background"], "#262626", el);
  });
});

describe("the icon set", () => {
  it("has every icon in every tone as a 48 x 48 RGBA picture of one flat colour", () => {
    const files = new Set(readdirSync(join(src, "icons/ui")));
    assert.equal(files.size, ICON_NAMES.length * 5);
    for (const name of ICON_NAMES) {
      for (const [tone, colour] of Object.entries(ICON_TONES)) {
        const file = `${name}-${tone}.png`;
        assert.ok(files.has(file), file);
        const png = readPng(join(src, "icons/ui", file));
        assert.deepEqual([png.width, png.height, png.depth, png.colorType], [48, 48, 8, 6], file);
        const rgb = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
        let covered = 0;
        for (let i = 0; i < png.pixels.length; i += 4) {
          if (png.pixels[i + 3] === 0) continue;
          covered++;
          assert.deepEqual([...png.pixels.subarray(i, i + 3)], rgb, file);
        }
        assert.ok(covered > 40 && covered < 48 * 48 * 0.9, `${file}: a shape, not empty or full`);
      }
    }
  });

  it("has the brand images at their sizes", () => {
    const sizes: Array<[string, number, number]> = [
      ["logo-mark@2x.png", 128, 128],
      ["logo-mark.png", 64, 64],
      ["wordmark@2x.png", 241, 44],
      ["wordmark.png", 121, 22],
      ["brand-mark-256.png", 256, 256],
      ["brand-wordmark-760.png", 760, 139],
      ["watermark-lumaquill-dark.png", 1475, 244],
      ["watermark-lumaquill-light.png", 1475, 244],
      ["panel.png", 23, 23],
      ["panel@2x.png", 46, 46],
      ["panel-light.png", 23, 23],
      ["panel-light@2x.png", 46, 46],
      ["plugin.png", 48, 48],
      ["plugin@2x.png", 96, 96],
    ];
    for (const [file, w, h] of sizes) {
      const png = readPng(join(src, "icons", file));
      assert.deepEqual([png.width, png.height, png.depth, png.colorType], [w, h, 8, 6], file);
    }
  });
});
