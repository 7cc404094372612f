// The page's entry.
import { provideWatermark } from "./dialogs/watermark";
import { encodeLut, parseCube } from "./engine/adjust/lut";
import { provideLutCodec } from "./presets/import/lut-codec";
import { FrameScreen } from "./start/FrameScreen";
import { startPage } from "./start/entry";

provideWatermark();
provideLutCodec({ parseCube, encodeLut });
startPage(FrameScreen);
