// The toolbar's properties for tests: an idle screen, every handler doing nothing. A test names
// only what it looks at.
import type { ToolbarProps } from "../../src/editor/Toolbar";

const none = () => undefined;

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
    enabled: { fill: true, zoom: true, zoomIn: true, zoomOut: true },
    onCompare: none,
    onFit: none,
    onFill: none,
    onZoom: none,
    onZoomIn: none,
    onZoomOut: none,
    onBypass: none,
    onGuides: none,
    onLive: none,
    onFocus: none,
    onOpen: none,
    onBatch: none,
    history: { canUndo: false, canRedo: false, undo: none, redo: none },
    ...changes,
  };
}
