import assert from "node:assert/strict";
import { beforeEach, describe, it, mock } from "node:test";
import "../dom";
import React from "react";
import { fakeShell, memoryStorage, settle } from "../fake-shell";
import { currentDocument, resetDocumentForTests, RETURNED_EVENT, START_PRESET_EVENT } from "../../src/bridge";
import type { DocumentInfo } from "../../src/bridge";
import { setLang } from "../../src/i18n";
import { APP_VERSION, dismissVersion, shouldNotify } from "../../src/start/version";
import { aiToolNames, FILTER_NOTE, openFlow } from "../../src/start/open-flow";
import { isOpenShortcut, startPage } from "../../src/start/entry";
import type { ScreenProps } from "../../src/start/entry";

const doc = (over: Partial<DocumentInfo> = {}): DocumentInfo => ({
  id: 1,
  name: "a.jpg",
  path: "/p/a.jpg",
  width: 4,
  height: 3,
  returnTo: null,
  filter: false,
  startPreset: null,
  colorNote: null,
  ...over,
});

beforeEach(() => {
  resetDocumentForTests();
  setLang("en");
});

describe("version notice rules", () => {
  it("notifies only of a newer, well-formed version that was not dismissed", () => {
    memoryStorage();
    const cases: Array<[unknown, string, boolean]> = [
      [{ version: "v0.1.164" }, "0.1.163", true],
      [{ version: " 0.2.0 " }, "0.1.163", true],
      [{ version: "0.1.163" }, "0.1.163", false],
      [{ version: "0.1" }, "0.1.163", false],
      [{ version: "0.1.99" }, "0.1.163", false],
      [{ version: "1.0.0" }, "x", false],
      [null, "0.1.163", false],
      [{ version: "0.1.164-beta" }, "0.1.163", false],
      [{ version: 164 }, "0.1.163", false],
    ];
    for (const [info, current, notify] of cases)
      assert.equal(shouldNotify(info as never, current), notify, JSON.stringify(info));
    dismissVersion("v0.1.164");
    assert.equal(shouldNotify({ version: "v0.1.164" }, APP_VERSION), false);
    assert.equal(shouldNotify({ version: "0.1.164" }, APP_VERSION), true, "another text of the version");
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new Error("denied");
      },
    });
    assert.equal(shouldNotify({ version: "0.1.164" }, APP_VERSION), true);
    assert.doesNotThrow(() => dismissVersion("0.1.165"));
  });
});

describe("open flow", () => {
  it("names the AI tools of a recorded edit", () => {
    assert.equal(aiToolNames(["denoise", "sharpen", "detail"]), "AI Denoise, AI Sharpen, AI Detail");
    assert.equal(aiToolNames(["detail", "warp", 3]), "AI Detail");
    assert.equal(aiToolNames("denoise"), "");
  });

  it("hands over the start edit and shows the filter, AI and colour notes one after another", async () => {
    const store = memoryStorage();
    const preset = { name: "x", aiTools: ["denoise", "other"] };
    let dontShow = false;
    const f = fakeShell((name) => {
      if (name === "open_image")
        return doc({
          filter: true,
          returnTo: "photoshop",
          startPreset: preset,
          colorNote: "Converted from Adobe RGB.",
        });
      if (name === "dialog.ask") return !dontShow;
      return null;
    });
    const presets: unknown[] = [];
    window.addEventListener(START_PRESET_EVENT, (e) => presets.push((e as CustomEvent).detail));
    await openFlow("/p/job.lqjob", true);
    assert.deepEqual(presets, [preset]);
    const dialogs = f.calls.filter((c) => c.name.startsWith("dialog."));
    assert.deepEqual(
      dialogs.map((c) => [
        c.name,
        (c.args as Record<string, unknown>).title,
        (c.args as Record<string, unknown>).kind,
      ]),
      [
        ["dialog.ask", "Lumaquill", "info"],
        ["dialog.message", "Lumaquill", "info"],
        ["dialog.message", "Colour profile", "warning"],
      ],
    );
    assert.equal((dialogs[0].args as Record<string, unknown>).message, FILTER_NOTE);
    assert.equal((dialogs[0].args as Record<string, unknown>).cancelLabel, "Don't show again");
    assert.match(
      String((dialogs[1].args as Record<string, unknown>).message),
      /^This edit was made with AI Denoise\. /,
    );
    assert.equal(store["lumaquill.filterNote.hidden"], undefined);
    dontShow = true;
    await openFlow("/p/job.lqjob");
    assert.equal(store["lumaquill.filterNote.hidden"], "1");
    f.calls.length = 0;
    await openFlow("/p/job.lqjob");
    assert.deepEqual(
      f.calls.filter((c) => c.name.startsWith("dialog.")).map((c) => c.name),
      ["dialog.message", "dialog.message"],
      "no filter note after Don't show again",
    );
  });

  it("reports failures as text through the error dialog, and a cancelled dialog quietly", async () => {
    memoryStorage();
    const errors = mock.method(console, "error", () => undefined);
    const f = fakeShell((name) => {
      if (name === "open_image") throw "Cannot read this file: <b>x</b>";
      if (name === "dialog.open") return null;
      return null;
    });
    await openFlow("/p/x.jpg");
    await openFlow("/p/x.webp");
    await openFlow();
    const shown = f.calls
      .filter((c) => c.name === "dialog.message")
      .map((c) => c.args as Record<string, unknown>);
    assert.deepEqual(
      shown.map((a) => [a.message, a.title, a.kind]),
      [
        ["Cannot read this file: <b>x</b>", "Lumaquill", "error"],
        ["Cannot open “.webp” files yet — use JPEG, TIFF or PNG.", "Lumaquill", "error"],
      ],
    );
    assert.deepEqual(errors.mock.calls[0].arguments, ["[Lumaquill]", "Cannot read this file: <b>x</b>"]);
    assert.equal(currentDocument(), null);
    errors.mock.restore();
  });
});

describe("page start", () => {
  it("wires the shortcut, drops, the window guard and the close after a send-back", async () => {
    memoryStorage();
    const log = mock.method(console, "info", () => undefined);
    mock.timers.enable({ apis: ["setTimeout"] });
    let screen: ScreenProps | null = null;
    const f = fakeShell((name) => {
      if (name === "startup_path") return "/p/start.jpg";
      if (name === "open_image") return doc({ returnTo: "lightroom" });
      if (name === "dialog.open") return null;
      return null;
    });
    try {
      const page = startPage((props) => {
        screen = props;
        return null;
      });
      const links = [...document.head.querySelectorAll("link")];
      assert.deepEqual(
        links.map((l) => l.getAttribute("href")),
        ["styles/main.css", "styles/desktop.css"],
      );
      // The screen and the photo named on the command line wait for the style sheets, loaded or
      // failed.
      links[0].dispatchEvent(new window.Event("load"));
      await settle();
      assert.deepEqual([screen, f.names()], [null, []], "nothing before both sheets are there");
      links[1].dispatchEvent(new window.Event("error"));
      await settle();
      assert.equal(screen!.mode, "desktop");
      mock.timers.tick(1);
      await settle();
      const opens = () => f.calls.filter((c) => c.name === "open_image").map((c) => c.args);
      assert.deepEqual(opens(), [{ path: "/p/start.jpg", fromCommandLine: true }]);

      for (const [key, ctrlKey, shiftKey] of [
        ["O", true, true],
        ["o", false, false],
      ] as const)
        document.dispatchEvent(new window.KeyboardEvent("keydown", { key, ctrlKey, shiftKey }));
      mock.timers.tick(1);
      await settle();
      assert.equal(
        f.calls.filter((c) => c.name === "dialog.open").length,
        1,
        "Ctrl+Shift+O opens, O alone does not",
      );
      f.drop(["/p/dropped.png", "/p/second.png"]);
      mock.timers.tick(1);
      await settle();
      assert.deepEqual(opens()[1], { path: "/p/dropped.png", fromCommandLine: false });

      assert.equal(await f.requestClose(), true, "no guard yet");
      let asked = 0;
      const dropped: string[] = [];
      screen!.windowGuard.close = () => asked++;
      screen!.windowGuard.drop = (path) => dropped.push(path);
      assert.equal(await f.requestClose(), false);
      assert.equal(asked, 1);
      f.drop(["/p/third.png"]);
      mock.timers.tick(1);
      await settle();
      assert.deepEqual([dropped, opens().length], [["/p/third.png"], 2], "the screen's guard takes a drop");

      window.dispatchEvent(new Event(RETURNED_EVENT));
      mock.timers.tick(599);
      await settle();
      assert.ok(!f.names().includes("window.destroy"));
      mock.timers.tick(1);
      await settle();
      mock.timers.tick(1);
      await settle();
      const names = f.names();
      assert.ok(
        names.indexOf("cancel_return") >= 0 &&
          names.indexOf("cancel_return") < names.indexOf("window.destroy"),
      );
      assert.equal(page.isClosing(), true);
      assert.equal(await f.requestClose(), true, "the guard no longer holds once closing");
      assert.equal(asked, 1);
      assert.deepEqual(log.mock.calls[0].arguments, ["[Lumaquill] desktop app started"]);
    } finally {
      mock.timers.reset();
      log.mock.restore();
    }
  });

  it("knows the open shortcut", () => {
    const cases: Array<[string, boolean, boolean, boolean]> = [
      ["o", true, false, true],
      ["O", false, true, true],
      ["o", false, false, false],
      ["p", true, false, false],
    ];
    for (const [key, ctrlKey, metaKey, open] of cases)
      assert.equal(isOpenShortcut({ key, ctrlKey, metaKey }), open);
  });
});

describe("screen guard", () => {
  it("shows a failing screen's message as text instead of a blank window", async () => {
    const { mount } = await import("../react");
    const { ScreenGuard } = await import("../../src/start/ScreenGuard");
    const errors = mock.method(console, "error", () => undefined);
    function Broken(): React.ReactElement {
      throw new Error("<b>Internal state error</b>");
    }
    const m = await mount(
      <ScreenGuard>
        <Broken />
      </ScreenGuard>,
    );
    assert.equal(m.root.querySelector(".status-error")?.textContent, "<b>Internal state error</b>");
    assert.equal(m.root.querySelector("b"), null, "never as markup");
    assert.equal(m.root.querySelector("[data-state]")?.getAttribute("data-state"), "error");
    errors.mock.restore();
    m.unmount();
  });
});
