import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import { memoryStorage } from "../fake-shell";
import {
  loadWatermark,
  markSizes,
  normalizeWatermark,
  ownImageWidth,
  posColumn,
  renderWatermark,
  saveWatermark,
  WATERMARK_DEFAULTS,
  WATERMARK_KEY,
  watermarkMargin,
  type WatermarkSettings,
} from "../../src/dialogs";

const settings = (over: Partial<WatermarkSettings>): WatermarkSettings => ({
  ...WATERMARK_DEFAULTS,
  ...over,
});
const painted: string[] = [];
const paint = async (_s: WatermarkSettings, w: number, h: number, lettering: string) => {
  painted.push(`${lettering} ${w}x${h}`);
  return lettering === "light" ? [1, 2] : [3];
};

describe("watermark settings", () => {
  let store: Record<string, string>;
  beforeEach(() => {
    store = memoryStorage();
    painted.length = 0;
  });

  it("normalise stored values, older forms and broken text", () => {
    store[WATERMARK_KEY] = JSON.stringify({ enabled: true, corner: "bl" });
    assert.deepEqual(loadWatermark(), settings({ mode: "lumaquill", artPos: "bl", logoPos: "bl" }));
    store[WATERMARK_KEY] = "{not json";
    assert.deepEqual(loadWatermark(), settings({}));
    assert.deepEqual(
      normalizeWatermark({
        mode: "both",
        credit: "x".repeat(70),
        artPos: "zz",
        logoPos: "tc",
        edge: 3.3,
        size: 70,
        opacity: 4,
        imagePath: 5,
      }),
      settings({
        mode: "both",
        credit: "x".repeat(60),
        artPos: "br",
        logoPos: "tc",
        edge: 3.5,
        size: 60,
        opacity: 10,
      }),
    );
    assert.equal(normalizeWatermark({ edge: Number.NaN, size: "9" }).edge, 3);
    saveWatermark(settings({ mode: "image" }));
    assert.equal(loadWatermark().mode, "image");
    assert.deepEqual(["tl", "mc", "br"].map(posColumn), ["left", "center", "right"]);
  });

  it("builds the record for the listed photo sizes", async () => {
    assert.equal(watermarkMargin(12000, 8000, 3), 240);
    assert.equal(ownImageWidth({ size: 25 }, 12000, 8000), 2000);
    assert.equal(ownImageWidth({ size: 25 }, 50, 40), 16);
    const logo = await renderWatermark(
      settings({ mode: "image", imagePath: "C:\\l.png", opacity: 40, size: 25 }),
      12000,
      8000,
      paint,
    );
    assert.deepEqual(logo, {
      light: [],
      dark: [],
      artPos: "br",
      logoPos: "br",
      margin: 240,
      image: "C:\\l.png",
      imageWidth: 2000,
      opacity: 0.4,
    });
    assert.deepEqual(painted, []);
    const both = await renderWatermark(
      settings({ mode: "both", imagePath: "/l.png", edge: 0 }),
      50,
      40,
      paint,
    );
    assert.deepEqual([both!.light, both!.dark, both!.margin, both!.imageWidth], [[1, 2], [3], 0, 16]);
    assert.deepEqual(painted.sort(), ["dark 50x40", "light 50x40"]);
  });

  it("gives no record when nothing is drawn", async () => {
    assert.equal(
      await renderWatermark(settings({ mode: "off", imagePath: "/l.png" }), 100, 100, paint),
      null,
    );
    assert.equal(await renderWatermark(settings({ mode: "image" }), 100, 100, paint), null);
    assert.equal(await renderWatermark("garbage", 100, 100, paint), null);
  });

  it("sizes the mark from the short side, at least 14 pixels", () => {
    assert.deepEqual(markSizes(12000, 8000), {
      L: 176,
      wordHeight: 176,
      wordWidth: 962,
      symbol: 238,
      small: 109,
      credit: 167,
      gap: 62,
      inset: 44,
    });
    assert.equal(markSizes(100, 50).L, 14);
  });
});
