// Hostile and broken preset files: each one either reads or fails with a message, and never
// changes the page's objects.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { CUBE_BAD_DOMAIN, CUBE_NO_SIZE, encodeLut, parseCube } from "../../src/engine/adjust/lut";
import { parsePreset, provideLutCodec, readPresetText } from "../../src/presets";
import { TOO_DEEP } from "../../src/presets/read-text";

const N = 50_000; // pieces per hostile text (up to 0.8 MB): a quadratic scan would make this crawl
const NAMES = ["x.json", "x.xmp", "x.lrtemplate", "x.cube", ""];

const hostile: Record<string, string> = {
  "unclosed attribute values": 'crs:Exposure2012="'.repeat(N),
  "unclosed element tags": "<crs:Name".repeat(N) + ">",
  "open elements without content ends": "<crs:Exposure2012>1".repeat(N),
  "curve items without ends": "<crs:ToneCurvePV2012><rdf:li>1, 2".repeat(N),
  "long attribute name": "crs:" + "a".repeat(8 * N),
  braces: "{".repeat(8 * N),
  "assignments without values": "settings = {" + "a = ".repeat(N),
  "lists without ends": "settings = {" + "ToneCurvePV2012 = { 1, 2,".repeat(N),
  "numbers without commas": "settings = {" + "a = 1 ".repeat(N),
  "titles without ends": 'title = "'.repeat(N),
  "words s and settings": "s s settings s = ".repeat(N),
  "deep arrays": "[".repeat(8 * N) + "]".repeat(8 * N),
  "deep objects": '{"a":'.repeat(N) + "1" + "}".repeat(N),
  "cube keywords without data": "LUT_3D_SIZE 256\n" + "0 0\n".repeat(N / 10),
  "cube with huge size": "LUT_3D_SIZE 100000000\n1 1 1\n",
  "prototype keys": JSON.stringify({
    presets: [
      JSON.parse(
        '{"__proto__":{"polluted":1},"schemaVersion":1,"id":"a","name":"a","effects":[{"effect":"x","params":{"__proto__":{"polluted":1},"constructor":{"prototype":{"polluted":1}}}}]}',
      ),
    ],
  }),
  "prototype settings": '<x xmlns:crs="n" crs:__proto__="1" crs:constructor="2" crs:Exposure2012="1"/>',
  "nul and odd bytes": '\u0000\uffff\ud800crs:\u0000="\u0000',
};

const valid: Record<string, string> = {
  "x.xmp":
    '<x:xmpmeta><rdf:Description xmlns:crs="n" crs:Exposure2012="+0.50" crs:ConvertToGrayscale="True" crs:GrayMixerRed="10"><crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>128, 150</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012><crs:Name><rdf:Alt><rdf:li xml:lang="x-default">N</rdf:li></rdf:Alt></crs:Name></rdf:Description></x:xmpmeta>',
  "x.lrtemplate":
    's = {\n title = ZSTR "$$$/A=B",\n value = {\n  settings = {\n   Exposure2012 = 0.5,\n   Vibrance = 20,\n   ToneCurvePV2012 = { 0, 0, 128, 150, 255, 255, },\n  },\n },\n}\n',
  "x.json":
    '{"Info":{"name":"E"},"Corrections":{"ColorEfexParams":[{"Polarization":{"strength":0.5}},{"Grain":{}}]}}',
  "x.cube": 'TITLE "T"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n',
};

// What reading a text as a file gives: the names of the presets read, or the message it fails
// with; `JSON_ERROR` is any complaint of the JSON reader (its wording is the engine's).
type Outcome = string[] | string;
const JSON_ERROR = "(a JSON syntax error)";
const NO_SETTINGS = (name: string) => `“${name}” has no settings Lumaquill can use.`;
const KNOWN_FAILURES = [
  TOO_DEEP,
  CUBE_NO_SIZE,
  CUBE_BAD_DOMAIN,
  /^The LUT is incomplete \(\d+ of \d+ entries\)\.$/,
  /^“.*” has no settings Lumaquill can use\.$/,
];

function outcome(text: string, name: string): Outcome {
  let presets;
  try {
    presets = readPresetText(text, name);
  } catch (error) {
    if (error instanceof SyntaxError) return JSON_ERROR;
    assert.ok(error instanceof Error, `${name}: threw ${String(error)}`);
    return error.message;
  }
  assert.ok(Array.isArray(presets), `${name}: read as ${JSON.stringify(presets)}`);
  // Every preset read is one the page's own reader accepts.
  for (const preset of presets)
    assert.doesNotThrow(() => parsePreset(preset), `${name}: ${JSON.stringify(preset)}`);
  return presets.map((p) => p.name);
}

// Reads the text as a file called `name`: it gives a list of well-formed presets or fails with
// one of the readers' own messages (a bug's TypeError or RangeError is neither).
function attempt(text: string, name: string): void {
  const got = outcome(text, name);
  if (Array.isArray(got) || got === JSON_ERROR) return;
  assert.ok(
    KNOWN_FAILURES.some((known) => (typeof known === "string" ? got === known : known.test(got))),
    `${name}: ${got}`,
  );
}

before(() => provideLutCodec({ parseCube, encodeLut }));
after(() => provideLutCodec(null));

describe("hostile preset files", () => {
  it("give each its own outcome under each name, and pollute no prototype", () => {
    // The outcome under each of NAMES: an extension that decides the reader, or none (the text does).
    const NOT_XMP = NO_SETTINGS("x"),
      J = JSON_ERROR,
      DEEP = TOO_DEEP,
      CUBE = CUBE_NO_SIZE,
      LR = NO_SETTINGS("Lightroom preset");
    const incomplete = "The LUT is incomplete (0 of 16777216 entries).";
    const expected: Record<string, Outcome[]> = {
      //                                    x.json      x.xmp    x.lrtemplate  x.cube      ""
      "unclosed attribute values": [J, NOT_XMP, NOT_XMP, CUBE, J],
      "unclosed element tags": [NOT_XMP, NOT_XMP, NOT_XMP, CUBE, LR],
      "open elements without content ends": [NOT_XMP, NOT_XMP, NOT_XMP, CUBE, LR],
      "curve items without ends": [NOT_XMP, NOT_XMP, NOT_XMP, CUBE, LR],
      "long attribute name": [J, NOT_XMP, NOT_XMP, CUBE, J],
      braces: [DEEP, NOT_XMP, NOT_XMP, CUBE, DEEP],
      "assignments without values": [J, NOT_XMP, NOT_XMP, CUBE, J],
      "lists without ends": [DEEP, NOT_XMP, NOT_XMP, CUBE, DEEP],
      "numbers without commas": [J, NOT_XMP, NOT_XMP, CUBE, J],
      "titles without ends": [CUBE, NOT_XMP, NOT_XMP, CUBE, CUBE],
      "words s and settings": [J, NOT_XMP, NOT_XMP, CUBE, J],
      "deep arrays": [DEEP, NOT_XMP, NOT_XMP, CUBE, DEEP],
      "deep objects": [DEEP, NOT_XMP, NOT_XMP, CUBE, DEEP],
      "cube keywords without data": [incomplete, NOT_XMP, NOT_XMP, incomplete, incomplete],
      "cube with huge size": [CUBE, NOT_XMP, NOT_XMP, CUBE, CUBE],
      "prototype keys": [["a"], NOT_XMP, NOT_XMP, CUBE, ["a"]],
      "prototype settings": [["x"], ["x"], NOT_XMP, CUBE, ["Lightroom preset"]],
      "nul and odd bytes": [J, NOT_XMP, NOT_XMP, CUBE, J],
    };
    assert.deepEqual(Object.keys(expected), Object.keys(hostile));
    for (const [what, text] of Object.entries(hostile)) {
      assert.deepEqual(
        NAMES.map((name) => outcome(text, name)),
        expected[what],
        what,
      );
    }
    const probe = {} as Record<string, unknown>;
    assert.equal(probe.polluted, undefined);
    assert.equal(Object.prototype.hasOwnProperty.call(Object.prototype, "polluted"), false);
  });

  it("valid files read, and every truncation of them reads or fails with a message", () => {
    for (const [name, text] of Object.entries(valid)) {
      assert.equal(readPresetText(text, name).length, 1, name);
      for (let cut = 0; cut < text.length; cut += 3) attempt(text.slice(0, cut), name);
    }
  });

  it("random bytes read or fail with a message", () => {
    let seed = 12345;
    const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296;
    const alphabet = ' \n\t"=,{}<>/:crs[]0123456789.-_abcdefTITLE#';
    for (let i = 0; i < 300; i++) {
      let text = "";
      const length = Math.floor(random() * 400);
      for (let k = 0; k < length; k++) text += alphabet[Math.floor(random() * alphabet.length)];
      for (const name of NAMES) attempt(text, name);
    }
  });
});
