// Encoding decoded pixels as images for the page: data URLs and blob URLs through a canvas.
export const JPEG_QUALITY = 0.92;
export const URL_RELEASE_DELAY_MS = 5000;

function canvasWith(bytes: Uint8Array, width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Canvas is not available.");
  const image = context.createImageData(width, height);
  image.data.set(bytes.subarray(0, width * height * 4));
  context.putImageData(image, 0, 0);
  return canvas;
}

export function encodeDataUrl(bytes: Uint8Array, width: number, height: number, png = false): string {
  return canvasWith(bytes, width, height).toDataURL(png ? "image/png" : "image/jpeg", JPEG_QUALITY);
}

export function encodeBlobUrl(bytes: Uint8Array, width: number, height: number): Promise<string> {
  const canvas = canvasWith(bytes, width, height);
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) reject(new Error("Could not encode the preview."));
        else resolve(URL.createObjectURL(blob));
      },
      "image/jpeg",
      JPEG_QUALITY,
    );
  });
}

// A blob URL is revoked five seconds after it is let go (an image may still be showing it);
// other URLs need nothing.
export function releaseUrl(url: string | null | undefined): void {
  if (!url || !url.startsWith("blob:")) return;
  setTimeout(() => URL.revokeObjectURL(url), URL_RELEASE_DELAY_MS);
}
