import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount } from "../react";
import { useKeyedHandler } from "../../src/controls";

describe("keyed handlers", () => {
  it("give each key one callback for the component's life, calling the handler of the last drawing", async () => {
    const seen: unknown[] = [];
    const given: Array<(v: number) => void> = [];
    function Rows({ tag }: { tag: string }) {
      const changeOf = useKeyedHandler((key: string, v: number) => { seen.push([tag, key, v]); });
      given.push(changeOf("a"), changeOf("b"));
      return null;
    }
    const { root, unmount } = await mount(<Rows tag="first" />);
    await act(async () => { ReactDOM.render(<Rows tag="second" />, root); });
    assert.equal(given.length, 4);
    assert.equal(given[0], given[2], "a keeps its callback");
    assert.equal(given[1], given[3], "b keeps its callback");
    assert.notEqual(given[0], given[1]);
    given[0](5);
    given[1](6);
    assert.deepEqual(seen, [["second", "a", 5], ["second", "b", 6]]);
    unmount();
  });
});
