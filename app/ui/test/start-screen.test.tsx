import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { flush, installShell, removeShell } from "./dom";
import React from "react";
import ReactDOM from "react-dom";
import { DESKTOP_API_MISSING } from "../src/bridge";
import { StartScreen } from "../src/StartScreen";

async function render(): Promise<Element> {
  const root = document.getElementById("root")!;
  ReactDOM.unmountComponentAtNode(root);
  ReactDOM.render(<StartScreen />, root);
  for (let i = 0; i < 20 && root.querySelector("[data-state=loading]"); i++) await flush();
  return root;
}

describe("start screen", () => {
  it("shows what the back end answered", async () => {
    installShell(() => ["core.basic", "filter.bw"]);
    const root = await render();
    assert.equal(root.querySelector("[data-state]")?.getAttribute("data-state"), "ready");
    assert.equal(root.querySelector("#native-count")?.textContent, "The native engine renders 2 effects.");
    assert.deepEqual([...root.querySelectorAll("li")].map((li) => li.textContent), ["core.basic", "filter.bw"]);
  });

  it("shows why it cannot reach the back end", async () => {
    removeShell();
    const root = await render();
    assert.equal(root.querySelector(".is-error")?.textContent, DESKTOP_API_MISSING);
    ReactDOM.unmountComponentAtNode(document.getElementById("root")!);
  });
});
