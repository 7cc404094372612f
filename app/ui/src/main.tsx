// The page's entry.
import { provideWatermark } from "./dialogs/watermark";
import { App } from "./editor/App";
import { provideHistograms } from "./editor/histogram-draw";
import { encodeLut, parseCube } from "./engine/adjust/lut";
import { provideLutCodec } from "./presets/import/lut-codec";
import { startPage } from "./start/entry";

provideWatermark();
provideHistograms();
provideLutCodec({ parseCube, encodeLut });
startPage(App);
