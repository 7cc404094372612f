// A ".cube" LUT file as a preset of one LUT step.
import { IMPORTED, type Preset } from "../model";
import { fnvHash } from "./hashes";
import { LUT_EFFECT_ID, lutCodec } from "./lut-codec";

export function convertCube(text: string, fileName: string): Preset {
  const codec = lutCodec();
  const { table, title } = codec.parseCube(text);
  const lut = codec.encodeLut(table);
  const base = fileName.replace(/\.cube$/i, "");
  const name = title.trim() !== "" ? title.trim() : base !== "" ? base : "LUT";
  return {
    schemaVersion: 1,
    id: `lut-${fnvHash(lut)}`,
    name,
    description: "Imported LUT (.cube).",
    collections: [IMPORTED],
    tags: ["LUT"],
    category: "Color",
    favorite: false,
    builtIn: false,
    effects: [
      { effect: LUT_EFFECT_ID, enabled: true, opacity: 1, params: { strength: 100, lut, lutName: name } },
    ],
  };
}
