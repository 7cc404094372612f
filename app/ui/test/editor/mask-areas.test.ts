import assert from "node:assert/strict";
import { regionOverlayKey } from "../../src/editor/screen/use-region-overlay";
import { defaultStep } from "../../src/editor/stack";
import { describe, it } from "node:test";
import { AreaSync } from "../../src/editor/cards/area-sync";
import {
  aiButtonKind,
  analysisFor,
  areaPayload,
  areasToSend,
  chooseAiKind,
  newAreaStep,
  previewSteps,
  toggleShape,
} from "../../src/editor/cards/mask-keys";
import type { AreaKind, AreaStep } from "../../src/editor/cards/mask-keys";

describe("mask keys", () => {
  it("keeps an ellipse's place when it is turned off and on again", () => {
    const p: Record<string, number> = { maskX: 20, maskY: 30 };
    const on = toggleShape(p, "ellipse");
    assert.equal(on.maskX, undefined);
    assert.equal(on.maskW, 30);
    assert.equal(on.maskUseEllipse, 1);
    Object.assign(p, on);
    Object.assign(p, toggleShape(p, "ellipse"));
    assert.equal(p.maskUseEllipse, 0);
    assert.equal(toggleShape(p, "ellipse").maskX, undefined);
  });

  it("asks for people for Hair, both maps for Behind, nothing for the focus kind", () => {
    const person = chooseAiKind({}, aiButtonKind({}, 3));
    assert.equal(person.maskAiKind, 3);
    const hair = chooseAiKind(person, 5);
    assert.deepEqual([hair.maskAiKind, hair.maskUseAi], [5, 1]);
    assert.deepEqual(analysisFor(5), {
      depth: false,
      people: true,
      busy: "AI is finding skin, hair and clothes…",
    });
    assert.deepEqual([analysisFor(9).depth, analysisFor(9).people], [true, true]);
    assert.deepEqual(analysisFor(22), { depth: false, people: false, busy: null });
    assert.equal(aiButtonKind({ maskUseAi: 1, maskAiKind: 7 }, 3), 0, "Person is on for kinds 3..21");
  });

  it("sends an area with no tool on as null, whatever its outside value", () => {
    const step = { ...newAreaStep("denoise"), parameters: { areaOutside: 40, maskUseEllipse: 0 } };
    assert.equal(areaPayload(step), null);
    assert.deepEqual(areasToSend({ denoise: step }, {}), []);
    assert.deepEqual(
      areasToSend({ denoise: step }, { denoise: "{}" }).map((x) => x.key),
      ["null"],
    );
  });

  it("shows a step's mask on its copy, an area's mask before the stack", () => {
    const steps = [
      { id: "a", parameters: {} },
      { id: "b", parameters: { x: 1 } },
    ];
    assert.equal(previewSteps(steps, null, null), steps);
    assert.deepEqual(previewSteps(steps, "b", null)[1].parameters, { x: 1, maskView: 1 });
    const area = newAreaStep("sharpen");
    assert.equal(previewSteps(steps, area.id, area)[0].id, "ai-area-view");
  });

  it("keys the zoomed view's sharp region by the edit it shows, the viewed mask included", () => {
    const steps = [
      { ...defaultStep("core.basic"), id: "a" },
      { ...defaultStep("core.basic"), id: "b", parameters: { exposure: 1 } },
    ];
    const area = newAreaStep("sharpen");
    const keys = [
      regionOverlayKey(steps, null, null, 0),
      regionOverlayKey(steps, "a", null, 0),
      regionOverlayKey(steps, "b", null, 0),
      regionOverlayKey(steps, area.id, area, 0),
      regionOverlayKey(steps, null, null, 1),
    ];
    assert.equal(new Set(keys).size, keys.length, JSON.stringify(keys));
    assert.equal(
      regionOverlayKey(steps, "b", null, 0),
      regionOverlayKey(
        steps.map((s) => ({ ...s })),
        "b",
        null,
        0,
      ),
    );
  });
});

describe("AI area sync", () => {
  const host = (areas: Partial<Record<AreaKind, AreaStep>>) => {
    const sent: Array<[string, unknown]> = [];
    const timers: Array<() => void> = [];
    const events: string[] = [];
    let fail = false;
    const sync = new AreaSync({
      areas: () => areas,
      send: async (kind, area) => {
        if (fail) throw new Error("No AI result to limit");
        sent.push([kind, area]);
      },
      onBusy: (b) => events.push(b ? "busy" : "idle"),
      onError: (t) => events.push("error:" + t),
      onSent: () => events.push("sent"),
      setTimer: (run) => {
        timers.push(run);
        return timers.length;
      },
      clearTimer: (id) => {
        timers[(id as number) - 1] = () => undefined;
      },
    });
    return {
      sync,
      sent,
      timers,
      events,
      failWith: (on: boolean) => {
        fail = on;
      },
    };
  };
  const ellipse = (kind: AreaKind): AreaStep => ({
    ...newAreaStep(kind),
    parameters: { areaOutside: 0, maskUseEllipse: 1 },
  });

  it("sends once for a burst of changes, only the kinds that changed, in order", async () => {
    const h = host({ detail: ellipse("detail"), denoise: ellipse("denoise") });
    h.sync.changed();
    h.sync.changed();
    for (const run of h.timers) run();
    await new Promise((r) => setTimeout(r, 0));
    assert.deepEqual(
      h.sent.map((s) => s[0]),
      ["denoise", "detail"],
    );
    assert.deepEqual(h.events, ["busy", "idle", "sent"]);
    await h.sync.sync();
    assert.equal(h.sent.length, 2, "nothing new to send");
  });

  it("keeps the old key of a kind that failed, and sends it again next time", async () => {
    const h = host({ sharpen: ellipse("sharpen") });
    h.failWith(true);
    await h.sync.sync();
    assert.deepEqual(h.events, ["busy", "error:No AI result to limit", "idle"]);
    h.failWith(false);
    await h.sync.sync();
    assert.equal(h.sent.length, 1);
  });

  it("runs one more sync when changes came during one", async () => {
    const areas: Partial<Record<AreaKind, AreaStep>> = { denoise: ellipse("denoise") };
    const h = host(areas);
    const first = h.sync.sync();
    areas.sharpen = ellipse("sharpen");
    void h.sync.sync();
    await first;
    assert.deepEqual(
      h.sent.map((s) => s[0]),
      ["denoise", "sharpen"],
    );
  });

  it("sends nothing after the areas were forgotten for another photo", async () => {
    const areas: Partial<Record<AreaKind, AreaStep>> = {};
    const h = host(areas);
    h.sync.forget();
    await h.sync.sync();
    assert.deepEqual(h.sent, []);
  });
});

describe("the guide step", () => {
  it("takes the open area with a mask, else the selected guided step, else the first expanded guided one", async () => {
    const { guideStepOf } = await import("../../src/editor/cards/use-card-tools");
    const step = (id: string, effectId: string, parameters: Record<string, number> = {}, enabled = true) => ({
      id,
      effectId,
      enabled,
      parameters,
    });
    const steps = [
      step("a", "core.basic"),
      step("b", "filter.water-reflection"),
      step("c", "filter.glow", { maskUseEllipse: 1 }),
      step("d", "filter.corner-fix", {}, false),
    ];
    assert.equal(guideStepOf(steps, null, null)?.id, "b");
    assert.equal(guideStepOf(steps, null, "c")?.id, "c");
    assert.equal(guideStepOf(steps, null, "d")?.id, "b", "a switched-off step has no guide");
    assert.equal(guideStepOf(steps, null, null, { b: true })?.id, "c", "a collapsed step has no guide");
    const area = { ...newAreaStep("denoise"), parameters: { maskUseAi: 1 } };
    assert.equal(guideStepOf(steps, area, "c")?.id, "ai-area:denoise");
    assert.equal(guideStepOf(steps, newAreaStep("denoise"), "c")?.id, "c");
  });
});
