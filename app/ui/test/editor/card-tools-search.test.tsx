import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import "../dom";
import React from "react";
import { deferred, fakeShell, settle } from "../fake-shell";
import { act, mount } from "../react";
import { resetDocumentForTests } from "../../src/bridge";
import { setLang } from "../../src/i18n";
import { useCardTools } from "../../src/editor/cards/use-card-tools";
import { screenActions } from "../../src/editor/screen/screen-actions";
import { NO_HOST } from "./no-host";
import { newScreenState, useScreenState } from "../../src/editor/screen/screen-store";
import type { Step } from "../../src/editor/stack";

const dustStep = (id: string): Step => ({
  id,
  effectId: "filter.dust-removal",
  enabled: true,
  opacity: 1,
  parameters: {},
});

beforeEach(() => {
  resetDocumentForTests();
  setLang("en");
});

describe("the automatic dust search", () => {
  it("searches a dust step added while another step's search runs, once that search ends", async () => {
    const replies = [deferred<number[]>(), deferred<number[]>()];
    let asked = 0;
    const f = fakeShell((name) => (name === "find_dust" ? replies[asked++].promise : null));
    const screen = screenActions({ ...newScreenState(), steps: [dustStep("a")] }, NO_HOST);
    function Screen() {
      useScreenState(screen.store);
      useCardTools(screen);
      return null;
    }
    const searches = () => f.names().filter((n) => n === "find_dust").length;
    const { unmount } = await mount(<Screen />);
    await act(async () => {
      await settle();
    });
    assert.equal(searches(), 1, "the first dust step is searched when it appears");

    await act(async () => {
      screen.dispatch("editSteps", (list) => [...list, dustStep("b")]);
      await settle();
    });
    assert.equal(searches(), 1, "one search at a time");
    await act(async () => {
      replies[0].resolve([]);
      await settle();
    });
    assert.equal(searches(), 2, "the step added during the first search is searched when it ends");
    await act(async () => {
      replies[1].resolve([]);
      await settle();
    });
    assert.equal(searches(), 2);
    unmount();
  });
});
