import type { ScreenHost } from "../../src/editor/screen/screen-actions";

// A screen whose actions reach nothing beyond its store.
const none = () => undefined;
export const NO_HOST: ScreenHost = {
  liveChange: none,
  requestPreview: none,
  open: none,
};
