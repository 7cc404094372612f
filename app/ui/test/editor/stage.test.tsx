import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount } from "../react";
import { fakeImageData } from "../render/canvas";
import { Preview } from "../../src/editor/Preview";
import type { PreviewProps } from "../../src/editor/Preview";
import { dustRingSize, GuideLayer, legsLabel } from "../../src/editor/GuideLayer";
import type { Guide } from "../../src/editor/guides";
import { setLang } from "../../src/i18n";

// jsdom lays nothing out: the stage measures 800 × 600 and every box (the frame and the guide
// layer) stands at (100, 50) with 400 × 200 pixels.
Object.defineProperty(window.HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
Object.defineProperty(window.HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
const BOX = {
  left: 100,
  top: 50,
  width: 400,
  height: 200,
  right: 500,
  bottom: 250,
  x: 100,
  y: 50,
  toJSON() {},
};
window.HTMLElement.prototype.getBoundingClientRect = () => BOX as DOMRect;
(window.HTMLCanvasElement.prototype as unknown as Record<string, unknown>).getContext = () => ({
  putImageData() {},
});
fakeImageData();
after(() => setLang("en"));

const processed = { width: 40, height: 20, bytes: new Uint8Array(40 * 20 * 4) };
const stage = (props: Partial<PreviewProps>) => (
  <Preview
    originalUrl="blob:before"
    processed={processed}
    imageWidth={40}
    imageHeight={20}
    sourceWidth={400}
    {...props}
  />
);

// A mouse event at a point in percent of the 400 × 200 box.
const mouse = (type: string, x: number, y: number) =>
  new window.MouseEvent(type, {
    bubbles: true,
    button: 0,
    clientX: BOX.left + (x / 100) * BOX.width,
    clientY: BOX.top + (y / 100) * BOX.height,
  });
const press = (el: Element, x: number, y: number) =>
  act(async () => {
    el.dispatchEvent(mouse("mousedown", x, y));
  });
const moveTo = (x: number, y: number) =>
  act(async () => {
    document.dispatchEvent(mouse("mousemove", x, y));
  });
const release = (x: number, y: number) =>
  act(async () => {
    document.dispatchEvent(mouse("mouseup", x, y));
  });

describe("push brush on the stage", () => {
  it("shows the push hint with its Stop button; the title follows the language, the hint does not", async () => {
    let cancels = 0;
    const { root, unmount } = await mount(
      stage({
        stroking: true,
        strokeRadius: 8,
        onStroke: () => {},
        onCancelPick: () => {
          cancels++;
        },
      }),
    );
    const hint = root.querySelector(".pick-hint") as HTMLElement;
    const stop = hint.querySelector(".pick-cancel") as HTMLElement;
    assert.equal(hint.firstChild?.textContent, "Drag on the photo to push");
    assert.deepEqual([stop.textContent, stop.getAttribute("title")], ["✕", "Stop (Esc)"]);
    await act(async () => {
      stop.click();
    });
    assert.equal(cancels, 1);
    await act(async () => {
      setLang("th");
      ReactDOM.render(stage({ stroking: true, onStroke: () => {} }), root);
    });
    assert.equal(root.querySelector(".pick-cancel")?.getAttribute("title"), "หยุด (Esc)");
    assert.equal(root.querySelector(".pick-hint")?.firstChild?.textContent, "Drag on the photo to push");
    await act(async () => {
      setLang("en");
      ReactDOM.render(stage({ picking: true }), root);
    });
    assert.equal(
      root.querySelector(".pick-hint")?.firstChild?.textContent,
      "Click the face (or area) on the photo",
    );
    assert.equal(root.querySelector(".pick-cancel")?.getAttribute("title"), "Cancel (Esc)");
    unmount();
  });

  it("draws the stroke while it is dragged and reports it in percent when released", async () => {
    const strokes: number[][] = [];
    const props = {
      stroking: true,
      strokeRadius: 8,
      onStroke: (...a: number[]) => {
        strokes.push(a);
      },
    };
    // A guide handle under the pointer does not take the press from the brush.
    let drags = 0;
    const overlay = (
      <GuideLayer
        guide={{ ring: { x: 0.25, y: 0.5, rx: 0.1, ry: 0.1 } }}
        onDrag={() => {
          drags++;
        }}
      />
    );
    const { root, unmount } = await mount(stage({ ...props, overlay }));
    const viewport = root.querySelector(".preview-viewport") as HTMLElement;
    await press(root.querySelector('[data-handle="center"]')!, 25, 50);
    const line = () => root.querySelector(".stroke-layer line");
    assert.deepEqual(
      ["x1", "y1", "x2", "y2"].map((k) => line()?.getAttribute(k)),
      ["25%", "50%", "25%", "50%"],
    );
    const brush = root.querySelector(".stroke-brush") as HTMLElement;
    // A circle: 2 × 8 percent of the frame's height both ways.
    const frameHeight = parseFloat((root.querySelector(".preview-frame") as HTMLElement).style.height);
    assert.deepEqual([brush.style.left, brush.style.top, brush.style.height], ["25%", "50%", "16%"]);
    assert.ok(Math.abs(parseFloat(brush.style.width) - 0.16 * frameHeight) < 1e-9, brush.style.width);
    await moveTo(60, 40);
    assert.deepEqual([line()?.getAttribute("x2"), line()?.getAttribute("y2")], ["60%", "40%"]);
    // Released outside the picture: the end is not clamped.
    await release(125, 40);
    assert.deepEqual(strokes, [[25, 50, 125, 40]]);
    assert.equal(drags, 0);
    assert.equal(line(), null, "the marks go with the release");

    // A stroke of 0.3 percent units or less is a click, not a push.
    await press(viewport, 10, 10);
    await release(10.2, 10.2);
    assert.equal(strokes.length, 1);
    // A press outside the picture starts no stroke.
    await press(viewport, -5, 10);
    assert.equal(line(), null);
    await release(50, 50);
    assert.equal(strokes.length, 1);

    // Split mode strokes too, but draws nothing while dragging; side mode has no brush.
    await act(async () => {
      ReactDOM.render(stage({ ...props, mode: "split" }), root);
    });
    await press(root.querySelector(".preview-viewport")!, 20, 20);
    assert.equal(line(), null);
    await release(30, 20);
    assert.deepEqual(strokes[1], [20, 20, 30, 20]);
    await act(async () => {
      ReactDOM.render(stage({ ...props, mode: "side" }), root);
    });
    await press(root.querySelector(".preview-viewport")!, 20, 20);
    await release(30, 20);
    assert.equal(strokes.length, 2);
    unmount();
  });

  it("hides guides and dust rings while the original is held", async () => {
    const overlay = (
      <GuideLayer
        guide={{ legs: { top: 0.5, bottom: 0.9, custom: false } }}
        circles={[{ x: 0.5, y: 0.5, r: 0.01 }]}
      />
    );
    const { root, unmount } = await mount(stage({ overlay }));
    await press(root.querySelector(".preview-viewport")!, 30, 30);
    assert.equal(root.querySelector(".tag-left")?.textContent, "ORIGINAL");
    assert.equal(root.querySelector(".guide-layer"), null);
    await release(30, 30);
    assert.ok(root.querySelector(".guide-layer .dust-ring"));
    unmount();
  });
});

describe("guides and dust rings", () => {
  it("sizes dust rings at three radii across, 10 pixels at least", async () => {
    for (const [r, w, h, d] of [
      [0.001, 1000, 600, 10],
      [0.01, 1000, 600, 30],
      [0.01, 600, 1000, 30],
      [0.0051, 700, 1000, 15.3],
      [0.00333, 1000, 1000, 10],
      [0.004, 1000, 1000, 12],
    ])
      assert.equal(dustRingSize(r, w, h), d, `${r} on ${w} × ${h}`);
    // In the layer: 400 × 200 pixels.
    const { root, unmount } = await mount(
      <GuideLayer
        guide={null}
        circles={[
          { x: 0.2, y: 0.3, r: 0.001 },
          { x: 0.6, y: 0.5, r: 0.02 },
        ]}
      />,
    );
    const rings = [...root.querySelectorAll(".dust-ring")].map((e) => (e as HTMLElement).style);
    assert.deepEqual(
      rings.map((s) => [s.left, s.top, s.width, s.height, s.marginLeft]),
      [
        ["20%", "30%", "10px", "10px", "-5px"],
        ["60%", "50%", "24px", "24px", "-12px"],
      ],
    );
    unmount();
  });

  it("labels the leg lines, with (auto) while they are the ones found on the person, in both languages", async () => {
    assert.deepEqual(
      [
        legsLabel("legsTop", false),
        legsLabel("legsBottom", false),
        legsLabel("legsTop", true),
        legsLabel("legsBottom", true),
      ],
      ["Stretch from (auto)", "to (auto)", "Stretch from", "to"],
    );
    const legs = (custom: boolean) => (
      <GuideLayer guide={{ legs: { top: 0.5, bottom: 0.9, custom } }} onHide={() => {}} />
    );
    const { root, unmount } = await mount(legs(false));
    const read = () =>
      [...root.querySelectorAll(".guide-legs")].map((e) => [
        e.getAttribute("data-handle"),
        e.querySelector(".guide-legs-label")?.textContent,
        e.getAttribute("title"),
      ]);
    const title = "Drag to choose where the legs stretch";
    assert.deepEqual(read(), [
      ["legsTop", "Stretch from (auto)", title],
      ["legsBottom", "to (auto)", title],
    ]);
    await act(async () => {
      ReactDOM.render(legs(true), root);
    });
    assert.deepEqual(read(), [
      ["legsTop", "Stretch from", title],
      ["legsBottom", "to", title],
    ]);
    await act(async () => {
      setLang("th");
      ReactDOM.render(legs(false), root);
    });
    const th = "ลากเพื่อเลือกจุดที่ขาจะยืด";
    assert.deepEqual(read(), [
      ["legsTop", "ยืดตั้งแต่ (อัตโนมัติ)", th],
      ["legsBottom", "ถึง (อัตโนมัติ)", th],
    ]);
    await act(async () => {
      ReactDOM.render(legs(true), root);
    });
    assert.deepEqual(read(), [
      ["legsTop", "ยืดตั้งแต่", th],
      ["legsBottom", "ถึง", th],
    ]);
    await act(async () => {
      setLang("en");
    });
    unmount();
  });

  it("gives every handle its tooltip", async () => {
    const at = { x: 0.5, y: 0.5 };
    const zone = (index: number, selected: boolean) => ({
      index,
      number: index + 1,
      selected,
      hidden: false,
      invert: false,
      x: 0.3 + index * 0.2,
      y: 0.5,
      w: 0.1,
      h: 0.1,
      angle: 0,
      width: at,
      height: at,
      rotate: at,
    });
    const cases: Array<[Guide, Record<string, string>]> = [
      [
        { ellipse: { x: 0.5, y: 0.5, w: 0.2, h: 0.2, angle: 0, width: at, height: at, rotate: at } },
        {
          maskCenter: "Drag to move the mask",
          maskWidth: "Drag to change the width",
          maskHeight: "Drag to change the height",
          maskRotate: "Drag to rotate",
        },
      ],
      [
        { gradient: { x1: 0.5, y1: 0.2, x2: 0.5, y2: 0.8 } },
        {
          maskStart: "Full effect here — drag to move",
          maskEnd: "No effect from here — drag to move",
        },
      ],
      [
        {
          points: [
            { index: 0, x: 0.2, y: 0.2, minus: false, rx: 0.1, ry: 0.1, knob: at },
            { index: 1, x: 0.6, y: 0.6, minus: true, rx: 0.1, ry: 0.1, knob: at },
          ],
        },
        {
          maskPoint0: "Control point — the filter applies to similar colours around it. Drag to move.",
          maskPoint1: "Minus point — keeps the filter off similar colours here. Drag to move.",
          maskSize0: "Drag to change the size of this point",
          maskSize1: "Drag to change the size of this point",
        },
      ],
      [
        { zones: [zone(0, true), zone(1, false)] },
        {
          zoneCenter0: "Drag to move this zone",
          zoneCenter1: "Click to choose this zone, drag to move it",
          zoneWidth0: "Drag to change the width",
          zoneHeight0: "Drag to change the height",
          zoneRotate0: "Drag to rotate",
        },
      ],
      [
        { ring: { x: 0.5, y: 0.5, rx: 0.2, ry: 0.2 } },
        { center: "Drag to move the centre", ring: "Drag to resize" },
      ],
      [
        { corners: [{ id: "topLeft", x: 0, y: 0, rx: 0.2, ry: 0.2, knob: { x: 0.1, y: 0.1 } }] },
        {
          topLeft: "Drag toward the centre to fix more of this corner, toward the corner for less",
        },
      ],
      [
        { line: { x1: 0, y1: 0.5, x2: 1, y2: 0.5, knob: { x: 0.82, y: 0.5 } } },
        { line: "Drag to move the horizon", rotate: "Drag to rotate" },
      ],
    ];
    const { root, unmount } = await mount(<GuideLayer guide={null} />);
    for (const [guide, titles] of cases) {
      await act(async () => {
        ReactDOM.render(<GuideLayer guide={guide} />, root);
      });
      const shown = Object.fromEntries(
        [...root.querySelectorAll("[data-handle]")].map((e) => [
          e.getAttribute("data-handle"),
          e.getAttribute("title"),
        ]),
      );
      assert.deepEqual(shown, titles, Object.keys(guide)[0]);
    }
    unmount();
  });
});
