// One icon of the icon set, drawn from "icons/ui/{name}-{tone}.png".
import React from "react";
import { classNames } from "./Btn";
import type { ICON_TONES } from "./icon-names";

export type IconTone = keyof typeof ICON_TONES;

export interface IconProps {
  name: string;
  tone?: IconTone;
  size?: number;
  className?: string;
}

export function iconPath(name: string, tone: IconTone = "gray"): string {
  return `icons/ui/${name}-${tone}.png`;
}

export function Icon({ name, tone = "gray", size = 16, className }: IconProps) {
  return (
    <img
      className={classNames("icon", className)}
      src={iconPath(name, tone)}
      width={size}
      height={size}
      alt=""
      draggable={false}
    />
  );
}
