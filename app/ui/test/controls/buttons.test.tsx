import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import { mount, Simulate } from "../react";
import { BrandName, Btn, Icon } from "../../src/controls";

describe("Btn", () => {
  it("answers clicks, Enter and Space unless disabled, and leaves the tab order when disabled", async () => {
    let clicks = 0;
    for (const disabled of [false, true]) {
      clicks = 0;
      const m = await mount(
        <Btn disabled={disabled} className="tool-btn" title="x" onClick={() => clicks++}>
          Go
        </Btn>,
      );
      const el = m.root.firstElementChild as HTMLElement;
      Simulate.click(el);
      Simulate.keyDown(el, { key: "Enter" });
      Simulate.keyDown(el, { key: " " });
      Simulate.keyDown(el, { key: "a" });
      assert.equal(clicks, disabled ? 0 : 3);
      assert.equal(el.className, disabled ? "ui-btn tool-btn is-disabled" : "ui-btn tool-btn");
      assert.equal(el.getAttribute("tabindex"), disabled ? "-1" : "0");
      assert.equal(el.getAttribute("aria-disabled"), disabled ? "true" : null);
      assert.equal(el.getAttribute("role"), "button");
      assert.equal(el.getAttribute("title"), "x");
      m.unmount();
    }
  });
});

describe("Icon and BrandName", () => {
  it("draws icons from the icon folder by name and tone", async () => {
    const m = await mount(
      <div>
        <Icon name="plus" />
        <Icon name="star-fill" tone="gold" size={24} className="x" />
      </div>,
    );
    const [a, b] = [...m.root.querySelectorAll("img")];
    assert.deepEqual(
      [a.getAttribute("src"), a.getAttribute("width"), a.className],
      ["icons/ui/plus-gray.png", "16", "icon"],
    );
    assert.deepEqual(
      [b.getAttribute("src"), b.getAttribute("height"), b.className],
      ["icons/ui/star-fill-gold.png", "24", "icon x"],
    );
    assert.equal(a.getAttribute("alt"), "");
    m.unmount();
  });

  it("shows the word mark and the studio word", async () => {
    const cases: Array<[string, string | null, string | null]> = [
      ["Lumaquill Ilvo", "brand-module brand-ilvo", "Ilvo"],
      ["Lumaquill", null, null],
      ["Lumaquill  Tavrel", "brand-module brand-tavrel", "Tavrel"],
      ["Other app", null, null],
    ];
    for (const [name, cls, word] of cases) {
      const m = await mount(<BrandName name={name} />);
      const el = m.root.querySelector(".brand-name")!;
      const mark = el.querySelector("img.brand-wordmark");
      if (name.startsWith("Lumaquill")) {
        assert.equal(el.getAttribute("aria-label"), name);
        assert.equal(mark?.getAttribute("alt"), "Lumaquill");
        assert.equal(mark?.getAttribute("src"), "icons/wordmark@2x.png");
      } else {
        assert.equal(mark, null);
        assert.equal(el.textContent, name);
      }
      const module = el.querySelector(".brand-module");
      assert.equal(module?.className ?? null, cls);
      assert.equal(module?.textContent ?? null, word);
      m.unmount();
    }
  });
});
