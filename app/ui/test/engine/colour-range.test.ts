import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { maskAt, readMask, srgbToLinear } from "../../src/engine";

// The colour test of a colour-point mask, read at the point itself, where the point reaches fully:
// the weight falls from 1 to 0 while the colour distance goes from half the tolerance to the
// tolerance, T = 0.05 + 0.55 · range. The pixel is the point's colour moved along one direction of
// the encoded (sRGB) cube; the distance per unit of each direction is worked out by hand from the
// luma weights 0.299, 0.587 and 0.114 and the luma difference's factor 0.6.
const DIRECTIONS = [
  // The luma alone moves.
  { name: "grey", move: [1, 1, 1], perUnit: 0.6 },
  // Red and blue minus luma both move by -0.587, the luma by 0.587.
  { name: "green", move: [0, 1, 0], perUnit: 0.587 * Math.sqrt(2.36) },
  { name: "red", move: [1, 0, 0], perUnit: Math.hypot(1 - 0.299, 0.299, 0.6 * 0.299) },
  { name: "blue", move: [0, 0, 1], perUnit: Math.hypot(0.114, 1 - 0.114, 0.6 * 0.114) },
] as const;

// Distances as fractions of the tolerance, and the weight each gives: the smoothstep's edges and
// its values at the quarter points (0.15625, 0.5, 0.84375).
const ALONG = [
  [0.5, 1],
  [0.625, 0.84375],
  [0.75, 0.5],
  [0.875, 0.15625],
  [1, 0],
] as const;

const POINT = [0.4, 0.5, 0.3]; // encoded

describe("the colour-range test of colour points", () => {
  it("weighs the colour distance against the tolerance along each direction", () => {
    for (const range of [0, 40]) {
      const tolerance = 0.05 + 0.55 * (range / 100);
      const mask = readMask({ maskUsePoints: 1, maskRange: range, maskP0On: 1 })!;
      const pointColour = POINT.map(srgbToLinear);
      for (const { name, move, perUnit } of DIRECTIONS) {
        for (const [fraction, weight] of ALONG) {
          const d = (fraction * tolerance) / perUnit;
          const pixel = POINT.map((v, c) => srgbToLinear(v + d * move[c]));
          const got = maskAt(5, 5, 11, 11, mask, pixel, pointColour);
          assert.ok(
            Math.abs(got - weight) < 1e-9,
            `${name}, range ${range}, distance ${fraction} T: ${got}, not ${weight}`,
          );
        }
      }
    }
  });
});
