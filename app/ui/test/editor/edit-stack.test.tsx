import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import ReactDOM from "react-dom";
import { act, mount, Simulate } from "../react";
import { EditStack } from "../../src/editor/EditStack";
import type { EditStackProps } from "../../src/editor/EditStack";
import { screenActions } from "../../src/editor/screen/screen-actions";
import { newScreenState, useScreenState } from "../../src/editor/screen/screen-store";
import { defaultStep } from "../../src/editor/stack";
import type { Step } from "../../src/editor/stack";
import { setLang } from "../../src/i18n";
import { NO_HOST } from "./no-host";

// A stack whose per-step card properties keep their identity, as the editing screen's do, over a
// screen's store that starts with `initial`: its reset and collapse buttons run the screen's actions.
function stackOf(initial: Step[]) {
  const screen = screenActions({ ...newScreenState(), steps: initial }, NO_HOST);
  const kept = new Map<string, ReturnType<EditStackProps["cardProps"]>>();
  const nothing = () => {};
  const cardProps: EditStackProps["cardProps"] = (step) => {
    if (!kept.has(step.id))
      kept.set(step.id, {
        onToggle: nothing,
        onMove: nothing,
        onRemove: nothing,
        onParam: nothing,
        onParams: nothing,
        onOpacity: nothing,
      });
    return kept.get(step.id)!;
  };
  const props = (steps: Step[]): EditStackProps => ({
    steps,
    presetName: "Natural",
    editedAgainstPreset: false,
    onAdd: nothing,
    onToggleHalos: nothing,
    firstSeen: screen.store.get().firstSeen,
    collapsed: screen.store.get().collapsed,
    onReset: (id) => void screen.dispatch("resetStep", id),
    onCollapse: (id) => void screen.dispatch("toggleCollapsed", id),
    cardProps,
  });
  // The stack as the screen draws it: the store's steps.
  function Stack() {
    const { steps } = useScreenState(screen.store);
    return <EditStack {...props(steps)} />;
  }
  return { screen, props, Stack };
}

// A step that counts the drawings of its card: the card reads the step's source for its subtitle
// (the count is not enumerable, so the stack's own comparisons of steps do not touch it).
function counted(step: Step): { step: Step; drawn: () => number } {
  let reads = 0;
  const out = { ...step };
  Object.defineProperty(out, "source", {
    enumerable: false,
    get: () => {
      reads += 1;
      return undefined;
    },
  });
  return { step: out, drawn: () => reads };
}

describe("filter cards", () => {
  it("are drawn again only when their own step changes, and follow a language change", async (t) => {
    setLang("en");
    const basic = counted(defaultStep("core.basic"));
    const structure = counted(defaultStep("core.structure"));
    const first = [basic.step, structure.step];
    const s = stackOf(first);
    const { root, unmount } = await mount(<EditStack {...s.props(first)} />);
    // Ended whether the test passes or not, so that the next test starts in English.
    t.after(unmount);
    t.after(() => setLang("en"));
    const drawn = () => [basic.drawn(), structure.drawn()];
    const before = drawn();
    assert.ok(before[0] > 0 && before[1] > 0);
    // The screen drawn again for something else (a busy mark, a new preview): the cards stay.
    await act(async () => {
      ReactDOM.render(<EditStack {...s.props(first)} />, root);
    });
    assert.deepEqual(drawn(), before);
    // A slider of the first card moves: only that card is drawn again.
    const moved = [
      { ...basic.step, parameters: { ...basic.step.parameters, exposure: 0.5 } },
      structure.step,
    ];
    await act(async () => {
      ReactDOM.render(<EditStack {...s.props(moved)} />, root);
    });
    assert.equal(structure.drawn(), before[1]);
    assert.match(root.querySelector(".filter-card .filter-note")!.textContent!, /edited/);
    const titles = () =>
      [...root.querySelectorAll(".filter-card .mini-btn")].slice(0, 2).map((b) => b.getAttribute("title"));
    assert.deepEqual(titles(), ["Move up (applies earlier)", "Move down (applies later)"]);
    await act(async () => {
      setLang("th");
    });
    assert.deepEqual(titles(), ["เลื่อนขึ้น (ใช้ก่อน)", "เลื่อนลง (ใช้ทีหลัง)"], "the cards' texts follow the language");
    await act(async () => {
      setLang("en");
    });
    assert.deepEqual(titles(), ["Move up (applies earlier)", "Move down (applies later)"]);
  });

  it("reset their own step to where it started and collapse one at a time, with the latest state", async () => {
    const first = [defaultStep("core.basic"), defaultStep("core.structure")];
    const s = stackOf(first);
    const [basic, structure] = first;
    const moved = [basic, { ...structure, parameters: { ...structure.parameters, strength: 10 } }];
    const { root, unmount } = await mount(<s.Stack />);
    await act(async () => {
      s.screen.dispatch("editSteps", () => moved);
    });
    const card = (id: string) => root.querySelector(`.filter-card[data-step="${id}"]`) as HTMLElement;
    const reset = card(structure.id).querySelector(
      '[title="Back to the values this filter started with"]',
    ) as HTMLElement;
    assert.ok(!reset.classList.contains("is-disabled"), "the moved card can be reset");
    await act(async () => {
      Simulate.click(reset);
    });
    assert.deepEqual(s.screen.store.get().steps, first, "the moved step is back, the other untouched");

    const collapse = (id: string) =>
      act(async () => {
        Simulate.click(card(id).querySelector('[title="Collapse"], [title="Expand"]')!);
      });
    await collapse(structure.id);
    await collapse(basic.id);
    assert.deepEqual(
      s.screen.store.get().collapsed,
      { [structure.id]: true, [basic.id]: true },
      "the second collapse keeps the first",
    );
    assert.equal(card(basic.id).querySelector(".filter-body"), null);
    await collapse(structure.id);
    assert.deepEqual(s.screen.store.get().collapsed, { [structure.id]: false, [basic.id]: true });
    assert.equal(s.screen.store.get().selected, structure.id, "expanding a card selects its step");
    assert.ok(card(structure.id).querySelector(".filter-body"));
    unmount();
  });
});
