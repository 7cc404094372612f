// The colour pick of a basic step's colour mixer: with the pick on, a click on the photo samples
// the original there and opens the mixer band of its hue, unless the spot is almost grey. The pick
// and the colour found are the screen's (its store); the click ends the pick.
import { messageOf } from "../../bridge";
import { mixerBandFor, sampleImageColor } from "../color-band";
import type { ScreenActions } from "./screen-actions";

export async function pickColorAt(screen: ScreenActions, x: number, y: number): Promise<void> {
  const { picks, preview } = screen.store.get();
  const stepId = picks.color;
  screen.dispatch("endPick", "color");
  if (!stepId || !preview) return;
  try {
    const [r, g, b] = await sampleImageColor(preview.originalUrl, x, y);
    const band = mixerBandFor(r, g, b);
    if (!band) {
      screen.dispatch("showStatus", {
        text: "That spot is almost grey — pick a more colourful one.",
        tone: "error",
      });
      return;
    }
    screen.dispatch("colorPicked", { step: stepId, color: band, at: Date.now() });
    screen.dispatch("showStatus", {
      text: "Color Mixer: {color}",
      tone: "ok",
      params: { color: band.charAt(0).toUpperCase() + band.slice(1) },
    });
  } catch (error) {
    screen.dispatch("showStatus", { text: messageOf(error), tone: "error" });
  }
}
