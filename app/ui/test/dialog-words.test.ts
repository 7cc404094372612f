// The words the page gives the shell's native dialogs: in the page's language where its table has
// them, for every dialog the page asks for.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "./dom";
import { windowPhoto } from "./editor/screen-window";
import { fakeShell } from "./fake-shell";
import { openImage, resetDocumentForTests } from "../src/bridge";
import { resetNativeEffects } from "../src/bridge/native";
import { pickWatermarkImage } from "../src/dialogs/watermark";
import { setLang } from "../src/i18n";
import { exportPresets, importPresets } from "../src/presets/user-presets";
import { applyPipelineAsNewLayer, batch } from "../src/render";
import { resetRenderServices } from "../src/render/services";
import { openFlow, reportError } from "../src/start/open-flow";

// Every dialog the page asks for, answered as cancelled: what it does, the call it makes, and the
// words it gives (those of its call, unless it has its own).
const DIALOGS: Array<{ named: string; call: string; words?: "output"; run: () => Promise<unknown> }> = [
  { named: "Ctrl+O", call: "dialog.open", run: () => openImage() },
  { named: "the batch's photos", call: "dialog.open", run: () => batch.pickFiles() },
  { named: "the batch's folder", call: "dialog.open", run: () => batch.pickFolder() },
  {
    named: "the batch's output folder",
    call: "dialog.open",
    words: "output",
    run: () => batch.pickOutputFolder(),
  },
  { named: "presets import", call: "dialog.open", run: () => importPresets() },
  { named: "the watermark's picture", call: "dialog.open", run: () => pickWatermarkImage() },
  { named: "presets export", call: "dialog.save", run: () => exportPresets([]) },
  {
    named: "Save As",
    call: "dialog.save",
    run: async () => {
      await openImage("/p/holiday.jpg");
      await applyPipelineAsNewLayer({ getSteps: () => [], process: async (image) => image }).catch(
        () => null,
      );
    },
  },
  { named: "an error", call: "dialog.message", run: () => reportError("Open a photo first.") },
  { named: "the colour note", call: "dialog.message", run: () => openFlow("/p/holiday.jpg") },
];

// The dialogs' words as each language gives them; the table has no word for the save dialog's
// Save button, which GTK keeps.
const WORDS = {
  en: {
    "dialog.open": { title: "Open", acceptLabel: "Open", cancelLabel: "Cancel" },
    output: { title: "Choose where to save.", acceptLabel: "Open", cancelLabel: "Cancel" },
    "dialog.save": { title: "Save As…", cancelLabel: "Cancel", okLabel: "OK" },
    "dialog.message": { okLabel: "OK" },
  },
  th: {
    "dialog.open": { title: "เปิด", acceptLabel: "เปิด", cancelLabel: "ยกเลิก" },
    output: { title: "เลือกที่บันทึก", acceptLabel: "เปิด", cancelLabel: "ยกเลิก" },
    "dialog.save": { title: "บันทึกเป็น…", cancelLabel: "ยกเลิก", okLabel: "ตกลง" },
    "dialog.message": { okLabel: "ตกลง" },
  },
} as const;

// The words of a request: a file dialog's title and buttons, a message box's buttons (its title is
// the message's own).
const wordsOf = (call: string, args: Record<string, unknown>) =>
  Object.fromEntries(
    (call === "dialog.message"
      ? ["acceptLabel", "cancelLabel", "okLabel"]
      : ["title", "acceptLabel", "cancelLabel", "okLabel"]
    )
      .filter((key) => args[key] !== undefined)
      .map((key) => [key, args[key]]),
  );

beforeEach(() => {
  resetDocumentForTests();
  resetNativeEffects();
  resetRenderServices();
});

describe("the shell's dialogs", () => {
  for (const lang of ["en", "th"] as const)
    it(`are asked for in the page's words, in ${lang}`, async () => {
      setLang(lang);
      for (const { named, call, words, run } of DIALOGS) {
        const f = fakeShell((name) => {
          if (name === "open_image") return { ...windowPhoto("/p/holiday.jpg"), colorNote: "Colour profile" };
          if (name === "native_effects") return ["core.basic"];
          return null;
        });
        await run();
        const asked = f.calls.filter((c) => c.name === call);
        assert.equal(asked.length, 1, `${named}: ${f.names().join(", ")}`);
        const args = asked[0].args as Record<string, unknown>;
        const given = words ?? (call as keyof (typeof WORDS)["en"]);
        assert.deepEqual(wordsOf(call, args), WORDS[lang][given], named);
      }
      setLang("en");
    });
});
