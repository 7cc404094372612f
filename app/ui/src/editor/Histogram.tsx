// The histogram panel: the image of the chosen channel and one button per channel (the wide one
// for the three-letter "RGB").
import React from "react";
import { Btn, classNames } from "../controls";
import { HISTOGRAM_CHANNELS } from "../render";
import type { HistogramSet } from "../render";

const LABELS: Record<string, string> = { rgb: "RGB", r: "R", g: "G", b: "B", l: "L" };

export interface HistogramProps {
  images: HistogramSet | null | undefined;
  channel: string;
  onChannel: (channel: string) => void;
}

export function Histogram({ images, channel, onChannel }: HistogramProps) {
  const url = images?.[channel];
  return (
    <div className="histo">
      <div className="histo-frame">
        {url ? <img src={url} alt="Histogram" draggable={false} /> : "No preview yet"}
      </div>
      <div className="histo-channels">
        {HISTOGRAM_CHANNELS.map((c) => (
          <Btn
            key={c}
            className={classNames("ch", c === "rgb" && "ch-wide", c === channel && "is-active")}
            title={LABELS[c] + " histogram"}
            onClick={() => onChannel(c)}
          >
            {LABELS[c]}
          </Btn>
        ))}
      </div>
    </div>
  );
}
