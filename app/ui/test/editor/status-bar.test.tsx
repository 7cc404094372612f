import assert from "node:assert/strict";
import { describe, it } from "node:test";
import "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import { composedStatus, StatusBar } from "../../src/editor/StatusBar";
import type { Status } from "../../src/editor/StatusBar";
import { setLang, t as translate } from "../../src/i18n";

describe("status bar", () => {
  it("shows the message in the language chosen since it was set, the back end's words too", async (t) => {
    // Each message was set while the page was in English; the bar is then switched to Thai with
    // its own language buttons.
    setLang("en");
    const cases: Array<{ what: string; status: Status; english: string; thai: string }> = [
      {
        what: "a plain text",
        status: { text: "Auto is reading the photo…", tone: "busy" },
        english: "Auto is reading the photo…",
        thai: "กำลังอ่านภาพเพื่อปรับอัตโนมัติ…",
      },
      {
        what: "a text with a value",
        status: { text: "Added {name} to the stack", tone: "ok", params: { name: "Grain" } },
        english: "Added Grain to the stack",
        thai: "เพิ่ม Grain ในสแต็กแล้ว",
      },
      {
        what: "a message put together",
        status: composedStatus(() => translate("Saved for this session only —") + " disk full", "error"),
        english: "Saved for this session only — disk full",
        thai: "บันทึกไว้เฉพาะรอบนี้ — disk full",
      },
      {
        what: "the back end's own words, which the table holds",
        status: { text: "No photo open", tone: "error" },
        english: "No photo open",
        thai: "ไม่มีภาพที่เปิดอยู่",
      },
      {
        what: "a text the table does not hold (the system's words about a file)",
        status: { text: "/p/IMG_0012.jpg: Permission denied", tone: "error" },
        english: "/p/IMG_0012.jpg: Permission denied",
        thai: "/p/IMG_0012.jpg: Permission denied",
      },
    ];
    t.after(() => setLang("en"));
    for (const { what, status, english, thai } of cases) {
      const { root, unmount } = await mount(<StatusBar status={status} extras={[]} />);
      try {
        const shown = () => root.querySelector(".status-text")!.textContent;
        const choose = (label: string) =>
          act(async () => {
            Simulate.click(
              [...root.querySelectorAll(".lang-switch .ui-btn")].find((b) => b.textContent === label)!,
            );
          });
        // The text gives way to the right-hand group: its whole text stays its tooltip.
        const tooltip = () => root.querySelector(".status")!.getAttribute("title");
        assert.equal(shown(), english, what);
        assert.equal(tooltip(), english, `${what}: the tooltip`);
        await choose("ไทย");
        assert.equal(shown(), thai, `${what}, in Thai`);
        assert.equal(tooltip(), thai, `${what}: the tooltip in Thai`);
        assert.equal(
          root.querySelector(".status-keys")!.textContent,
          "Ctrl+O เปิด · F ซ่อนแผง · B ข้าม · C เปรียบเทียบ · H เส้นนำ",
        );
        await choose("English");
        assert.equal(shown(), english, `${what}, back in English`);
      } finally {
        unmount();
      }
    }
  });
});
