import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React, { useState } from "react";
import { mount } from "../react";
import { useEditHistory } from "../../src/editor/use-edit-history";
import type { EditHistoryControls } from "../../src/editor/use-edit-history";

type Value = { steps: string[]; presetId: string | null };

// A screen holding the stack and the preset in two states, as the editing screen does.
let renders = 0;
function Screen({
  controls,
}: {
  controls: { current: EditHistoryControls | null; replace?: (v: Value) => void };
}) {
  renders += 1;
  const [steps, setSteps] = useState<string[]>(["basic"]);
  const [presetId, setPresetId] = useState<string | null>("natural");
  const value = React.useMemo(() => ({ steps, presetId }), [steps, presetId]);
  controls.current = useEditHistory(
    value,
    (v) => {
      setSteps(v.steps);
      setPresetId(v.presetId);
    },
    "doc",
    (a, b) => a.steps === b.steps && a.presetId === b.presetId,
  );
  controls.replace = (v) => {
    setSteps(v.steps);
    setPresetId(v.presetId);
  };
  return (
    <div className="screen">
      {presetId}:{steps.join(",")}
    </div>
  );
}

const settle = () => new Promise((r) => setTimeout(r, 20));

describe("edit history hook", () => {
  it("undoes and redoes a preset replace as one step when the keys act outside React's own events", async () => {
    const controls: { current: EditHistoryControls | null; replace?: (v: Value) => void } = { current: null };
    const { root, unmount } = await mount(<Screen controls={controls} />);
    // The replace: stack and preset in one screen update (a click in the dialog).
    const { unstable_batchedUpdates } = await import("react-dom");
    const before = renders;
    unstable_batchedUpdates(() => controls.replace!({ steps: ["basic", "spot"], presetId: "spotlight" }));
    await settle();
    assert.equal(root.textContent, "spotlight:basic,spot");
    assert.equal(controls.current!.canUndo, true);
    assert.equal(renders - before, 1, "the change and its undo step show in one screen update");
    // Undo and redo as the window's key handler calls them: not inside a React event.
    controls.current!.undo();
    await settle();
    assert.equal(root.textContent, "natural:basic");
    assert.deepEqual([controls.current!.canUndo, controls.current!.canRedo], [false, true]);
    controls.current!.redo();
    await settle();
    assert.equal(root.textContent, "spotlight:basic,spot");
    assert.deepEqual([controls.current!.canUndo, controls.current!.canRedo], [true, false]);
    controls.current!.undo();
    await settle();
    assert.equal(root.textContent, "natural:basic");
    assert.equal(controls.current!.canRedo, true);
    unmount();
  });
});
