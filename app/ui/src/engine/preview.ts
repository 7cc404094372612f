// The page's own preview render, used when the native engine does not list every active
// step's effect: the unedited photo's 8-bit sRGB pixels in, the edited 8-bit pixels out.
import type { CancelSignal } from "./cancel";
import { linearToRgba8Srgb, rgba8SrgbToLinear } from "./color";
import { releaseRender } from "./image-buffer";
import type { ImagePipeline } from "./pipeline";

export async function renderPreviewInPage(
  pipeline: ImagePipeline,
  bytes: ArrayLike<number>,
  width: number,
  height: number,
  signal?: CancelSignal | null,
): Promise<Uint8ClampedArray> {
  const image = rgba8SrgbToLinear(bytes, width, height, 4);
  const out = await pipeline.process(image, { mode: "preview", signal });
  const encoded = linearToRgba8Srgb(out);
  releaseRender(image, out);
  return encoded;
}
