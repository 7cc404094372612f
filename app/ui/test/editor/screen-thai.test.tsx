import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until, windowAnswer } from "./screen-window";
import ReactDOM from "react-dom";
import { deferred, fakeShell, memoryStorage } from "../fake-shell";
import { act, Simulate } from "../react";
import { freshRenders } from "../render/canvas";
import { setLang } from "../../src/i18n";
import { App } from "../../src/editor/App";
import { startPage } from "../../src/start/entry";

// The editing screen in Thai as the page's start shows it, over a fake shell: every text its
// status bar and saving card show on the way (a photo opened, its previews rendered, a save with
// a drop behind its card) is in Thai, and the card's seconds start at 0 on every save.

const root = () => document.getElementById("root")!;
const q = <E extends HTMLElement>(selector: string) => root().querySelector<E>(selector);
const click = (el: HTMLElement) => act(() => Simulate.click(el));
const mainButton = () => q(".adjust-footer .btn-save")!;
const savingCard = () => q(".save-card");

// Every text a part of the screen has shown since `watch` began, the passing ones included: the
// value a text had before each change, and the text after it.
function watch(selectors: string[]) {
  const seen = new Set<string>();
  const inside = (node: Node | null) => {
    const el = node instanceof window.Element ? node : node?.parentElement;
    return selectors.some((s) => el?.closest(s));
  };
  const note = (text: string | null | undefined) => {
    if (text) seen.add(text);
  };
  const observer = new window.MutationObserver((records) => {
    for (const r of records) {
      if (!inside(r.target)) continue;
      note(r.oldValue);
      r.removedNodes.forEach((n) => note(n.textContent));
    }
    for (const s of selectors)
      root()
        .querySelectorAll(s)
        .forEach((el) => note(el.textContent));
  });
  observer.observe(root(), {
    subtree: true,
    childList: true,
    characterData: true,
    characterDataOldValue: true,
  });
  for (const s of selectors)
    root()
      .querySelectorAll(s)
      .forEach((el) => note(el.textContent));
  return {
    seen,
    stop: () => {
      observer.takeRecords();
      observer.disconnect();
    },
  };
}

// The Latin words of a text shown in Thai, but for the file names and the unit "ms".
const latinWords = (text: string) =>
  text
    .replace(/[\w-]+\.(jpg|jpeg|png|tif|tiff)\b/gi, "")
    .replace(/\bms\b/g, "")
    .match(/[A-Za-z]+/g) ?? [];

describe("the editing screen in Thai", () => {
  it("shows every status and the saving card in Thai, and starts each save's seconds at 0", async () => {
    const store = memoryStorage();
    store["lumaquill.lang"] = "th";
    setLang("th");
    freshRenders();
    document.head.innerHTML = "";
    document.body.innerHTML = '<div id="root"></div>';
    let dialog = deferred<string | null>();
    let exported = deferred<string>();
    const f = fakeShell((name, args) => {
      const shared = windowAnswer(name, args);
      if (shared !== undefined) return shared;
      if (name === "dialog.save") return dialog.promise;
      if (name === "export_image") return exported.promise;
      return null;
    });
    const realNow = Date.now;
    let later = 0;
    Date.now = () => realNow() + later;
    const status = watch([".status-text"]);
    try {
      startPage(App);
      for (const link of document.head.querySelectorAll("link")) link.dispatchEvent(new window.Event("load"));
      await until("the photo's preview is on the stage", () => q(".preview-frame") !== null);
      await until("the preview's figures are shown", () => /×/.test(q(".status-text")!.textContent!));
      // Refresh renders the preview again.
      click(q<HTMLElement>(".adjust-footer .ui-btn[title='อ่านเอกสารใหม่']")!);
      await until(
        "the render has run and its figures are shown again",
        () =>
          f.names().filter((n) => n === "render_native").length >= 2 &&
          /×/.test(q(".status-text")!.textContent!),
      );

      // Two saves, each with a drop behind its card; the first runs three seconds.
      const card = watch([".save-card"]);
      // The seconds each save's card showed.
      const cardTimes: string[][] = [];
      for (const [i, file] of ["/p/out.jpg", "/p/again.jpg"].entries()) {
        await until(
          "the main button can be pressed",
          () => mainButton().getAttribute("aria-disabled") !== "true",
        );
        const times = watch([".save-card-time"]);
        click(mainButton());
        await until("the saving card is up", () => savingCard() !== null);
        f.drop(["/p/other.jpg"]);
        if (i === 0) {
          // The clock moves on at every look, however late the card's own clock started.
          await until("the card counts three seconds or more", () => {
            later += 50;
            return Number(q(".save-card-time")!.textContent!.match(/\d+/)?.[0] ?? 0) >= 3;
          });
        }
        dialog.resolve(file);
        await until("the file is being written", () => f.names().includes("export_image"));
        exported.resolve(`Saved ${file.slice(3)} (3000×2000) in 2.4s`);
        await until("the save ended", () => savingCard() === null);
        times.stop();
        cardTimes.push([...new Set([...times.seen].map((text) => text.match(/\d+/)?.[0]))].map(String));
        dialog = deferred<string | null>();
        exported = deferred<string>();
      }
      card.stop();
      status.stop();

      const firstLast = cardTimes[0][cardTimes[0].length - 1];
      assert.ok(Number(firstLast) >= 3, `the first save counted its seconds: ${cardTimes[0]}`);
      // The second save runs on the real clock: it may count on, but it starts at 0.
      assert.equal(cardTimes[1][0], "0", `the second save's card starts at 0: ${cardTimes[1]}`);
      assert.ok(
        !cardTimes[1].includes(firstLast),
        `the second save never shows the first's time: ${cardTimes[1]}`,
      );
      const shown = [...status.seen, ...card.seen];
      for (const text of [
        "กำลังเรนเดอร์ภาพตัวอย่าง…",
        "กำลังบันทึก — ลากภาพมาวางอีกครั้งเมื่อเขียนไฟล์เสร็จแล้ว",
        "บันทึก again.jpg (3000×2000) แล้ว ใช้เวลา 2.4 วินาที",
      ])
        assert.ok(status.seen.has(text), `shown: ${text}`);
      assert.deepEqual(
        shown.filter((text) => latinWords(text).length > 0),
        [],
        "no English in the status bar or on the saving card",
      );
    } finally {
      Date.now = realNow;
      status.stop();
      ReactDOM.unmountComponentAtNode(root());
      setLang("en");
    }
  });
});
