import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount } from "../react";
import { useKeyedHandler, useKeyedMemo } from "../../src/controls";

describe("keyed handlers", () => {
  it("give each key one callback for the component's life, calling the handler of the last drawing", async () => {
    const seen: unknown[] = [];
    const given: Array<(v: number) => void> = [];
    function Rows({ tag }: { tag: string }) {
      const changeOf = useKeyedHandler((key: string, v: number) => {
        seen.push([tag, key, v]);
      });
      given.push(changeOf("a"), changeOf("b"));
      return null;
    }
    const { root, unmount } = await mount(<Rows tag="first" />);
    await act(async () => {
      ReactDOM.render(<Rows tag="second" />, root);
    });
    assert.equal(given.length, 4);
    assert.equal(given[0], given[2], "a keeps its callback");
    assert.equal(given[1], given[3], "b keeps its callback");
    assert.notEqual(given[0], given[1]);
    given[0](5);
    given[1](6);
    assert.deepEqual(seen, [
      ["second", "a", 5],
      ["second", "b", 6],
    ]);
    unmount();
  });
});

describe("keyed values", () => {
  it("keep each key's value while its inputs are the same ones, and make a new one when any changes", async () => {
    const made: string[] = [];
    const got: Array<Record<string, { n: number }>> = [];
    const shared = { n: 1 };
    function Rows({ a, b }: { a: unknown[]; b: unknown[] | null }) {
      const keep = useKeyedMemo<{ n: number }>();
      got.push({
        a: keep("a", a, () => {
          made.push("a");
          return { n: made.length };
        }),
        ...(b
          ? {
              b: keep("b", b, () => {
                made.push("b");
                return { n: made.length };
              }),
            }
          : {}),
      });
      return null;
    }
    const draws: Array<[unknown[], unknown[]]> = [
      [[shared, 1], [shared]],
      [[shared, 1], [shared]], // the same inputs: both kept
      [[{ n: 1 }, 1], [shared]], // an equal but other object: a is made again
      [
        [{ n: 1 }, 2],
        [shared, 0],
      ],
    ];
    const { root, unmount } = await mount(<Rows a={draws[0][0]} b={draws[0][1]} />);
    for (const [a, b] of draws.slice(1))
      await act(async () => {
        ReactDOM.render(<Rows a={a} b={b} />, root);
      });
    assert.deepEqual(made, ["a", "b", "a", "a", "b"]);
    assert.equal(got[1].a, got[0].a);
    assert.equal(got[1].b, got[0].b);
    assert.notEqual(got[2].a, got[1].a);
    assert.equal(got[2].b, got[1].b);
    assert.notEqual(got[3].b, got[2].b, "a longer list of inputs is a change");
    // A key left out of one drawing is still kept; left out of two, it is let go.
    const again = async (b: unknown[] | null) =>
      act(async () => {
        ReactDOM.render(<Rows a={draws[3][0]} b={b} />, root);
      });
    await again(null);
    await again(draws[3][1]);
    assert.equal(got[5].b, got[3].b);
    await again(null);
    await again(null);
    await again(draws[3][1]);
    assert.notEqual(got[8].b, got[3].b);
    assert.deepEqual(made, ["a", "b", "a", "a", "b", "b"]);
    unmount();
  });
});
