// The page's entry.
import { FrameScreen } from "./start/FrameScreen";
import { startPage } from "./start/entry";

startPage(FrameScreen);
