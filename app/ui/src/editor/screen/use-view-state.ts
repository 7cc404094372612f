// The screen's view modes: compare mode, zoom (none for fit), fill, the fit percent the stage
// reports, bypass, hidden guides, live preview, focus mode and the two side panels.
import { useState } from "react";
import { zoomBase, zoomIn, zoomOut } from "../view-math";
import type { CompareMode } from "../view-math";

export function useViewState() {
  const [compare, setCompare] = useState<CompareMode>("single");
  const [zoom, setZoom] = useState<number | null>(null);
  const [fill, setFill] = useState(false);
  const [fitPercent, setFitPercent] = useState(0);
  const [bypass, setBypass] = useState(false);
  const [hideGuides, setHideGuides] = useState(false);
  const [live, setLive] = useState(true);
  const [focus, setFocus] = useState(false);
  const [showPresets, setShowPresets] = useState(true);
  const [showFilters, setShowFilters] = useState(true);
  // Zoom in or out by 25 % from the zoom, else the fit percent; fill ends.
  const zoomStep = (direction: 1 | -1) => {
    const base = zoomBase(zoom, fitPercent);
    setFill(false);
    setZoom(direction > 0 ? zoomIn(base) : zoomOut(base));
  };
  return {
    compare,
    setCompare,
    zoom,
    setZoom,
    fill,
    setFill,
    fitPercent,
    setFitPercent,
    bypass,
    setBypass,
    hideGuides,
    setHideGuides,
    live,
    setLive,
    focus,
    setFocus,
    showPresets,
    setShowPresets,
    showFilters,
    setShowFilters,
    zoomStep,
  };
}
