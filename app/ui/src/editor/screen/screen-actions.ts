// The editing screen's actions: one table, each action with its name, its keys, when it is
// enabled and what it does. The keyboard map, the toolbar, the stage's edge buttons, the cards and
// the tests all run them through `ScreenActions`, so that a key and its button do the same thing.
import { withRecentFilter } from "../../presets";
import { FIRST_PRESET } from "../preset-flows";
import {
  addedStep,
  catalogName,
  moveStep,
  removeStep,
  setParameters,
  toggleHalos,
  updateStep,
} from "../stack";
import type { Step } from "../stack";
import type { CompareMode } from "../view-math";
import { nextCompare, zoomBase, zoomIn, zoomOut } from "../view-math";
import type { ScreenState, ScreenStore } from "./screen-store";

// What the actions reach beyond the store: the live preview, the render loop, the on-photo tools
// and the window.
export interface ScreenHost {
  // Changes the stack, previewed live when live preview is on.
  changeSteps: (change: (steps: Step[]) => Step[]) => void;
  // Renders the preview of the edit as it now is (when a photo is open).
  requestPreview: () => void;
  // Ends the cards' pick modes; true when one was on.
  endToolPicks: () => boolean;
  colorPicking: () => boolean;
  endColorPick: () => void;
  open: () => void;
}

export interface ActionScope {
  store: ScreenStore;
  host: ScreenHost;
}

type KeyTest = (e: KeyboardEvent) => boolean;

// A key pressed without Ctrl, Cmd or Alt (Shift is part of the key's name).
const plain =
  (...names: string[]): KeyTest =>
  (e) =>
    !(e.ctrlKey || e.metaKey || e.altKey) && names.includes(e.key);

// Ctrl or Cmd with a letter, without Alt; with Shift, without it, or either when `shift` is unset.
const command =
  (letter: string, shift?: boolean): KeyTest =>
  (e) =>
    (e.ctrlKey || e.metaKey) &&
    !e.altKey &&
    e.key.toLowerCase() === letter &&
    (shift === undefined || e.shiftKey === shift);

interface ScreenAction<A> {
  // The keys that run it, each with the argument it gives.
  keys?: Array<{ test: KeyTest; arg: A }>;
  enabled?: (state: ScreenState) => boolean;
  perform: (scope: ActionScope, arg: A) => void;
}

const action = <A = undefined>(a: ScreenAction<A>) => a;
const notSideBySide = (s: ScreenState) => s.view.compare !== "side";

const ACTIONS = {
  toggleFocus: action({
    keys: [{ test: plain("f", "F"), arg: undefined }],
    perform: ({ store }) => store.setView((v) => ({ focus: !v.focus })),
  }),
  // Escape ends a pick on the photo; with none on, it leaves focus mode.
  escape: action({
    keys: [{ test: plain("Escape"), arg: undefined }],
    perform: ({ store, host }) => {
      const ended = host.endToolPicks();
      if (host.colorPicking() || ended) host.endColorPick();
      else store.setView({ focus: false });
    },
  }),
  toggleBypass: action({
    keys: [{ test: plain("b", "B"), arg: undefined }],
    perform: ({ store }) => store.setView((v) => ({ bypass: !v.bypass })),
  }),
  toggleGuides: action({
    keys: [{ test: plain("h", "H"), arg: undefined }],
    perform: ({ store }) => store.setView((v) => ({ hideGuides: !v.hideGuides })),
  }),
  hideGuides: action({ perform: ({ store }) => store.setView({ hideGuides: true }) }),
  toggleLive: action({ perform: ({ store }) => store.setView((v) => ({ live: !v.live })) }),
  togglePresets: action({ perform: ({ store }) => store.setView((v) => ({ showPresets: !v.showPresets })) }),
  toggleFilters: action({ perform: ({ store }) => store.setView((v) => ({ showFilters: !v.showFilters })) }),
  nextCompare: action({
    keys: [{ test: plain("c", "C"), arg: undefined }],
    perform: ({ store }) => store.setView((v) => ({ compare: nextCompare(v.compare) })),
  }),
  compare: action<CompareMode>({ perform: ({ store }, compare) => store.setView({ compare }) }),
  fit: action({
    keys: [{ test: plain("0"), arg: undefined }],
    perform: ({ store }) => store.setView({ zoom: null, fill: false }),
  }),
  fill: action({
    enabled: notSideBySide,
    perform: ({ store }) => store.setView({ zoom: null, fill: true }),
  }),
  zoom: action<number>({
    keys: [
      { test: plain("1"), arg: 100 },
      { test: plain("2"), arg: 200 },
    ],
    enabled: notSideBySide,
    perform: ({ store }, zoom) => store.setView({ zoom, fill: false }),
  }),
  // In or out by 25 % from the zoom, else from the fit percent; fill ends.
  zoomStep: action<1 | -1>({
    keys: [
      { test: plain("+", "="), arg: 1 },
      { test: plain("-", "_"), arg: -1 },
    ],
    enabled: notSideBySide,
    perform: ({ store }, direction) =>
      store.setView((v) => {
        const base = zoomBase(v.zoom, v.fitPercent);
        return { fill: false, zoom: direction > 0 ? zoomIn(base) : zoomOut(base) };
      }),
  }),
  // Undo and redo render the edit they bring back when live preview will not.
  undo: action({
    keys: [{ test: command("z", false), arg: undefined }],
    perform: ({ store, host }) => {
      if (store.undo() && !store.get().view.live) host.requestPreview();
    },
  }),
  redo: action({
    keys: [
      { test: command("z", true), arg: undefined },
      { test: command("y"), arg: undefined },
    ],
    perform: ({ store, host }) => {
      if (store.redo() && !store.get().view.live) host.requestPreview();
    },
  }),
  open: action({ perform: ({ host }) => host.open() }),
  // The stack's changes from the cards, the stack's menu and the browser.
  addFilter: action<string>({
    perform: ({ store, host }, effectId) => {
      const step = addedStep(effectId, FIRST_PRESET);
      host.changeSteps((s) => [...s, step]);
      store.set((s) => ({
        selected: step.id,
        recentFilters: withRecentFilter(s.recentFilters, effectId),
        status: {
          text: "Added {name} to the stack",
          tone: "ok",
          params: { name: catalogName(effectId) ?? "filter" },
        },
      }));
    },
  }),
  toggleStep: action<string>({
    perform: ({ host }, id) =>
      host.changeSteps((s) => updateStep(s, id, (x) => ({ ...x, enabled: !x.enabled }))),
  }),
  moveStep: action<{ id: string; by: -1 | 1 }>({
    perform: ({ host }, { id, by }) => host.changeSteps((s) => moveStep(s, id, by)),
  }),
  removeStep: action<string>({ perform: ({ host }, id) => host.changeSteps((s) => removeStep(s, id)) }),
  // New values of a step's parameters select its card.
  stepParams: action<{ id: string; values: Record<string, number> }>({
    perform: ({ store, host }, { id, values }) => {
      store.set({ selected: id });
      host.changeSteps((s) => setParameters(s, id, values));
    },
  }),
  stepOpacity: action<{ id: string; opacity: number }>({
    perform: ({ host }, { id, opacity }) =>
      host.changeSteps((s) => updateStep(s, id, (x) => ({ ...x, opacity }))),
  }),
  toggleHalos: action({ perform: ({ host }) => host.changeSteps(toggleHalos) }),
  editSteps: action<(steps: Step[]) => Step[]>({ perform: ({ host }, change) => host.changeSteps(change) }),
  selectStep: action<string | null>({ perform: ({ store }, selected) => store.set({ selected }) }),
  collapseSteps: action<Record<string, boolean>>({
    perform: ({ store }, collapsed) => store.set({ collapsed }),
  }),
  batch: action({ perform: ({ store }) => store.set({ batchOpen: true }) }),
};

type Actions = typeof ACTIONS;
export type ActionName = keyof Actions;
type ArgOf<N extends ActionName> = Actions[N] extends ScreenAction<infer A> ? A : never;
type ArgList<N extends ActionName> = undefined extends ArgOf<N> ? [] : [ArgOf<N>];

export interface ScreenActions {
  // Runs the action when it is enabled; true when it ran.
  dispatch: <N extends ActionName>(name: N, ...arg: ArgList<N>) => boolean;
  enabled: (name: ActionName) => boolean;
  // Runs the action a key press names, if it is enabled; the action's name when one ran.
  key: (e: KeyboardEvent) => ActionName | null;
}

export function screenActions(scope: ActionScope): ScreenActions {
  const enabled = (name: ActionName) => {
    const test = (ACTIONS[name] as ScreenAction<unknown>).enabled;
    return !test || test(scope.store.get());
  };
  const run = (name: ActionName, arg: unknown) => {
    if (!enabled(name)) return false;
    (ACTIONS[name] as ScreenAction<unknown>).perform(scope, arg);
    return true;
  };
  return {
    dispatch: (name, ...arg) => run(name, arg[0]),
    enabled,
    key: (e) => {
      for (const name of Object.keys(ACTIONS) as ActionName[]) {
        const binding = (ACTIONS[name] as ScreenAction<unknown>).keys?.find((k) => k.test(e));
        if (binding && run(name, binding.arg)) return name;
      }
      return null;
    },
  };
}
