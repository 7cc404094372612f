import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount, Simulate } from "../react";
import { cleanTag, MAX_TAGS, TagInput } from "../../src/controls";
import { addTag, tagSuggestions, typeIntoField } from "../../src/controls/tag-rules";

describe("tag rules", () => {
  it("cleans tags", () => {
    const cases: Array<[string, string]> = [
      ["  ##Portrait  ", "Portrait"],
      ["street   night\tshots", "street night shots"],
      ["#", ""],
      ["a".repeat(30), "a".repeat(24)],
      ["x".repeat(23) + " y", "x".repeat(23)],
    ];
    for (const [text, tag] of cases) assert.equal(cleanTag(text), tag, text);
  });

  it("adds with the known spelling, once, and never a ninth", () => {
    assert.deepEqual(addTag([], "#Portrait", ["portrait", "Studio"]), ["portrait"]);
    assert.deepEqual(addTag(["portrait"], "PORTRAIT", []), ["portrait"]);
    const eight = Array.from({ length: MAX_TAGS }, (_, i) => `t${i}`);
    assert.deepEqual(addTag(eight, "more", []), eight);
    assert.deepEqual(addTag(["a"], "  #  ", []), ["a"]);
  });

  it("adds the pasted pieces before the last comma and keeps the rest in the field", () => {
    assert.deepEqual(typeIntoField([], "portrait, studio,", []), { tags: ["portrait", "studio"], field: "" });
    assert.deepEqual(typeIntoField(["x"], "a,,b, c", ["A"]), { tags: ["x", "A", "b"], field: " c" });
    assert.deepEqual(typeIntoField([], "no comma", []), { tags: [], field: "no comma" });
  });

  it("suggests up to five known tags that contain the text and are not set yet", () => {
    const known = ["Night", "night sky", "Knight", "nightlife", "Nights", "night owl", "Day"];
    assert.deepEqual(tagSuggestions(["Night"], " #NIGHT", known), [
      "night sky",
      "Knight",
      "nightlife",
      "Nights",
      "night owl",
    ]);
    assert.deepEqual(tagSuggestions([], "  ", known), []);
  });
});

describe("TagInput", () => {
  it("pastes, submits, removes with Backspace and hides the field at eight tags", async () => {
    let tags: string[] = [];
    const events: string[] = [];
    const m = await mount(<div />);
    const render = async () => {
      await act(async () => {
        ReactDOM.render(
          <TagInput
            tags={tags}
            known={["Portrait"]}
            onChange={(t) => {
              tags = t;
              void render();
            }}
            onSubmit={() => events.push("submit")}
            onCancel={() => events.push("cancel")}
          />,
          m.root,
        );
      });
    };
    await render();
    const field = () => m.root.querySelector(".tag-field") as HTMLInputElement | null;
    await act(async () => {
      Simulate.change(field()!, { target: { value: "portrait, studio,  lef" } } as never);
    });
    assert.deepEqual(tags, ["Portrait", "studio"]);
    assert.equal(field()!.value, "  lef");
    await act(async () => {
      Simulate.keyDown(field()!, { key: "Enter" });
    });
    assert.deepEqual(tags, ["Portrait", "studio", "lef"]);
    await act(async () => {
      Simulate.keyDown(field()!, { key: "Enter" });
    });
    await act(async () => {
      Simulate.keyDown(field()!, { key: "Backspace" });
    });
    await act(async () => {
      Simulate.keyDown(field()!, { key: "Escape" });
    });
    assert.deepEqual(events, ["submit", "cancel"]);
    assert.deepEqual(tags, ["Portrait", "studio"]);
    assert.equal(m.root.querySelector(".chip-tag")?.getAttribute("title"), "Remove tag “Portrait”");
    await act(async () => {
      Simulate.change(field()!, { target: { value: "a,b,c,d,e,f,g," } } as never);
    });
    assert.equal(tags.length, MAX_TAGS);
    assert.equal(field(), null, "no field once eight tags are set");
    await act(async () => {
      Simulate.click(m.root.querySelector(".chip-tag")!);
    });
    assert.equal(tags.length, 7);
    assert.ok(field());
    m.unmount();
  });
});
