import type { DecodedPixels } from "./types";

// A raw pixel reply: u32 LE width, u32 LE height, then the rows. `bytes` views the same buffer.
export function decodeRawPixels(buffer: ArrayBuffer): DecodedPixels {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < 8) throw new Error("Pixel reply is too short.");
  const view = new DataView(buffer);
  return {
    width: view.getUint32(0, true),
    height: view.getUint32(4, true),
    bytes: new Uint8Array(buffer, 8),
  };
}
