// The page's entry.
import { App } from "./editor/App";
import { provideHistograms } from "./editor/histogram-draw";
import { startPage } from "./start/entry";

provideHistograms();
startPage(App);
