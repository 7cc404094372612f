import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import { mount } from "../react";
import { useScreenKeys } from "../../src/editor/screen/screen-keys";
import type { ScreenKeyActions } from "../../src/editor/screen/screen-keys";

// The editing screen's keys over actions that only note their names.
function Keys({ actions }: { actions: ScreenKeyActions }) {
  useScreenKeys(actions);
  return <div className="screen" />;
}

function noted(calls: string[]): ScreenKeyActions {
  const note = (name: string) => () => {
    calls.push(name);
  };
  return {
    toggleFocus: note("toggleFocus"),
    escape: note("escape"),
    toggleBypass: note("toggleBypass"),
    toggleGuides: note("toggleGuides"),
    nextCompare: note("nextCompare"),
    fit: note("fit"),
    zoomTo: note("zoomTo"),
    zoomStep: note("zoomStep"),
    sideBySide: false,
    undo: note("undo"),
    redo: note("redo"),
  };
}

// Where the key is pressed: the page itself, or a field of it.
const TARGETS: Record<string, () => HTMLElement> = {
  page: () => document.body,
  "text field": () => Object.assign(document.createElement("input"), { type: "text" }),
  "search field": () => Object.assign(document.createElement("input"), { type: "search" }),
  "text area": () => document.createElement("textarea"),
  list: () => document.createElement("select"),
  slider: () => Object.assign(document.createElement("input"), { type: "range" }),
  "check box": () => Object.assign(document.createElement("input"), { type: "checkbox" }),
};

type Key = { key: string; ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean; altKey?: boolean };
const CTRL_Z: Key = { key: "z", ctrlKey: true };
const CTRL_SHIFT_Z: Key = { key: "Z", ctrlKey: true, shiftKey: true };
const CTRL_Y: Key = { key: "y", ctrlKey: true };

describe("editing screen keys", () => {
  it("undo and redo on the page and its controls, once per press, and leave text fields their own keys", async (t) => {
    const calls: string[] = [];
    const { unmount } = await mount(<Keys actions={noted(calls)} />);
    t.after(unmount);
    // [where, key, the actions it runs]: a key that runs one is taken from the browser too.
    const cases: Array<[string, Key, string[]]> = [
      ["page", CTRL_Z, ["undo"]],
      ["page", { key: "z", metaKey: true }, ["undo"]],
      ["page", { key: "Z", ctrlKey: true }, ["undo"]],
      ["page", CTRL_SHIFT_Z, ["redo"]],
      ["page", CTRL_Y, ["redo"]],
      ["page", { key: "y", metaKey: true }, ["redo"]],
      ["page", { key: "z", ctrlKey: true, altKey: true }, []],
      ["page", { key: "z" }, []],
      ["page", { key: "x", ctrlKey: true }, []],
      ["slider", CTRL_Z, ["undo"]],
      ["check box", CTRL_SHIFT_Z, ["redo"]],
      ["text field", CTRL_Z, []],
      ["text field", CTRL_SHIFT_Z, []],
      ["text field", CTRL_Y, []],
      ["search field", CTRL_Z, []],
      ["text area", CTRL_Z, []],
      ["text area", CTRL_Y, []],
      ["list", CTRL_Z, []],
      // The view's keys follow the same rule: typed letters stay in the field.
      ["page", { key: "f" }, ["toggleFocus"]],
      ["page", { key: "f", ctrlKey: true }, []],
      ["text field", { key: "f" }, []],
      ["slider", { key: "b" }, ["toggleBypass"]],
    ];
    for (const [where, key, actions] of cases) {
      const target = TARGETS[where]();
      if (target !== document.body) document.body.appendChild(target);
      calls.length = 0;
      const event = new window.KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      if (target !== document.body) target.remove();
      const what = `${JSON.stringify(key)} on the ${where}`;
      assert.deepEqual(calls, actions, what);
      assert.equal(event.defaultPrevented, actions.length > 0, `${what}: taken from the browser`);
    }
    unmount();
    calls.length = 0;
    document.body.dispatchEvent(new window.KeyboardEvent("keydown", { ...CTRL_Z, bubbles: true }));
    assert.deepEqual(calls, [], "no key acts once the screen is gone");
  });
});
