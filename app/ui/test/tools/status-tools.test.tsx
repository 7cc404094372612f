import assert from "node:assert/strict";
import { afterEach, describe, it, mock } from "node:test";
import { installShell, removeShell } from "../dom";
import { memoryStorage } from "../fake-shell";
import React from "react";
import { act, mount, Simulate } from "../react";
import { gpuBadge, lastPreviewText, shortGpuName } from "../../src/tools/gpu-text";
import type { GpuStatus } from "../../src/tools/gpu-text";
import { noticeLabel, panelRow, profileTooltip } from "../../src/tools/info-text";
import { GpuBadge } from "../../src/tools/GpuBadge";
import { UpdateBadge } from "../../src/tools/UpdateBadge";
import { SupportWindow } from "../../src/tools/SupportWindow";

const id = (s: string) => s;
const status = (over: Partial<GpuStatus> = {}): GpuStatus => ({
  mode: "auto",
  engine: "gpu",
  name: "NVIDIA GeForce RTX 4070 (Laptop GPU)",
  kind: "dedicated",
  backend: "Dx12",
  note: null,
  previewMs: 84,
  previewWidth: 1600,
  previewOnGpu: true,
  ...over,
});
// Lets the fake shell's answers (microtasks) reach the components, with or without mocked timers.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

afterEach(() => {
  mock.timers.reset();
  removeShell();
  document.body.innerHTML = "<div id='root'></div>";
});

describe("GPU badge texts", () => {
  it("shortens card names and keeps a name made only of removed words", () => {
    const cases: Array<[string | null, string]> = [
      ["NVIDIA GeForce RTX 4070 (Laptop GPU)", "RTX 4070"],
      ["Intel(R) UHD Graphics 770", "UHD 770"],
      ["AMD Radeon(TM) RX 7600", "RX 7600"],
      ["NVIDIA GeForce", "NVIDIA GeForce"],
      [null, ""],
      ["Radeonic X1", "Radeonic X1"],
    ];
    for (const [name, short] of cases) assert.equal(shortGpuName(name), short, String(name));
  });

  it("labels each engine state and writes the last preview", () => {
    assert.deepEqual(gpuBadge(null, id), { label: "GPU…", tone: "muted" });
    assert.deepEqual(gpuBadge(status(), id), { label: "GPU · RTX 4070", tone: "ok" });
    assert.equal(gpuBadge(status({ engine: "cpu", mode: "off" }), id).label, "CPU");
    assert.equal(gpuBadge(status({ engine: "cpu" }), id).label, "CPU (no GPU)");
    assert.equal(lastPreviewText(status()), "84 ms (GPU, 1600 px)");
    assert.equal(lastPreviewText(status({ previewMs: null })), "—");
  });

  it("polls every 3 s until unmounted, and shows a failed mode change in the popover", async () => {
    mock.timers.enable({ apis: ["setInterval"] });
    const { calls } = installShell((name) => {
      if (name === "gpu_set_mode") throw "Could not save the setting: disk full";
      return status();
    });
    const { root, unmount } = await mount(<GpuBadge />);
    await settle();
    const badge = root.querySelector(".gpu-badge")!;
    assert.equal(badge.textContent, "GPU · RTX 4070");
    assert.ok(badge.classList.contains("gpu-ok"));
    await act(async () => {
      mock.timers.tick(6000);
    });
    assert.equal(calls.filter((c) => c.name === "gpu_status").length, 3);
    await act(async () => {
      Simulate.click(badge);
    });
    await settle();
    assert.match(
      root.querySelector(".gpu-pop")!.textContent!,
      /NVIDIA GeForce RTX 4070 \(Laptop GPU\) \(dedicated, Dx12\)/,
    );
    const radios = root.querySelectorAll<HTMLInputElement>(".gpu-pop input[type=radio]");
    await act(async () => {
      Simulate.change(radios[1]);
    });
    await settle();
    assert.equal(calls.find((c) => c.name === "gpu_set_mode")!.args.mode, "off");
    assert.equal(root.querySelector(".gpu-error")!.textContent, "Could not save the setting: disk full");
    unmount();
    const before = calls.length;
    mock.timers.tick(9000);
    assert.equal(calls.length, before);
  });
});

describe("update badge", () => {
  it("asks once after 4 s, announces a newer version, and stays silent for a hidden one", async () => {
    mock.timers.enable({ apis: ["setTimeout"] });
    const store = memoryStorage();
    const { calls } = installShell(() => ({ version: "9.9.9", notes: "" }));
    const first = await mount(<UpdateBadge />);
    await act(async () => {
      mock.timers.tick(3999);
    });
    assert.equal(calls.length, 0);
    await act(async () => {
      mock.timers.tick(1);
    });
    await settle();
    assert.equal(first.root.querySelector(".update-badge")!.textContent, "Update 9.9.9");
    await act(async () => {
      Simulate.click(first.root.querySelector(".update-close")!);
    });
    assert.equal(first.root.innerHTML, "");
    assert.equal(store["lumaquill.updateDismissed"], "9.9.9");
    first.unmount();
    const again = await mount(<UpdateBadge />);
    await act(async () => {
      mock.timers.tick(4000);
    });
    await settle();
    assert.equal(again.root.innerHTML, "");
    again.unmount();
  });
});

describe("information windows", () => {
  it("writes the plug-in rows and the profile tooltip", () => {
    assert.deepEqual(panelRow({ state: "outdated" }, id), { text: "Older version ({v})", button: "Update" });
    assert.deepEqual(panelRow({ state: "unknown" }, id), {
      text: "Cannot check (Creative Cloud Desktop not found)",
      button: "Install",
    });
    assert.equal(panelRow(null, id).text, "Checking…");
    assert.equal(
      profileTooltip({ colorProfile: "Display P3", hasExif: false, colorNote: null }, id).split("\n").length,
      2,
    );
    assert.equal(
      profileTooltip({ colorProfile: "sRGB", hasExif: true, colorNote: "Converted" }, id).split("\n").length,
      3,
    );
    assert.deepEqual(["LICENSE.txt", "zlib.TXT", "notes"].map(noticeLabel), ["LICENSE", "zlib.TXT", "notes"]);
  });

  it("shows the plug-in states, installs the Filter plug-in, and opens the licences and a failing report on top", async () => {
    const { calls } = installShell((name) => {
      if (name === "photoshop_plugin_state") return { state: "outdated", version: null };
      if (name === "filter_plugin_state") return "missing";
      if (name === "install_filter_plugin") return "already";
      if (name === "third_party_notices")
        return [
          ["onnxruntime.txt", "MIT"],
          ["zlib.TXT", "zlib licence"],
        ];
      if (name === "diagnostics") throw "Diagnostics are not available in this build.";
      return null;
    });
    const onClose = mock.fn();
    const { unmount } = await mount(<SupportWindow onClose={onClose} />);
    await settle();
    const row = (which: string) => document.querySelector(`[data-row="${which}"]`)!;
    assert.match(row("panel").textContent!, /Older version \(\?\)Update/);
    assert.match(row("filter").textContent!, /Not installedInstall/);
    await act(async () => {
      Simulate.click(row("filter").querySelector(".plugin-btn")!);
    });
    await settle();
    assert.equal(row("filter").textContent, "Filter menu (Filter ▸ Lumaquill)Installed");
    assert.equal(
      document.querySelector(".support-message")!.textContent,
      "The Filter plug-in is already installed: Filter ▸ Lumaquill in Photoshop.",
    );
    const link = (text: string) =>
      [...document.querySelectorAll(".support-links .text-btn")].find((b) => b.textContent === text)!;
    await act(async () => {
      Simulate.click(link("Open-source licences"));
    });
    await settle();
    assert.deepEqual(
      [...document.querySelectorAll(".notice-tab")].map((b) => b.textContent),
      ["onnxruntime", "zlib.TXT"],
    );
    await act(async () => {
      Simulate.click(document.querySelectorAll(".notice-tab")[1]);
    });
    assert.equal(document.querySelector(".notices-text")!.textContent, "zlib licence");
    await act(async () => {
      Simulate.click(link("Copy diagnostics"));
    });
    await settle();
    const diagnostics = document.querySelector('[aria-label="Diagnostics"]')!;
    assert.equal(
      diagnostics.querySelector(".info-error")!.textContent,
      "Diagnostics are not available in this build.",
    );
    const copy = [...diagnostics.querySelectorAll(".btn-gold")].find((b) => b.textContent === "Copy")!;
    assert.equal(
      copy.getAttribute("aria-disabled") ?? String(copy.classList.contains("is-disabled")),
      "true",
    );
    // A press on the licences' cover closes only that window.
    const covers = document.querySelectorAll(".info-cover");
    assert.equal(covers.length, 3);
    await act(async () => {
      Simulate.mouseDown(covers[1]);
    });
    assert.equal(document.querySelectorAll(".info-cover").length, 2);
    assert.equal(onClose.mock.callCount(), 0);
    assert.equal(calls.filter((c) => c.name === "diagnostics").length, 1);
    unmount();
  });
});
