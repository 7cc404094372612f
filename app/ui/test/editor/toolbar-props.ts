// The toolbar's properties for tests: an idle screen, every action enabled and running nothing. A
// test names only what it looks at.
import type { ToolbarProps } from "../../src/editor/Toolbar";
import { enabledActions } from "../../src/editor/screen/screen-actions";

export function idleToolbarProps(changes: Partial<ToolbarProps> = {}): ToolbarProps {
  return {
    compare: "single",
    zoom: null,
    fill: false,
    fitPercent: 0,
    stageReported: false,
    bypass: false,
    hideGuides: false,
    live: true,
    focus: false,
    run: () => false,
    enabled: enabledActions(() => true),
    history: { canUndo: false, canRedo: false },
    ...changes,
  };
}
