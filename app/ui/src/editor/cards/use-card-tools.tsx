// The on-photo tools of the cards: their pick modes (points, face area, push, spot editing, zone
// adding; kept in the screen's store with the colour pick), the dust and water-line searches, the
// selected zones, the guide shown on the photo with its drags and the leg lines; and the tool
// blocks that the filter cards show.
import React, { useEffect, useRef, useState } from "react";
import { findDust, findWaterline, legsGuide, messageOf, prepareAi } from "../../bridge";
import { useKeyedMemo, useStableHandlers } from "../../controls";
import { effectRegistry } from "../../engine";
import { getLang, t } from "../../i18n";
import { AreaPickRow } from "./AreaPickRow";
import {
  activePushes,
  addZone,
  clearPushes,
  clearSpots,
  duplicateZone,
  dustClick,
  dustMessage,
  isFailure,
  pickHint,
  pushStroke,
  removeZone,
  resetZone,
  routeClick,
  selectedZone,
  spotsFromReply,
  storedSpots,
  undoPush,
  waterlineUnsearched,
  waterlineValues,
} from "./card-tools";
import { DustTools } from "./DustTools";
import { addPoint, dragGuide, dragLegs, guideFor, hasGuide, legsGuide as legLines, param } from "../guides";
import type { Guide, LegsInfo, Params } from "../guides";
import { LocalAdjustments } from "./LocalAdjustments";
import type { LocalAdjustmentsProps } from "./LocalAdjustments";
import { analysisFor, analysisMessage, anyToolOn, chooseAiKind, pointFlags } from "./mask-keys";
import type { Values } from "./mask-keys";
import { PushTools } from "./PushTools";
import type { PickMode } from "../screen/picks";
import type { ScreenActions } from "../screen/screen-actions";
import { paramsOf } from "../screen/screen-store";
import type { Step } from "../stack";
import type { Status } from "../StatusBar";
import { WaterTools } from "./WaterTools";
import { ZoneTools } from "./ZoneTools";

export const LEGS_DELAY_MS = 250;
export const LEGS_HOLD_MS = 500;
const NO_MASK_PANEL = new Set(["filter.face-shape", "filter.light-zones", "filter.body-shape"]);

export interface GuideSubject {
  id: string;
  effectId: string;
  enabled: boolean;
  parameters: Params;
}

// Which step's guide the photo shows.
export function guideStepOf(
  steps: readonly GuideSubject[],
  areaStep: GuideSubject | null,
  selected: string | null,
  collapsed: Record<string, boolean> = {},
): GuideSubject | null {
  if (areaStep && anyToolOn(areaStep.parameters)) return areaStep;
  const guided = steps.filter(
    (s) => s.enabled && !collapsed[s.id] && (hasGuide(s.effectId) || anyToolOn(s.parameters)),
  );
  return guided.find((s) => s.id === selected) ?? guided[0] ?? null;
}

// The on-photo tools of a screen, used by a component drawn again whenever the screen's store
// changes: they read the store, and change it through the screen's actions.
export function useCardTools(screen: ScreenActions) {
  const { store, dispatch } = screen;
  const { steps, selected, maskView, collapsed, preview, view, areas, openArea, picks } = store.get();
  const areaStep = openArea ? (areas[openArea] ?? null) : null;
  const guidesOff = view.bypass || view.hideGuides;
  const { point: pointPick, area: areaPick, push, spots: spotEdit, zone: zoneAdd } = picks;
  const documentId = preview?.documentId ?? null;
  const [dustRun, setDustRun] = useState<string | null>(null);
  const [waterRun, setWaterRun] = useState<string | null>(null);
  const [zones, setZones] = useState<Record<string, number>>({});
  const [legs, setLegs] = useState<{ id: string; info: LegsInfo } | null>(null);
  const scannedDust = useRef(new Set<string>());
  const scannedWater = useRef(new Set<string>());
  const aspect = preview && preview.height > 0 ? preview.width / preview.height : null;

  // What the tools' callbacks read and change when they run.
  const currentParams = (id: string): Params | null => paramsOf(store.get(), id);
  const setParams = (id: string, values: Values) => void dispatch("toolParams", { id, values });
  const setStatus = (status: Status) => void dispatch("showStatus", status);
  const ok = (text: string, params?: Record<string, string | number>) =>
    setStatus({ text, tone: "ok", params });
  const fail = (text: string, params?: Record<string, string | number>) =>
    setStatus({ text, tone: "error", params });
  const toggle = (mode: Exclude<PickMode, "point">, id: string) => void dispatch("togglePick", { mode, id });
  const end = (mode: PickMode) => void dispatch("endPick", mode);

  const searches = useStableHandlers({
    dust: async (id: string) => {
      scannedDust.current.add(id);
      setDustRun(id);
      setStatus({ text: "Looking for dust…", tone: "busy" });
      try {
        const reply = await findDust();
        const list = Array.isArray(reply) ? reply : [];
        setParams(id, spotsFromReply(list));
        const m = dustMessage(Math.min(list.length, 60));
        ok(m.text, m.params);
      } catch (e) {
        fail(messageOf(e));
      } finally {
        setDustRun(null);
      }
    },
    water: async (id: string) => {
      scannedWater.current.add(id);
      setWaterRun(id);
      try {
        const values = waterlineValues(await findWaterline());
        if (values) {
          setParams(id, values);
          ok("Waterline found — drag the line on the photo to fine-tune it");
        } else ok("No reflection found — drag the line onto the waterline");
      } catch (e) {
        fail(messageOf(e));
      } finally {
        setWaterRun(null);
      }
    },
  });

  // Automatic searches when the stack changes, and when a search ends (a step added while it ran
  // waits for it).
  useEffect(() => {
    if (dustRun === null) {
      const target = steps.find(
        (s) =>
          s.effectId === "filter.dust-removal" &&
          !scannedDust.current.has(s.id) &&
          storedSpots(s.parameters).length === 0,
      );
      for (const s of steps) if (s.effectId === "filter.dust-removal") scannedDust.current.add(s.id);
      if (target) void searches.dust(target.id);
    }
    if (waterRun === null) {
      const target = steps.find(
        (s) => s.effectId === "filter.water-reflection" && !scannedWater.current.has(s.id),
      );
      for (const s of steps) if (s.effectId === "filter.water-reflection") scannedWater.current.add(s.id);
      if (target && waterlineUnsearched(target.parameters) && target.id === store.get().selected)
        void searches.water(target.id);
    }
  }, [store, searches, steps, dustRun, waterRun]);

  // The guide step and its shapes.
  const guideStep = guidesOff || areaPick ? null : guideStepOf(steps, areaStep, selected, collapsed);
  const bodyGuide =
    guideStep && guideStep.effectId === "filter.body-shape" && push !== guideStep.id ? guideStep : null;
  const legsKey = bodyGuide
    ? JSON.stringify(
        steps
          .filter((s) => s.effectId === "filter.body-shape")
          .map((s) => [s.enabled, s.opacity, s.parameters]),
      )
    : "";
  const legsSerial = useRef(0);
  const bodyGuideId = bodyGuide?.id ?? null;
  useEffect(() => {
    if (bodyGuideId === null) {
      setLegs(null);
      return undefined;
    }
    const id = bodyGuideId;
    const timer = setTimeout(() => {
      const serial = ++legsSerial.current;
      const sent = store.get().steps.filter((s) => s.enabled && s.opacity > 0);
      legsGuide({ getSteps: () => sent }).then(
        (info) => {
          if (serial === legsSerial.current) setLegs(info ? { id, info: info as LegsInfo } : null);
        },
        () => {
          if (serial === legsSerial.current) setLegs(null);
        },
      );
    }, LEGS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [store, legsKey, bodyGuideId, documentId]);

  let guide: Guide | null = null;
  if (guideStep) {
    guide = guideFor(guideStep, aspect ?? 1.5, zones[guideStep.id] ?? null);
    if (bodyGuide && legs && legs.id === bodyGuide.id)
      guide = { ...(guide ?? {}), legs: legLines(legs.info) };
  }

  const heldLegs = useRef<{ info: LegsInfo; timer?: ReturnType<typeof setTimeout> } | null>(null);
  const onGuideDrag = (handle: string, x: number, y: number) => {
    const step = guideStep;
    if (!step) return;
    if ((handle === "legsTop" || handle === "legsBottom") && legs) {
      if (!heldLegs.current) heldLegs.current = { info: legs.info };
      clearTimeout(heldLegs.current.timer);
      heldLegs.current.timer = setTimeout(() => {
        heldLegs.current = null;
      }, LEGS_HOLD_MS);
      setParams(step.id, dragLegs(heldLegs.current.info, handle, y));
      return;
    }
    const zone = /^zoneCenter(\d+)$/.exec(handle);
    if (zone) setZones((z) => ({ ...z, [step.id]: Number(zone[1]) }));
    const values = dragGuide(
      { effectId: step.effectId, parameters: currentParams(step.id) ?? step.parameters },
      handle,
      x,
      y,
      aspect ?? 1.5,
    );
    if (values) setParams(step.id, values);
  };

  const modes = {
    zone: zoneAdd !== null,
    color: picks.color !== null,
    spots: spotEdit !== null,
    point: pointPick !== null,
    area: areaPick !== null,
  };
  // A click on the photo, in percent; false when it belongs to the colour pick.
  const onPick = (x: number, y: number): boolean => {
    handleClick(x, y);
    return routeClick(modes) !== "color";
  };
  const handleClick = (x: number, y: number) => {
    const route = routeClick(modes);
    if (route === "zone" && zoneAdd) {
      const params = currentParams(zoneAdd) ?? {};
      const added = addZone(params, x, y, aspect);
      end("zone");
      if (isFailure(added)) return fail(added.error);
      setParams(zoneAdd, added.values);
      dispatch("selectStep", zoneAdd);
      setZones((z) => ({ ...z, [zoneAdd]: added.index }));
    } else if (route === "spots" && spotEdit) {
      const shown = store.get().preview;
      const size = shown ? { width: shown.width, height: shown.height } : { width: 1, height: 1 };
      const result = dustClick(currentParams(spotEdit) ?? {}, x, y, size.width, size.height);
      if (isFailure(result)) return fail(result.error, result.params);
      setParams(spotEdit, result);
    } else if (route === "point" && pointPick) {
      const params = currentParams(pointPick.id) ?? {};
      const values = addPoint({ parameters: params }, x / 100, y / 100, pointPick.minus);
      end("point");
      if (values) setParams(pointPick.id, { ...values, ...pointFlags(params) });
    } else if (route === "area" && areaPick) {
      setParams(areaPick, { area: 1, areaX: x, areaY: y });
      end("area");
    }
    return undefined;
  };

  const onStroke = (x0: number, y0: number, x1: number, y1: number) => {
    if (!push) return;
    const values = pushStroke(currentParams(push) ?? {}, x0, y0, x1, y1);
    if (isFailure(values)) return fail(values.error);
    setParams(push, values);
    return undefined;
  };

  const chooseKind = async (id: string, kind: number) => {
    const params = currentParams(id) ?? {};
    setParams(id, chooseAiKind(params, kind));
    if (kind === 0) return;
    const need = analysisFor(kind);
    if (need.busy) setStatus({ text: need.busy, tone: "busy" });
    try {
      const reply = await prepareAi({ depth: need.depth, people: need.people });
      if (need.busy) {
        const m = analysisMessage(reply);
        ok(m.text, m.params);
      }
    } catch (e) {
      fail(messageOf(e));
    }
  };

  const panelProps = (id: string): Omit<LocalAdjustmentsProps, "params" | "onParams"> => ({
    pointPick: pointPick && pointPick.id === id ? (pointPick.minus ? "minus" : "plus") : null,
    onPointPick: (kind) => void dispatch("pointPick", { id, kind }),
    maskView: maskView === id,
    onMaskView: (on) => {
      const viewed = store.get().maskView;
      dispatch("viewMask", on ? id : viewed === id ? null : viewed);
    },
    aiAvailable: true,
    onAiKind: (kind) => void chooseKind(id, kind),
  });

  // The tool blocks of one card, kept while the step and the tool states they show stay the same
  // (their callbacks read the rest from the store when they run).
  const keepExtra = useKeyedMemo<React.ReactNode>();
  const cardExtra = (step: Step): React.ReactNode =>
    keepExtra(
      step.id,
      [
        step,
        dustRun,
        spotEdit,
        waterRun,
        zones[step.id],
        zoneAdd,
        push,
        areaPick,
        pointPick,
        maskView,
        getLang(),
      ],
      () => toolBlocks(step),
    );
  const toolBlocks = (step: Step): React.ReactNode => {
    const p = step.parameters;
    const set = (values: Values) => setParams(step.id, values);
    const parts: React.ReactNode[] = [];
    if (step.effectId === "filter.dust-removal") {
      parts.push(
        <DustTools
          key="dust"
          params={p}
          searching={dustRun === step.id}
          anySearch={dustRun !== null}
          editing={spotEdit === step.id}
          onFind={() => void searches.dust(step.id)}
          onEdit={() => toggle("spots", step.id)}
          onClear={() => set(clearSpots())}
        />,
      );
    }
    if (step.effectId === "filter.water-reflection")
      parts.push(
        <WaterTools
          key="water"
          searching={waterRun === step.id}
          anySearch={waterRun !== null}
          onFind={() => void searches.water(step.id)}
        />,
      );
    if (step.effectId === "filter.light-zones") {
      const sel = selectedZone(p, zones[step.id]);
      parts.push(
        <ZoneTools
          key="zones"
          params={p}
          selected={sel}
          adding={zoneAdd === step.id}
          onAdd={() => toggle("zone", step.id)}
          onDuplicate={() => {
            if (sel === null) return;
            const copy = duplicateZone(p, sel);
            if (!copy) return;
            set(copy.values);
            setZones((z) => ({ ...z, [step.id]: copy.index }));
          }}
          onRemove={() => {
            if (sel !== null) set(removeZone(sel));
          }}
          onSelect={(zone) => {
            setZones((z) => ({ ...z, [step.id]: zone }));
            dispatch("selectStep", step.id);
          }}
          onParams={set}
          onReset={() => {
            if (sel !== null) set(resetZone(sel));
          }}
        />,
      );
    }
    if (step.effectId === "filter.body-shape") {
      parts.push(
        <PushTools
          key="push"
          params={p}
          pushing={push === step.id}
          onPush={() => toggle("push", step.id)}
          onUndo={() => set(undoPush(p))}
          onClear={() => set(clearPushes(p))}
          onLegsAuto={() => set({ legsTop: 0, legsBottom: 0 })}
        />,
      );
    }
    const definition = effectRegistry.has(step.effectId) ? effectRegistry.get(step.effectId) : null;
    if (definition && "areaX" in definition.parameters) {
      parts.push(
        <AreaPickRow
          key="area"
          area={param(p, "area", 0) >= 0.5}
          picking={areaPick === step.id}
          onPick={() => toggle("area", step.id)}
          onWhole={() => set({ area: 0 })}
        />,
      );
    }
    if (!NO_MASK_PANEL.has(step.effectId))
      parts.push(<LocalAdjustments key="mask" params={p} onParams={set} {...panelProps(step.id)} />);
    return parts;
  };

  // The area marker of the face-area pick.
  const markerStep = areaPick
    ? steps.find((s) => s.id === areaPick)
    : guidesOff
      ? undefined
      : steps.find((s) => s.enabled && !collapsed[s.id] && param(s.parameters, "area", 0) >= 0.5);
  const marker = markerStep
    ? {
        x: param(markerStep.parameters, "areaX", 50),
        y: param(markerStep.parameters, "areaY", 40),
        size: param(markerStep.parameters, "areaSize", 25),
      }
    : null;

  const circleStep = spotEdit
    ? steps.find((s) => s.id === spotEdit)
    : steps.find((s) => s.enabled && !collapsed[s.id] && s.effectId === "filter.dust-removal");
  const circles = circleStep
    ? storedSpots(circleStep.parameters).map((s) => ({ x: s.u, y: s.v, r: s.r }))
    : [];
  const pushStep = push ? steps.find((s) => s.id === push) : undefined;

  const hint = pickHint({ ...modes, minus: pointPick?.minus ?? false });
  return {
    cardExtra,
    panelProps,
    guide,
    onGuideDrag,
    circles,
    strokes: pushStep ? { radius: param(pushStep.parameters, "brush", 8) } : null,
    onStroke,
    marker,
    // A pick on the photo is on (the push brush draws strokes instead), and whether it points
    // precisely (the colour pick, spot editing).
    picking: modes.zone || modes.color || modes.spots || modes.point || modes.area,
    precise: modes.color || (modes.spots && !modes.zone && !modes.point && !modes.area),
    hint: hint ? t(hint) : undefined,
    onPick,
    busy: dustRun !== null || waterRun !== null,
    activePushes: pushStep ? activePushes(pushStep.parameters).length : 0,
  };
}
