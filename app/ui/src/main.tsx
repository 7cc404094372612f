// The page's entry.
import React from "react";
import { provideWatermark } from "./dialogs/watermark";
import { App } from "./editor/App";
import { provideHistograms } from "./editor/histogram-draw";
import { encodeLut, parseCube } from "./engine/adjust/lut";
import { provideLutCodec } from "./presets/import/lut-codec";
import { startPage } from "./start/entry";
import { GpuBadge } from "./tools/GpuBadge";
import { ProfileBadge } from "./tools/ProfileBadge";
import { SupportButton } from "./tools/SupportButton";
import { UpdateBadge } from "./tools/UpdateBadge";

provideWatermark();
provideHistograms();
provideLutCodec({ parseCube, encodeLut });
startPage(App, [
  <UpdateBadge key="update" />,
  <ProfileBadge key="profile" />,
  <GpuBadge key="gpu" />,
  <SupportButton key="support" />,
]);
