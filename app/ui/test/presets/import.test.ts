import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import {
  convertColorEfex,
  convertCube,
  convertLightroom,
  curveFunction,
  fnvHash,
  isLightroomXmp,
  isLrTemplate,
  provideLutCodec,
  readLrTemplate,
  readPresetText,
  readXmp,
  textHash,
  type LutCodec,
} from "../../src/presets";

// A small stand-in for the LUT effect's reader: TITLE, LUT_3D_SIZE and data lines.
export const testCodec: LutCodec = {
  parseCube(text) {
    let title = "",
      size = 0;
    const data: number[] = [];
    for (const line of text.split("\n").map((l) => l.trim())) {
      if (/^TITLE/i.test(line)) title = line.slice(5).trim().replace(/^"|"$/g, "");
      else if (/^LUT_3D_SIZE/i.test(line)) size = Number(line.split(/\s+/)[1]);
      else if (/^[-+.0-9]/.test(line)) data.push(...line.split(/\s+/).map(Number));
    }
    if (!(size >= 2 && size <= 256))
      throw new Error("Not a .cube LUT (no valid LUT_3D_SIZE or LUT_1D_SIZE).");
    if (data.length < size ** 3 * 3)
      throw new Error(`The LUT is incomplete (${data.length / 3} of ${size ** 3} entries).`);
    return { table: { size, data }, title };
  },
  encodeLut: (table) =>
    `lut1;${table.size};${Array.from(table.data)
      .slice(0, 6)
      .map((v) => Math.round(v * 1000))
      .join(",")}`,
};

const cefex = (filters: unknown[], name?: string) => ({
  Info: name === undefined ? {} : { name },
  Corrections: { ColorEfexParams: filters },
});
const xmp = (attrs: string, body = "") =>
  `<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" ${attrs}>${body}</rdf:Description></rdf:RDF></x:xmpmeta>`;
const cube = (title = "") =>
  `${title ? `TITLE "${title}"\n` : ""}# comment\nLUT_3D_SIZE 2\n${"0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"}`;

beforeEach(() => provideLutCodec(testCodec));
afterEach(() => provideLutCodec(null));

describe("hashes", () => {
  it("print the 32-bit results in base 36", () => {
    assert.equal(textHash(""), "0");
    assert.equal(textHash("a"), (97).toString(36));
    assert.equal(textHash("hello world"), (1794106052).toString(36)); // as Java's String.hashCode
    assert.equal(fnvHash(""), (2166136261).toString(36));
    assert.equal(fnvHash("a"), (0xe40c292c).toString(36));
  });
});

describe("Color Efex", () => {
  const one = (key: string, value: Record<string, unknown>) =>
    convertColorEfex(cefex([{ [key]: value }], "X")).preset.effects[0];

  it("converts the worked values", () => {
    for (const [strength, expected] of [
      [0.35, 35],
      [35, 35],
      [1, 100],
    ]) {
      assert.deepEqual(one("Polarization", { strength }).params, { strength: expected });
    }
    assert.deepEqual(one("BrillianceWarmth_II", { warmth: 0.75 }).params, {
      vibrance: 0,
      warmth: 70,
      brightness: 0,
    });
    const off = one("Grain", { DisableFilter: true, baseFill: 0.4 });
    assert.deepEqual([off.effect, off.enabled, off.opacity], ["filter.grain", false, 0.4]);
    assert.deepEqual(
      one("Pro_Contrast_option1", {
        pro_contrast_fixcolor: 0.5,
        pro_contrast_fixbrightness: 0.25,
        totalStrength: 40.04,
      }).params,
      { correctCast: 25, correctContrast: 25, dynamicContrast: 40 },
    );
    assert.deepEqual(one("GraduatedNeutralDensity", { upperTon: 0, rotation: Math.PI }).params, {
      top: -60,
      bottom: 0,
      position: 50,
      transition: 40,
      rotation: 45,
    });
  });

  it("names skipped filters, fails without any usable one, and hashes the same file to the same id", () => {
    assert.throws(
      () => convertColorEfex(cefex([{ Vignette: {} }, { Polarization: { strength: 0 } }], "Odd")),
      { message: "“Odd” has no filters Lumaquill can use." },
    );
    const value = cefex([{ Polarization: { strength: 0.5 } }, { Foo_Filter: {} }, 7, {}], "  Mine ");
    const first = convertColorEfex(value);
    assert.equal(first.preset.name, "Mine");
    assert.ok(first.preset.description!.endsWith("Not available: Foo_Filter."));
    assert.deepEqual(first.skipped, ["Foo_Filter"]);
    assert.match(first.preset.id, /^cefex-[0-9a-z]+$/);
    assert.equal(convertColorEfex(JSON.parse(JSON.stringify(value))).preset.id, first.preset.id);
    assert.equal(
      readPresetText(JSON.stringify(cefex([{ Grain: {} }])), "Film Look.JSON")[0].name,
      "Film Look",
    );
  });

  it("reads only own members: prototype keys never reach the page's objects", () => {
    const text =
      '{"Info":{"name":"P"},"Corrections":{"ColorEfexParams":[{"__proto__":{"polluted":1}},{"constructor":{"prototype":{"polluted":1}}},{"Polarization":{"strength":0.5,"__proto__":{"baseFill":0}}}]}}';
    const [preset] = readPresetText(text, "p.json");
    assert.equal(preset.effects.length, 1);
    assert.equal(preset.effects[0].opacity, 1);
    assert.ok(preset.description!.includes("__proto__, constructor"));
    assert.equal(({} as Record<string, unknown>).polluted, undefined);
  });
});

describe("Lightroom", () => {
  it("refuses a preset without usable settings", () => {
    assert.throws(
      () => convertLightroom(readXmp(xmp('crs:Exposure2012="0" crs:Contrast2012="+0"')), "Flat"),
      { message: "“Flat” has no settings Lumaquill can use." },
    );
  });

  it("converts grayscale, clamps temperature and names what is skipped", () => {
    const { preset, skipped } = convertLightroom(
      readXmp(
        xmp(
          'crs:ConvertToGrayscale="True" crs:Vibrance="+20" crs:GrayMixerRed="-12" crs:GrayMixerBlue="30" crs:IncrementalTemperature="-200" crs:Temperature="5000" crs:LensProfileEnable="1"',
          '<crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Mono &amp; Co</rdf:li></rdf:Alt></crs:Name><crs:MaskGroupBasedCorrections/>',
        ),
      ),
    );
    assert.equal(preset.name, "Mono & Co");
    assert.equal(preset.category, "Black & White");
    assert.deepEqual(preset.effects[0].params, {
      wbTemperature: -150,
      lum_red: -12,
      lum_blue: 30,
      saturation: -100,
    });
    assert.deepEqual(skipped, ["Masks", "Lens corrections"]);
    assert.deepEqual(preset.tags, ["Lightroom"]);
    assert.equal(
      convertLightroom(readXmp(xmp('crs:IncrementalTemperature="150"'))).preset.effects[0].params
        .wbTemperature,
      100,
    );
    assert.deepEqual(
      convertLightroom(
        readXmp(xmp('crs:Temperature="5000" crs:WhiteBalance="Custom" crs:Exposure2012="0.5"')),
      ).skipped,
      ["White balance (Kelvin)"],
    );
  });

  it("turns tone curves into a LUT only when they leave the diagonal", () => {
    const curve = (name: string, points: string[]) =>
      `<crs:${name}><rdf:Seq>${points.map((p) => `<rdf:li>${p}</rdf:li>`).join("")}</rdf:Seq></crs:${name}>`;
    const flat = readXmp(
      xmp('crs:Exposure2012="0.3"', curve("ToneCurvePV2012", ["0, 0", "128, 128.4", "255, 255"])),
    );
    assert.equal(flat.curves.ToneCurvePV2012.length, 6);
    assert.deepEqual(
      convertLightroom(flat).preset.effects.map((e) => e.effect),
      ["core.basic"],
    );
    const bent = readXmp(
      xmp(
        "",
        curve("ToneCurvePV2012Red", ["0, 20", "255, 255"]) +
          curve("ToneCurvePV2012", ["0, 0", " 64 , 40 ", "255, 255"]),
      ),
    );
    const effects = convertLightroom(bent).preset.effects;
    assert.deepEqual(
      effects.map((e) => [e.effect, e.params.lutName, e.params.strength]),
      [["filter.lut", "Tone Curve", 100]],
    );
  });

  it("reads colour grading with the global wheel standing in for an empty midtone", () => {
    const { preset } = convertLightroom(
      readXmp(
        xmp('crs:ColorGradeGlobalHue="30" crs:ColorGradeGlobalSat="12" crs:SplitToningShadowHue="200"'),
      ),
    );
    assert.deepEqual(preset.effects[0], {
      effect: "filter.color-grading",
      params: {
        shadowHue: 200,
        shadowSat: 0,
        shadowLum: 0,
        midHue: 30,
        midSat: 12,
        midLum: 0,
        highlightHue: 0,
        highlightSat: 0,
        highlightLum: 0,
        blending: 50,
        balance: 0,
      },
    });
  });

  it('reads a Lua template: title behind the last "=", numbers, booleans and curves', () => {
    const text = `s = {\n\tid = "A1",\n\tinternalName = "x",\n\ttitle = ZSTR "$$$/Presets/Warm=Warm Look",\n\tvalue = {\n\t\tsettings = {\n\t\t\tExposure2012 = 0.25,\n\t\t\tContrast2012 = -10,\n\t\t\tConvertToGrayscale = false,\n\t\t\tToneCurvePV2012 = {\n\t\t\t\t0,\n\t\t\t\t10,\n\t\t\t\t255,\n\t\t\t\t255,\n\t\t\t},\n\t\t},\n\t},\n}\n`;
    assert.equal(isLrTemplate(text), true);
    const settings = readLrTemplate(text);
    assert.equal(settings.name, "Warm Look");
    assert.equal(settings.values.Exposure2012, "0.25");
    assert.equal(settings.values.ConvertToGrayscale, "False");
    assert.deepEqual(settings.curves.ToneCurvePV2012, [0, 10, 255, 255]);
    const [preset] = readPresetText(text, "warm.lrtemplate");
    assert.deepEqual(
      preset.effects.map((e) => e.effect),
      ["core.basic", "filter.lut"],
    );
    assert.deepEqual(preset.collections, ["My Presets", "Imported"]);
    assert.match(preset.id, /^lr-[0-9a-z]+$/);
  });

  it("recognises XMP by its declarations", () => {
    assert.equal(isLightroomXmp('xmlns:crs ="x"'), true);
    assert.equal(isLightroomXmp("<crs:Name>"), true);
    assert.equal(isLightroomXmp("crs: = 1 <crs:5"), false);
  });
});

describe("LUT files", () => {
  it("names the preset after its title, else the file", () => {
    assert.equal(convertCube(cube("Teal"), "x.cube").name, "Teal");
    const named = convertCube(cube(), "Film Stock.CUBE");
    assert.equal(named.name, "Film Stock");
    assert.deepEqual(named.effects[0].params.lutName, "Film Stock");
    assert.equal(named.category, "Color");
    assert.equal(convertCube(cube(), "").name, "LUT");
    assert.match(named.id, /^lut-/);
  });

  it("decides by file name first and content second", () => {
    assert.equal(readPresetText(cube(), "looks.txt")[0].effects[0].effect, "filter.lut");
    assert.throws(() => readPresetText(cube(), "odd.xmp"), {
      message: "“odd” has no settings Lumaquill can use.",
    });
    assert.throws(() => readPresetText("{}", "odd.xmp"), {
      message: "“odd” has no settings Lumaquill can use.",
    });
    provideLutCodec(null);
    assert.throws(() => readPresetText(cube(), "a.cube"), {
      message: "LUT import is not available in this version.",
    });
  });
});

describe("curveFunction", () => {
  it("passes through its points, stays monotone and flat outside", () => {
    const f = curveFunction([0, 0, 64, 40, 128, 128, 255, 255, 200, 10]);
    assert.equal(f(0), 0);
    assert.ok(Math.abs(f(64 / 255) - 40 / 255) < 1e-12);
    let last = -1;
    for (let i = 0; i <= 100; i++) {
      const y = f(i / 100);
      assert.ok(y >= last - 1e-12 && y >= 0 && y <= 1);
      last = y;
    }
    assert.equal(curveFunction([10, 20])(0.5), 0.5);
    assert.equal(curveFunction([50, 30, 200, 220])(0), 30 / 255);
  });
});
