import assert from "node:assert/strict";
import { describe, it, mock } from "node:test";
import { setPageAddress } from "../dom";
import { until, windowAnswer } from "../editor/screen-window";
import ReactDOM from "react-dom";
import { deferred, fakeShell, memoryStorage } from "../fake-shell";
import { freshRenders } from "../render/canvas";
import { resetDocumentForTests } from "../../src/bridge";
import { setLang } from "../../src/i18n";
import { App } from "../../src/editor/App";
import { startPage, startsOnPhoto } from "../../src/start/entry";

// The page the window starts on a photo with: from its first paint the stage says that the photo
// is being read, while the window looks for the photo (which may lie on a share that takes long)
// and reads it, until the photo shows; when no photo opens after all, it says that none is open.

const root = () => document.getElementById("root")!;
const heading = () => root().querySelector(".preview-empty h2")?.textContent ?? null;

// Every heading the empty stage showed, from the first render on.
function watchHeadings(): string[] {
  const seen: string[] = [];
  const note = () => {
    const text = heading();
    if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
  };
  new window.MutationObserver(note).observe(root(), { subtree: true, childList: true, characterData: true });
  return seen;
}

const READING = "Reading document…";
const NONE = "No photo open";

describe("the start on a photo", () => {
  it("reads the window's word from the page's address alone", () => {
    assert.equal(startsOnPhoto("?start=photo"), true);
    for (const search of ["", "?start=", "?start=photos", "?photo", "?x=photo"])
      assert.equal(startsOnPhoto(search), false, search);
  });

  const cases = [
    { name: "a photo that opens", onPhoto: true, found: "/p/big.jpg", opens: true, headings: [READING] },
    {
      name: "arguments that name no file",
      onPhoto: true,
      found: null,
      opens: false,
      headings: [READING, NONE],
    },
    {
      name: "a photo whose open fails",
      onPhoto: true,
      found: "/p/big.jpg",
      opens: false,
      headings: [READING, NONE],
    },
    { name: "no photo named", onPhoto: false, found: null, opens: false, headings: [NONE] },
  ];
  for (const c of cases) {
    it(`${c.name}: the stage shows ${c.headings.join(", then ")}`, async () => {
      memoryStorage();
      freshRenders();
      resetDocumentForTests();
      setLang("en");
      setPageAddress(c.onPhoto ? "lq://app/index.html?start=photo" : "lq://app/index.html");
      document.head.innerHTML = "";
      document.body.innerHTML = '<div id="root"></div>';
      const seen = watchHeadings();
      const found = deferred<string | null>();
      const opened = deferred<unknown>();
      const errors = mock.method(console, "error", () => undefined);
      const f = fakeShell((name, args) => {
        if (name === "startup_path") return found.promise;
        if (name === "open_image") return opened.promise;
        return windowAnswer(name, args) ?? null;
      });
      startPage(App);
      try {
        for (const link of document.head.querySelectorAll("link"))
          link.dispatchEvent(new window.Event("load"));
        await until("the screen is there", () => heading() !== null);
        assert.deepEqual(seen, [c.headings[0]], "the first paint");
        found.resolve(c.found);
        if (c.found) {
          await until("the photo is being opened", () => f.names().includes("open_image"));
          if (c.opens) opened.resolve(windowAnswer("open_image", { path: c.found }));
          else opened.reject("Cannot read this file");
        }
        if (c.opens)
          await until(
            "the photo's preview is on the stage",
            () => root().querySelector(".preview-frame") !== null,
          );
        else await until("the stage says how it ends", () => heading() === c.headings[c.headings.length - 1]);
        assert.deepEqual(seen, c.headings);
      } finally {
        ReactDOM.unmountComponentAtNode(root());
        errors.mock.restore();
      }
    });
  }
});
