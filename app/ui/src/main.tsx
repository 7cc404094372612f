// The page's entry.
import { provideWatermark } from "./dialogs/watermark";
import { FrameScreen } from "./start/FrameScreen";
import { startPage } from "./start/entry";

provideWatermark();
startPage(FrameScreen);
