// The colour pick of a basic step's colour mixer: with the pick on, a click on the photo samples
// the original there and opens the mixer band of its hue, unless the spot is almost grey.
import { useState } from "react";
import { messageOf } from "../../bridge";
import type { PreviewResult } from "../../render";
import { mixerBandFor, sampleImageColor } from "../color-band";
import type { MixerColor } from "../color-band";
import type { Status } from "../StatusBar";

export interface PickedColor {
  step: string;
  color: MixerColor;
  // When it was picked: the same band picked twice is a new pick.
  at: number;
}

export function useColorPick(preview: PreviewResult | null, setStatus: (status: Status) => void) {
  // The basic step waiting for a click on the photo.
  const [pickStep, setPickStep] = useState<string | null>(null);
  const [picked, setPicked] = useState<PickedColor | null>(null);

  const pickAt = async (x: number, y: number) => {
    const stepId = pickStep;
    setPickStep(null);
    if (!stepId || !preview) return;
    try {
      const [r, g, b] = await sampleImageColor(preview.originalUrl, x, y);
      const band = mixerBandFor(r, g, b);
      if (!band) {
        setStatus({ text: "That spot is almost grey — pick a more colourful one.", tone: "error" });
        return;
      }
      setPicked({ step: stepId, color: band, at: Date.now() });
      setStatus({
        text: "Color Mixer: {color}",
        tone: "ok",
        params: { color: band.charAt(0).toUpperCase() + band.slice(1) },
      });
    } catch (error) {
      setStatus({ text: messageOf(error), tone: "error" });
    }
  };

  return {
    pickStep,
    picked,
    pickAt,
    // The card's pick button: on for this step, or off when it already was.
    togglePick: (id: string) => setPickStep(pickStep === id ? null : id),
    endPick: () => setPickStep(null),
  };
}
