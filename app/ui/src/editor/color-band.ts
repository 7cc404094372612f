// The colour mixer band of a colour picked on the photo, and the sampling of the photo there.
import { MIXER_COLORS, MIXER_HUES } from "../engine";

export type MixerColor = (typeof MIXER_COLORS)[number];

export function mixerBandFor(red: number, green: number, blue: number): MixerColor | null {
  const max = Math.max(red, green, blue);
  const min = Math.min(red, green, blue);
  const delta = max - min;
  if (max <= 0 || delta / max < 0.08 || delta < 6) return null;
  let h: number;
  if (max === red) h = ((((green - blue) / delta) % 6) + 6) % 6;
  else if (max === green) h = (blue - red) / delta + 2;
  else h = (red - green) / delta + 4;
  const hue = (h * 60 + 360) % 360;
  let best: MixerColor | null = null;
  let bestDistance = Infinity;
  for (const colour of MIXER_COLORS) {
    const d = Math.abs(hue - MIXER_HUES[colour]);
    const distance = Math.min(d, 360 - d);
    if (distance < bestDistance) {
      best = colour;
      bestDistance = distance;
    }
  }
  return best;
}

// The mean colour of the small square around a point (in percent of the picture) of the
// picture's own pixels.
export function meanAround(
  data: ArrayLike<number>,
  width: number,
  height: number,
  xPercent: number,
  yPercent: number,
): [number, number, number] {
  const r = Math.max(1, Math.round(0.003 * Math.max(width, height)));
  const cx = Math.round((xPercent / 100) * (width - 1));
  const cy = Math.round((yPercent / 100) * (height - 1));
  const x0 = Math.max(0, Math.min(width - 1, cx - r));
  const x1 = Math.max(x0, Math.min(width - 1, cx + r));
  const y0 = Math.max(0, Math.min(height - 1, cy - r));
  const y1 = Math.max(y0, Math.min(height - 1, cy + r));
  let red = 0,
    green = 0,
    blue = 0,
    n = 0;
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const o = (y * width + x) * 4;
      red += data[o];
      green += data[o + 1];
      blue += data[o + 2];
      n++;
    }
  }
  return [red / n, green / n, blue / n];
}

export function sampleImageColor(url: string, x: number, y: number): Promise<[number, number, number]> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      if (!context) {
        reject(new Error("Canvas is not available."));
        return;
      }
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
      resolve(meanAround(pixels.data, canvas.width, canvas.height, x, y));
    };
    image.onerror = () => reject(new Error("Could not read the photo."));
    image.src = url;
  });
}
