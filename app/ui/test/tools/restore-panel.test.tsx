import assert from "node:assert/strict";
import { describe, it, mock } from "node:test";
import { fakeNative, removeShell } from "../dom";
import React from "react";
import { act, mount, Simulate } from "../react";
import { createShell } from "../../src/shell/api";
import { setLang } from "../../src/i18n";
import { RestoreButton } from "../../src/tools/RestoreButton";
import { noiseWord, runningKind, secondsLeft, setRunning } from "../../src/tools/restore-text";

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

describe("AI tool panel", () => {
  it("works out the time left and the noise word", () => {
    assert.equal(secondsLeft(0, 8, 0, 5000), null);
    assert.equal(secondsLeft(2, 8, 0, 5000), 15);
    assert.equal(secondsLeft(8, 8, 0, 5000), 0);
    assert.deepEqual([1.4, 1.5, 4.9, 5].map(noiseWord), ["low", "medium", "medium", "high"]);
  });

  it("runs a tool with its progress, reports a cancellation as a plain message, and holds the other tools meanwhile", async (t) => {
    const fake = fakeNative();
    (window as unknown as { __LUMAQUILL__: unknown }).__LUMAQUILL__ = createShell(
      fake.native,
      window as unknown as EventTarget,
    );
    const answer = () => {
      for (const s of fake.sent.splice(0)) {
        const args = JSON.parse(s.payload as string);
        if (s.name === "ai_restore_status")
          fake.json(s.id, { available: true, applied: false, kind: args.kind });
        else if (s.name === "ai_noise_level") fake.error(s.id, "No photo open");
        else fake.sent.push(s);
      }
    };
    const onStatus = mock.fn();
    const view = await mount(
      <div>
        <RestoreButton kind="denoise" onStatus={onStatus} />
        <RestoreButton kind="sharpen" onStatus={() => undefined} />
      </div>,
    );
    // Whether the test passes or not: the panel's once-a-second clock of a running tool stops with
    // the unmount (a clock left running would keep the test process alive), and nothing is left
    // running, in Thai or on the window for the next test.
    t.after(view.unmount);
    t.after(() => {
      setRunning(null);
      setLang("en");
      removeShell();
    });
    answer();
    await settle();
    const [denoise, sharpen] = [...view.root.querySelectorAll(".denoise-wrap")];
    await act(async () => {
      Simulate.click(denoise.querySelector(".tool-btn")!);
    });
    answer();
    await settle();
    const run = [...denoise.querySelectorAll(".btn-gold")].find((b) => b.textContent === "Run AI Denoise")!;
    await act(async () => {
      Simulate.click(run);
    });
    const call = fake.sent.find((s) => s.name === "ai_restore")!;
    const args = JSON.parse(call.payload as string);
    assert.deepEqual([args.kind, args.strength, args.sharpness], ["denoise", 0.6, 0.6]);
    assert.equal(runningKind(), "denoise");
    await act(async () => {
      fake.native.onChannel!(
        call.channels![0],
        JSON.stringify({ done: 2, total: 8, slow: false, cpu: true }),
      );
    });
    assert.match(denoise.querySelector(".denoise-info")!.textContent!, /^Part 2 of 8/);
    assert.match(denoise.querySelector(".denoise-warn")!.textContent!, /^Running on the CPU this time/);
    const [text, tone, compose] = onStatus.mock.calls.at(-1)!.arguments as [string, string, () => string];
    assert.deepEqual([text, tone], ["AI Denoise: part 2 of 8", "busy"]);
    // The message is put together again in the language of the moment.
    await act(async () => {
      setLang("th");
    });
    assert.equal(compose(), "AI Denoise: ส่วนที่ 2 จาก 8");
    await act(async () => {
      setLang("en");
    });
    assert.equal(compose(), text);
    await act(async () => {
      Simulate.click(sharpen.querySelector(".tool-btn")!);
    });
    answer();
    await settle();
    assert.equal(
      sharpen.querySelector(".denoise-row .denoise-info")!.textContent,
      "Wait — another AI tool is working.",
    );
    await act(async () => {
      fake.error(call.id, "Processing cancelled");
    });
    await settle();
    assert.deepEqual(onStatus.mock.calls.at(-1)!.arguments.slice(0, 2), ["Processing cancelled", "ok"]);
    assert.equal(runningKind(), null);
    assert.equal(
      sharpen.querySelector(".denoise-row .denoise-info")!.textContent,
      "Big photos take a while without a graphics card.",
    );
  });
});
