import assert from "node:assert/strict";
import { describe, it, mock } from "node:test";
import "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import ReactDOM from "react-dom";
import { SliderControl } from "../../src/controls";
import { setLang } from "../../src/i18n";
import { percentOfValue, readTyped, snapValue, valueAtFraction } from "../../src/controls/slider-math";

describe("slider numbers", () => {
  it("maps track positions to values, two-sided around zero", () => {
    const cases: Array<[number, number, number, number]> = [
      // fraction, min, max, snapped value
      [0.5, -100, 100, 0],
      [0.25, -100, 100, -50],
      [0.75, -100, 100, 50],
      [0.25, 0, 100, 25],
      [0.25, -5, 100, -2.5],
      [0.75, -5, 100, 50],
      [-1, -100, 100, -100],
      [2, 0, 100, 100],
    ];
    for (const [f, min, max, v] of cases)
      assert.equal(snapValue(valueAtFraction(f, min, max), min, max, 0.5), v, `${f} ${min}..${max}`);
    const back: Array<[number, number, number, number]> = [
      [0, -100, 100, 50],
      [-50, -100, 100, 25],
      [-2.5, -5, 100, 25],
      [50, -5, 100, 75],
      [25, 0, 100, 25],
      [3, 3, 3, 0],
      [1, 5, 2, 0],
    ];
    for (const [v, min, max, pct] of back)
      assert.equal(percentOfValue(v, min, max), pct, `${v} ${min}..${max}`);
  });

  it("snaps to the step from the minimum, to four decimals, inside the range", () => {
    assert.equal(snapValue(0.15000000000000002, -5, 5, 0.05), 0.15);
    assert.equal(snapValue(0.1 + 0.2, 0, 1, 0.05), 0.3);
    assert.equal(snapValue(7, 1, 100, 3), 7);
    assert.equal(snapValue(8, 1, 100, 3), 7);
    assert.equal(snapValue(1000, 0, 100, 1), 100);
    assert.equal(snapValue(-0.6, -1, 1, 0.5), -0.5);
  });

  it("reads typed values without their unit", () => {
    const cases: Array<[string, string, number | null]> = [
      ["35%", "%", 35],
      [" 12 ", "", 12],
      ["", "%", null],
      ["abc", "%", null],
      ["%", "%", null],
      ["Infinity", "", null],
      ["-0.5", "", -0.5],
      ["1e2", "", 100],
    ];
    for (const [text, unit, v] of cases) assert.equal(readTyped(text, unit), v, text);
  });
});

// A slider whose track is 200 pixels wide, starting at x = 100.
async function slider(props: Partial<React.ComponentProps<typeof SliderControl>> = {}) {
  const sent: number[] = [];
  let value = props.value ?? 10;
  const all = { label: "Exposure", min: -100, max: 100, step: 1, defaultValue: 0, ...props };
  const m = await mount(<SliderControl {...all} value={value} onChange={(v) => sent.push(v)} />);
  const rerender = async (v: number) => {
    value = v;
    const { default: ReactDOM } = await import("react-dom");
    await act(async () => {
      ReactDOM.render(<SliderControl {...all} value={value} onChange={(x) => sent.push(x)} />, m.root);
    });
  };
  const track = m.root.querySelector(".slider-track") as HTMLElement;
  track.getBoundingClientRect = () => ({
    left: 100,
    width: 200,
    top: 0,
    height: 24,
    right: 300,
    bottom: 24,
    x: 100,
    y: 0,
    toJSON() {},
  });
  return { ...m, sent, track, rerender, q: (s: string) => m.root.querySelector(s) as HTMLElement };
}

describe("SliderControl", () => {
  it("follows a drag across the document and stops at release", async () => {
    const s = await slider();
    await act(async () => {
      Simulate.mouseDown(s.track, { clientX: 200 });
    });
    document.dispatchEvent(new window.MouseEvent("mousemove", { clientX: 150 }));
    document.dispatchEvent(new window.MouseEvent("mouseup"));
    document.dispatchEvent(new window.MouseEvent("mousemove", { clientX: 300 }));
    assert.deepEqual(s.sent, [0, -50]);
    s.unmount();
  });

  it("steps with the keys, ten at a time with Shift, and jumps to the ends", async () => {
    const s = await slider({ step: 0.05, min: -5, max: 5, value: 0.1 });
    for (const [key, shiftKey] of [
      ["ArrowRight", false],
      ["ArrowUp", true],
      ["ArrowLeft", false],
      ["Home", false],
      ["End", false],
    ] as const)
      Simulate.keyDown(s.track, { key, shiftKey });
    assert.deepEqual(s.sent, [0.15, 0.65, 0.6, -5, 5]);
    s.unmount();
  });

  it("repeats a held step every 70 ms after 400 ms, ten steps each with Shift", async () => {
    mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
    // Small ticks: a timer started inside a timer callback runs from the next tick on.
    const wait = (ms: number) => {
      for (let i = 0; i < ms; i++) mock.timers.tick(1);
    };
    try {
      const s = await slider({ value: 0 });
      const [down, up] = [...s.root.querySelectorAll(".slider-step")] as HTMLElement[];
      assert.equal(down.textContent, "−");
      assert.equal(up.getAttribute("aria-label"), "Exposure +1");
      Simulate.mouseDown(up);
      assert.deepEqual(s.sent, [1]);
      wait(399);
      assert.deepEqual(s.sent, [1]);
      wait(601); // one second held
      Simulate.mouseUp(up);
      assert.deepEqual(s.sent, [1, 2, 3, 4, 5, 6, 7, 8, 9]);
      wait(1000);
      assert.equal(s.sent.length, 9, "released");
      s.sent.length = 0;
      Simulate.mouseDown(down, { shiftKey: true });
      wait(470);
      Simulate.mouseLeave(down);
      assert.deepEqual(s.sent, [-1, -11]);
      s.unmount();
    } finally {
      mock.timers.reset();
    }
  });

  it("takes a typed value with its unit and restores the text on nonsense", async () => {
    const s = await slider({ min: 0, max: 100, unit: "%", value: 20, defaultValue: 20 });
    const open = async () => {
      await act(async () => {
        Simulate.click(s.q(".slider-value"));
      });
      return s.q(".slider-input") as HTMLInputElement;
    };
    let input = await open();
    assert.equal(input.value, "20");
    Simulate.change(input, { target: { value: "35%" } } as never);
    await act(async () => {
      Simulate.keyDown(input, { key: "Enter" });
    });
    assert.deepEqual(s.sent, [35]);
    for (const text of ["", "lots"]) {
      input = await open();
      Simulate.change(input, { target: { value: text } } as never);
      await act(async () => {
        Simulate.blur(input);
      });
      assert.equal(s.q(".slider-input"), null);
    }
    assert.deepEqual(s.sent, [35], "nothing sent for empty or letters");
    s.unmount();
  });

  it("restores the default by double-click and drops the changed mark", async () => {
    const s = await slider({ value: 30 });
    assert.ok(s.q(".slider").classList.contains("is-changed"));
    Simulate.doubleClick(s.q(".slider-label"));
    Simulate.doubleClick(s.track);
    assert.deepEqual(s.sent, [0, 0]);
    await s.rerender(0);
    assert.ok(!s.q(".slider").classList.contains("is-changed"));
    s.unmount();
  });

  it("places the thumb at 0 % when the range is empty, and marks the end in use", async () => {
    const s = await slider({ min: 5, max: 5, value: 5 });
    assert.equal(s.q(".slider-thumb").style.left, "0%");
    s.unmount();
    const e = await slider({ value: -40, ends: ["Cool", "Warm"] });
    const [cool, warm] = [...e.root.querySelectorAll(".slider-ends span")];
    assert.deepEqual([cool.className, warm.className], ["is-on", ""]);
    assert.ok(e.q(".slider").classList.contains("has-ends"));
    assert.equal(e.root.querySelectorAll(".slider-tick").length, 9);
    e.unmount();
  });

  it("is drawn again for the language and for new end texts, and calls the callback it was given last", async () => {
    setLang("en");
    const first: number[] = [],
      second: number[] = [];
    const all = { label: "Exposure", min: -100, max: 100, step: 1, defaultValue: 0, value: 0 };
    const { root, unmount } = await mount(
      <SliderControl {...all} ends={["Cool", "Warm"]} onChange={(v) => first.push(v)} />,
    );
    const q = (selector: string) => root.querySelector(selector) as HTMLElement;
    await act(async () => {
      setLang("th");
    });
    assert.equal(q(".slider-label").getAttribute("title"), "ดับเบิลคลิกเพื่อรีเซ็ต");
    await act(async () => {
      setLang("en");
    });
    assert.equal(q(".slider-label").getAttribute("title"), "Double-click to reset");
    await act(async () => {
      ReactDOM.render(
        <SliderControl {...all} ends={["Cold", "Warm"]} onChange={(v) => second.push(v)} />,
        root,
      );
    });
    assert.equal(q(".slider-ends span").textContent, "Cold");
    Simulate.keyDown(q(".slider-track"), { key: "ArrowRight" });
    assert.deepEqual([first, second], [[], [1]]);
    unmount();
  });
});
