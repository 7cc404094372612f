import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  applyLut,
  buildLut,
  CUBE_BAD_DOMAIN,
  CUBE_NO_SIZE,
  decodeLut,
  effectRegistry,
  encodeLut,
  ImageBuffer,
  linearToSrgb,
  LUT_EFFECT_ID,
  LUT_MAX_SIZE,
  lutEffect,
  parseCube,
  type LutTable,
} from "../../../src/engine";

// A ".cube" text of size n whose entry at (r, g, b) is f(r, g, b) (each in 0..1).
function cube(
  n: number,
  f: (r: number, g: number, b: number) => number[],
  head: string[] = [`LUT_3D_SIZE ${n}`],
): string {
  const lines = [...head];
  for (let b = 0; b < n; ++b)
    for (let g = 0; g < n; ++g)
      for (let r = 0; r < n; ++r) {
        lines.push(
          f(r / (n - 1), g / (n - 1), b / (n - 1))
            .map((v) => v.toFixed(6))
            .join(" "),
        );
      }
  return lines.join("\n");
}

const identity = (r: number, g: number, b: number) => [r, g, b];

function at(t: LutTable, r: number, g: number, b: number): number[] {
  const k = 3 * (r + t.size * (g + t.size * b));
  return [t.data[k], t.data[k + 1], t.data[k + 2]];
}

function colours(): ImageBuffer {
  const img = ImageBuffer.empty(17, 13);
  for (let i = 0; i < 17 * 13; ++i) {
    img.data.set(
      [((i * 37) % 101) / 100, ((i * 53) % 97) / 96, ((i * 11) % 89) / 88, (i % 5) * 0.6 - 0.5],
      4 * i,
    );
  }
  return img;
}

describe("the .cube reader", () => {
  it("reads titles, comments, CRLF lines and keeps small unit-domain tables", () => {
    const text = cube(3, (r, g, b) => [b, g, r], [
      "# comment",
      "",
      'TITLE "My look"',
      "LUT_3D_SIZE 3",
    ]).replace(/\n/g, "\r\n");
    const { table, title } = parseCube(text + "\r\n0.1 0.2 0.3\r\n"); // an extra triple is ignored
    assert.equal(title, "My look");
    assert.equal(table.size, 3);
    assert.equal(table.data.length, 81);
    assert.deepEqual(at(table, 2, 0, 0), [0, 0, 1]);
    assert.equal(parseCube(cube(17, identity)).table.size, 17);
  });

  it("resamples big tables, wide domains and 1D tables to at most 33 points", () => {
    const big = parseCube(cube(64, (r, g, b) => [r * r, g, 1 - b])).table;
    assert.equal(big.size, LUT_MAX_SIZE);
    const [r, g, b] = at(big, 16, 8, 32);
    assert.ok(Math.abs(r - 0.25) < 2e-3 && Math.abs(g - 0.25) < 1e-6 && Math.abs(b - 0) < 1e-6);

    const oneD = ["LUT_1D_SIZE 4", "0 0 0", "0.5 0.1 0.2", "0.8 0.5 0.6", "1 1 1"].join("\n");
    const t = parseCube(oneD).table;
    assert.equal(t.size, 33);
    // Red at grid point 16 of 33 (x = 0.5): position 1.5 on the 1D axis, halfway between 0.5 and 0.8.
    assert.ok(Math.abs(at(t, 16, 0, 0)[0] - 0.65) < 1e-9);
    assert.equal(at(t, 16, 0, 0)[1], 0);

    const domain = parseCube(
      cube(5, identity, ["LUT_3D_SIZE 5", "DOMAIN_MIN -1 0 0", "DOMAIN_MAX 1 1 2"]),
    ).table;
    assert.equal(domain.size, 5);
    assert.deepEqual(
      at(domain, 4, 4, 4).map((v) => Math.round(v * 1e9) / 1e9),
      [1, 1, 0.5],
    );
    assert.ok(Math.abs(at(domain, 0, 0, 0)[0] - 0.5) < 1e-9);
    const range = parseCube(["LUT_1D_SIZE 2", "LUT_1D_INPUT_RANGE 0 2", "0 0 0", "1 1 1"].join("\n")).table;
    assert.ok(Math.abs(at(range, 32, 32, 32)[0] - 0.5) < 1e-9);
  });

  it("gives the three errors and nothing else", () => {
    const cases: Array<[string, string]> = [
      ["", CUBE_NO_SIZE],
      ["LUT_3D_SIZE 1\n0 0 0", CUBE_NO_SIZE],
      ["LUT_3D_SIZE 257", CUBE_NO_SIZE],
      ["LUT_3D_SIZE 2.5", CUBE_NO_SIZE],
      ["LUT_3D_SIZE", CUBE_NO_SIZE],
      ["0 0 0\n1 1 1", CUBE_NO_SIZE],
      ["LUT_3D_SIZE 2\n0 0 0\n1 1 1\n0 0 NaN", "The LUT is incomplete (2 of 8 entries)."],
      ["LUT_1D_SIZE 3\n0 0 0", "The LUT is incomplete (1 of 3 entries)."],
      [cube(2, identity, ["LUT_3D_SIZE 2", "DOMAIN_MIN 0 0 1", "DOMAIN_MAX 1 1 1"]), CUBE_BAD_DOMAIN],
    ];
    for (const [text, message] of cases)
      assert.throws(() => parseCube(text), { message }, JSON.stringify(text.slice(0, 40)));
  });

  it("survives any text: only its own errors, bounded tables", () => {
    let seed = 7;
    const rnd = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296;
    const pieces = [
      "LUT_3D_SIZE",
      "LUT_1D_SIZE",
      "DOMAIN_MIN",
      "DOMAIN_MAX",
      "LUT_3D_INPUT_RANGE",
      "TITLE",
      "#",
      "\n",
      "\r\n",
      " ",
      "0",
      "1",
      "2",
      "33",
      "-1",
      "+",
      ".",
      "e",
      "NaN",
      "Infinity",
      "1e308",
      "9".repeat(30),
      '"',
      "0.5",
    ];
    const base = cube(2, identity);
    const allowed = (m: string) =>
      m === CUBE_NO_SIZE ||
      m === CUBE_BAD_DOMAIN ||
      /^The LUT is incomplete \(\d+ of \d+ entries\)\.$/.test(m);
    for (let k = 0; k < 3000; ++k) {
      let text: string;
      if (k % 2) {
        text = Array.from({ length: 1 + ((rnd() * 40) | 0) }, () => pieces[(rnd() * pieces.length) | 0]).join(
          rnd() < 0.5 ? " " : "\n",
        );
      } else {
        const chars = base.split("");
        for (let m = 0; m < 1 + ((rnd() * 6) | 0); ++m)
          chars[(rnd() * chars.length) | 0] = String.fromCharCode((rnd() * 128) | 0);
        text = chars.join("");
      }
      try {
        const { table } = parseCube(text);
        assert.ok(table.size >= 2 && table.size <= 33);
        assert.equal(table.data.length, table.size ** 3 * 3);
      } catch (e) {
        assert.ok(allowed((e as Error).message), (e as Error).message);
      }
    }
  });
});

describe("the LUT text form", () => {
  it("round-trips through the decoder within 16-bit steps", () => {
    const t = parseCube(cube(5, (r, g, b) => [r * 0.9, g * g, 1 - b])).table;
    const text = encodeLut(t);
    assert.match(text, /^lut1;5;[A-Za-z0-9+/]+=*$/);
    const back = decodeLut(text)!;
    assert.equal(back.size, 5);
    for (let i = 0; i < t.data.length; ++i) {
      assert.equal(back.data[i], Math.fround(Math.round(t.data[i] * 65535) / 65535));
    }
    // Values outside 0..1 are clamped before they are written.
    const wild = decodeLut(encodeLut({ size: 2, data: [2, -1, NaN, ...new Array(21).fill(0.5)] }))!;
    assert.deepEqual(Array.from(wild.data).slice(0, 3), [1, 0, 0]);
  });

  it("decodes by the text form's rules", () => {
    const good = encodeLut(
      buildLut(
        {
          kind: "3d",
          size: 2,
          values: [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1],
          min: [0, 0, 0],
          max: [1, 1, 1],
        },
        2,
      ),
    );
    const payload = good.split(";")[2];
    assert.ok(decodeLut(good));
    assert.ok(decodeLut(`lut1;+2;${payload}`));
    assert.ok(decodeLut(`lut1;2;${payload.slice(0, 10)}\n ${payload.slice(10)}`));
    assert.ok(decodeLut(`${good}QUJD`));
    for (const bad of [
      "",
      "lut2;2;" + payload,
      "lut1;1;" + payload,
      "lut1;65;" + payload,
      "lut1;-3;" + payload,
      "lut1;2x;" + payload,
      "lut1;2;",
      "lut1;2",
      "lut1;2;" + payload.slice(0, 60),
    ]) {
      assert.equal(decodeLut(bad), null, bad.slice(0, 20));
    }
    assert.equal(decodeLut(42), null);
    assert.equal(decodeLut(good), decodeLut(good)); // answered from the cache
  });
});

describe("the LUT effect", () => {
  it("applies the identity within 16-bit quantisation and mixes by the strength", () => {
    const img = colours();
    for (const n of [2, 17, 33]) {
      const t = decodeLut(encodeLut(parseCube(cube(n, identity)).table))!;
      const out = applyLut(img, t, 100);
      for (let i = 0; i < img.data.length; ++i) {
        if (i % 4 === 3) assert.equal(out.data[i], img.data[i]);
        else
          assert.ok(
            Math.abs(linearToSrgb(out.data[i]) - linearToSrgb(img.data[i])) < 1 / 65535 + 1e-7,
            `${n} ${i}`,
          );
      }
    }
    const halve = decodeLut(encodeLut(parseCube(cube(9, (r, g, b) => [r / 2, g, b])).table))!;
    const half = applyLut(img, halve, 50);
    for (let i = 0; i < img.data.length; i += 4) {
      assert.ok(Math.abs(linearToSrgb(half.data[i]) - 0.75 * linearToSrgb(img.data[i])) < 2e-5);
    }
    assert.throws(() => applyLut(img, halve, 100, { cancelled: true }), { message: "Processing cancelled" });
  });

  it("has its record and validator, and passes pictures through without a table", () => {
    assert.equal(lutEffect.id, LUT_EFFECT_ID);
    assert.equal(effectRegistry.list().at(-1), lutEffect);
    assert.deepEqual(Object.keys(lutEffect.parameters), ["strength"]);
    assert.deepEqual(lutEffect.defaults, { strength: 100, lut: "", lutName: "" });
    assert.deepEqual(lutEffect.validate({ strength: 40.6, lut: 3, lutName: "x".repeat(200) }), {
      strength: 41,
      lut: "",
      lutName: "x".repeat(120),
    });
    assert.deepEqual(lutEffect.validate({ strength: NaN }).strength, 100);
    assert.deepEqual(lutEffect.validate({ strength: 400 }).strength, 100);
    const img = colours();
    assert.equal(lutEffect.process(img, lutEffect.validate({ lut: "lut1;2;AAAA" }), {}), img);
    assert.equal(
      lutEffect.process(
        img,
        lutEffect.validate({ lut: encodeLut(parseCube(cube(2, identity)).table), strength: 0 }),
        {},
      ),
      img,
    );
  });
});
