// The editing screen's actions: one table, each action with its name, its keys, when it is
// enabled and what it does. The keyboard map, the toolbar, the stage, the cards, the screen's
// flows (the render loop, the presets, the AI areas) and the tests all run them through
// `ScreenActions`, so that a key and its button do the same thing. Beside it, a table of the
// screen's events (the save's course, the window's close requests and drops). The two tables hold
// the only writer of the screen's store.
import { withRecent, withRecentFilter } from "../../presets";
import type { Preset } from "../../presets";
import type { PreviewResult } from "../../render";
import { writeStored } from "../../start/storage";
import { areaKindOf, areaStepId, isAreaStepId, newAreaStep } from "../cards/mask-keys";
import type { AreaKind, Values } from "../cards/mask-keys";
import { FIRST_PRESET, STUDIO_KEY } from "../preset-flows";
import type { EditorPreset, SaveForm, Studio } from "../preset-flows";
import {
  addedStep,
  catalogName,
  moveStep,
  removeStep,
  setParameters,
  stackForPreset,
  stackSignature,
  toggleHalos,
  updateStep,
} from "../stack";
import type { Step } from "../stack";
import type { Status } from "../StatusBar";
import type { CompareMode, Rect } from "../view-math";
import { nextCompare, viewportChanged, ZOOM_MAX, ZOOM_MIN, zoomBase, zoomIn, zoomOut } from "../view-math";
import { anyPick, endPick, NO_PICKS, pointPick, togglePick } from "./picks";
import type { PickedColor, PickMode } from "./picks";
import type { HostName, SaveTarget } from "../../render";
import { closeAnswer, closeWaits, editChanged, screenCovered, ScreenStore } from "./screen-store";
import type { ScreenState, StoreWriter } from "./screen-store";

// The status a render shows while it runs.
export const RENDERING: Status = { text: "Rendering preview…", tone: "busy" };
export const isRenderingStatus = (status: Status) => status.tone === "busy" && status.text === RENDERING.text;

// What the actions reach beyond the store: the live preview, the render loop and the window.
export interface ScreenHost {
  // The stack changed while live preview is on: its render is scheduled.
  liveChange: (steps: Step[]) => void;
  // Renders the preview of the edit as it now is (when a photo is open).
  requestPreview: () => void;
  open: () => void;
}

interface ActionScope {
  store: ScreenStore;
  write: StoreWriter;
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
  // The keys that run it, each with the argument it gives; no key runs two actions.
  keys?: Array<{ test: KeyTest; arg: A }>;
  // When it may run; a toolbar button of the action is disabled otherwise, and its key left to
  // the browser.
  enabled?: (state: ScreenState) => boolean;
  perform: (scope: ActionScope, arg: A) => void;
}

const action = <A = undefined>(a: ScreenAction<A>) => a;
const notSideBySide = (s: ScreenState) => s.view.compare !== "side";
const zoomNow = (s: ScreenState) => zoomBase(s.view.zoom, s.view.fitPercent);

// Every change of the stack: shown at once, and previewed live when live preview is on.
function changeSteps({ store, write, host }: ActionScope, change: (steps: Step[]) => Step[]) {
  const s = store.get();
  const next = change(s.steps);
  if (s.view.live) host.liveChange(next);
  write.set(next.length === 0 ? { steps: next, activePresetId: null } : { steps: next });
}

// A new stack that came whole from a preset (the edit is compared with it).
function takeStack(scope: ActionScope, next: Step[], more: Partial<ScreenState> = {}) {
  changeSteps(scope, () => next);
  scope.write.set({ startSignature: stackSignature(next), ...more });
}

// New values of an AI area step's parameters.
const setAreaParams = (write: StoreWriter, id: string, values: Values) =>
  write.set((s) => {
    const kind = areaKindOf(id);
    const step = s.areas[kind];
    if (!step) return {};
    return { areas: { ...s.areas, [kind]: { ...step, parameters: { ...step.parameters, ...values } } } };
  });

const recent = (s: ScreenState, id: string) => ({ recentPresets: withRecent(s.recentPresets, id) });

const ACTIONS = {
  toggleFocus: action({
    keys: [{ test: plain("f", "F"), arg: undefined }],
    perform: ({ write }) => write.setView((v) => ({ focus: !v.focus })),
  }),
  // Escape ends every pick on the photo; with none on, it leaves focus mode.
  escape: action({
    keys: [{ test: plain("Escape"), arg: undefined }],
    perform: ({ store, write }) => {
      if (anyPick(store.get().picks)) write.set({ picks: NO_PICKS });
      else write.setView({ focus: false });
    },
  }),
  toggleBypass: action({
    keys: [{ test: plain("b", "B"), arg: undefined }],
    perform: ({ write }) => write.setView((v) => ({ bypass: !v.bypass })),
  }),
  toggleGuides: action({
    keys: [{ test: plain("h", "H"), arg: undefined }],
    perform: ({ write }) => write.setView((v) => ({ hideGuides: !v.hideGuides })),
  }),
  hideGuides: action({ perform: ({ write }) => write.setView({ hideGuides: true }) }),
  toggleLive: action({ perform: ({ write }) => write.setView((v) => ({ live: !v.live })) }),
  togglePresets: action({ perform: ({ write }) => write.setView((v) => ({ showPresets: !v.showPresets })) }),
  toggleFilters: action({ perform: ({ write }) => write.setView((v) => ({ showFilters: !v.showFilters })) }),
  nextCompare: action({
    keys: [{ test: plain("c", "C"), arg: undefined }],
    perform: ({ write }) => write.setView((v) => ({ compare: nextCompare(v.compare) })),
  }),
  compare: action<CompareMode>({ perform: ({ write }, compare) => write.setView({ compare }) }),
  fit: action({
    keys: [{ test: plain("0"), arg: undefined }],
    perform: ({ write }) => write.setView({ zoom: null, fill: false }),
  }),
  fill: action({
    enabled: notSideBySide,
    perform: ({ write }) => write.setView({ zoom: null, fill: true }),
  }),
  zoom: action<number>({
    keys: [
      { test: plain("1"), arg: 100 },
      { test: plain("2"), arg: 200 },
    ],
    enabled: notSideBySide,
    perform: ({ write }, zoom) => write.setView({ zoom, fill: false }),
  }),
  // In or out by 25 % from the zoom, else from the fit percent, within 25 % to 400 %; fill ends.
  zoomIn: action({
    keys: [{ test: plain("+", "="), arg: undefined }],
    enabled: (s) => notSideBySide(s) && zoomNow(s) < ZOOM_MAX,
    perform: ({ write }) =>
      write.setView((v) => ({ fill: false, zoom: zoomIn(zoomBase(v.zoom, v.fitPercent)) })),
  }),
  zoomOut: action({
    keys: [{ test: plain("-", "_"), arg: undefined }],
    enabled: (s) => notSideBySide(s) && zoomNow(s) > ZOOM_MIN,
    perform: ({ write }) =>
      write.setView((v) => ({ fill: false, zoom: zoomOut(zoomBase(v.zoom, v.fitPercent)) })),
  }),
  // Undo and redo render the edit they bring back when live preview will not.
  undo: action({
    keys: [{ test: command("z", false), arg: undefined }],
    perform: ({ store, write, host }) => {
      if (write.undo() && !store.get().view.live) host.requestPreview();
    },
  }),
  redo: action({
    keys: [
      { test: command("z", true), arg: undefined },
      { test: command("y"), arg: undefined },
    ],
    perform: ({ store, write, host }) => {
      if (write.redo() && !store.get().view.live) host.requestPreview();
    },
  }),
  open: action({ perform: ({ host }) => host.open() }),
  // The stack's changes from the cards, the stack's menu and the browser.
  addFilter: action<string>({
    perform: (scope, effectId) => {
      const step = addedStep(effectId, FIRST_PRESET);
      changeSteps(scope, (s) => [...s, step]);
      scope.write.set((s) => ({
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
    perform: (scope, id) =>
      changeSteps(scope, (s) => updateStep(s, id, (x) => ({ ...x, enabled: !x.enabled }))),
  }),
  moveStep: action<{ id: string; by: -1 | 1 }>({
    perform: (scope, { id, by }) => changeSteps(scope, (s) => moveStep(s, id, by)),
  }),
  removeStep: action<string>({ perform: (scope, id) => changeSteps(scope, (s) => removeStep(s, id)) }),
  // New values of a step's parameters select its card.
  stepParams: action<{ id: string; values: Record<string, number> }>({
    perform: (scope, { id, values }) => {
      scope.write.set({ selected: id });
      changeSteps(scope, (s) => setParameters(s, id, values));
    },
  }),
  stepOpacity: action<{ id: string; opacity: number }>({
    perform: (scope, { id, opacity }) =>
      changeSteps(scope, (s) => updateStep(s, id, (x) => ({ ...x, opacity }))),
  }),
  toggleHalos: action({ perform: (scope) => changeSteps(scope, toggleHalos) }),
  editSteps: action<(steps: Step[]) => Step[]>({ perform: (scope, change) => changeSteps(scope, change) }),
  selectStep: action<string | null>({ perform: ({ write }, selected) => write.set({ selected }) }),
  // A card's reset: the step as the screen first held it.
  resetStep: action<string>({
    perform: (scope, id) => {
      const first = scope.store.get().firstSeen[id];
      if (first) changeSteps(scope, (s) => s.map((x) => (x.id === id ? first : x)));
    },
  }),
  // Collapses a card, or expands it and selects its step.
  toggleCollapsed: action<string>({
    perform: ({ write }, id) =>
      write.set((s) => {
        const was = s.collapsed[id] === true;
        return { collapsed: { ...s.collapsed, [id]: !was }, ...(was ? { selected: id } : {}) };
      }),
  }),
  viewMask: action<string | null>({ perform: ({ write }, maskView) => write.set({ maskView }) }),
  batch: action({ perform: ({ write }) => write.set({ batchOpen: true }) }),
  // While a close request waits for a write: the window closes at once, and the write withdraws
  // what it made.
  closeAtOnce: action({ enabled: closeWaits, perform: ({ write }) => write.set({ close: "atOnce" }) }),
  closeBatch: action({ perform: ({ write }) => write.set({ batchOpen: false }) }),
  endBypass: action({ perform: ({ write }) => write.setView({ bypass: false }) }),
  channel: action<string>({ perform: ({ write }, channel) => write.setView({ channel }) }),
  showStatus: action<Status>({ perform: ({ write }, status) => write.set({ status }) }),
  // What the stage reports: the fit percent of its layout and the part of the photo it shows.
  fitPercent: action<number>({ perform: ({ write }, fitPercent) => write.setView({ fitPercent }) }),
  viewport: action<Rect>({
    perform: ({ write }, r) => write.setView((v) => (viewportChanged(v.viewport, r) ? { viewport: r } : {})),
  }),

  // The render loop: the running mark, the answer, the end of the renders.
  // Marks the preview as rendering, and with a status the status bar too; a screen that already
  // shows the mark is left as it is.
  markRendering: action<boolean>({
    perform: ({ write }, withStatus) =>
      write.set((s) =>
        !withStatus || isRenderingStatus(s.status)
          ? { rendering: true }
          : { rendering: true, status: RENDERING },
      ),
  }),
  clearThumbnails: action({ perform: ({ write }) => write.set({ thumbnails: {}, thumbnailErrors: {} }) }),
  // One screen update for a render's whole answer.
  previewShown: action<{ result: PreviewResult; fresh: boolean; ms: number }>({
    perform: ({ write }, { result, fresh, ms }) =>
      write.set((s) => {
        const thumbs = fresh ? {} : s.thumbnails;
        const errors = fresh ? {} : s.thumbnailErrors;
        return {
          ...(fresh || Object.keys(result.thumbnails).length > 0
            ? { thumbnails: { ...thumbs, ...result.thumbnails } }
            : {}),
          ...(fresh || Object.keys(result.thumbnailErrors).length > 0
            ? { thumbnailErrors: { ...errors, ...result.thumbnailErrors } }
            : {}),
          preview: result,
          reading: false,
          status: {
            text: "Preview {w}×{h} · {ms} ms",
            tone: "ok",
            params: { w: result.width, h: result.height, ms },
          },
        };
      }),
  }),
  rendersDone: action({ perform: ({ write }) => write.set({ rendering: false, reading: false }) }),
  // The photo named at the start will not be shown: none was found, or its open failed.
  readingDone: action({ perform: ({ write }) => write.set({ reading: false }) }),
  // A pending render will not be made: its mark goes, and the status it replaced comes back.
  pendingDropped: action<Status | null>({
    perform: ({ write }, before) =>
      write.set((s) => ({
        rendering: false,
        reading: false,
        ...(isRenderingStatus(s.status) && before ? { status: before } : {}),
      })),
  }),
  // The photo's pixels changed behind the page.
  rerendered: action({ perform: ({ write }) => write.set((s) => ({ rerenders: s.rerenders + 1 })) }),

  // The presets: the edit that arrives with a photo, choosing one, stacking one on top.
  startPreset: action<{ preset: EditorPreset; foreign: boolean }>({
    perform: (scope, { preset, foreign }) =>
      takeStack(scope, stackForPreset(preset), {
        dirty: false,
        stackedNames: [],
        activePresetId: preset.id,
        foreignPreset: foreign ? preset : null,
        ...recent(scope.store.get(), preset.id),
        status: { text: "Started with “{name}”", tone: "ok", params: { name: preset.name } },
      }),
  }),
  askPreset: action<EditorPreset>({ perform: ({ write }, preset) => write.set({ pendingPreset: preset }) }),
  cancelChoice: action({ perform: ({ write }) => write.set({ pendingPreset: null }) }),
  replacePreset: action<EditorPreset>({
    perform: (scope, preset) => {
      scope.write.set({ pendingPreset: null, stackedNames: [], dirty: false });
      takeStack(scope, stackForPreset(preset), {
        activePresetId: preset.id,
        ...recent(scope.store.get(), preset.id),
      });
    },
  }),
  addPresetOnTop: action<EditorPreset>({
    perform: (scope, preset) => {
      const before = scope.store.get();
      const keepsBasic = preset.steps.some((y) => y.effectId === "core.basic");
      const next = [
        ...before.steps,
        ...stackForPreset(preset).filter((x) => x.effectId !== "core.basic" || keepsBasic),
      ];
      scope.write.set({ pendingPreset: null, dirty: editChanged(before) });
      takeStack(scope, next, {
        stackedNames: [...before.stackedNames, preset.name],
        ...recent(scope.store.get(), preset.id),
        status: { text: "Stacked “{name}” on top", tone: "ok", params: { name: preset.name } },
      });
    },
  }),
  // A preset remade for the photo (the automatic beauty) takes the stack whole.
  presetRemade: action<EditorPreset>({
    perform: (scope, preset) => takeStack(scope, stackForPreset(preset)),
  }),
  chooseStudio: action<Studio>({
    perform: ({ write }, studio) => {
      write.set({ studio });
      writeStored(STUDIO_KEY, studio);
    },
  }),

  // The user's presets and the save-preset area.
  userPresets: action<Preset[]>({ perform: ({ write }, userPresets) => write.set({ userPresets }) }),
  activePreset: action<string | null>({
    perform: ({ write }, activePresetId) => write.set({ activePresetId }),
  }),
  saveForm: action<SaveForm | null>({ perform: ({ write }, saveForm) => write.set({ saveForm }) }),
  // Forgets a preset's thumbnail, so that it is drawn again.
  dropThumbnail: action<string>({
    perform: ({ write }, id) =>
      write.set((s) => {
        const { [id]: _dropped, ...thumbnails } = s.thumbnails;
        const { [id]: _failed, ...thumbnailErrors } = s.thumbnailErrors;
        return { thumbnails, thumbnailErrors };
      }),
  }),
  showCategory: action<string>({
    perform: ({ write }, name) => write.set({ categoryRequest: { name, at: Date.now() } }),
  }),

  // The picks on the photo: a tool's button, the point pick of a local adjustment, the end of one
  // mode after its click, the stage's cancel, and the colour a colour pick found.
  togglePick: action<{ mode: Exclude<PickMode, "point">; id: string }>({
    perform: ({ write }, { mode, id }) => write.set((s) => ({ picks: togglePick(s.picks, mode, id) })),
  }),
  pointPick: action<{ id: string; kind: "plus" | "minus" | null }>({
    perform: ({ write }, { id, kind }) => write.set((s) => ({ picks: pointPick(s.picks, id, kind) })),
  }),
  endPick: action<PickMode>({
    perform: ({ write }, mode) => write.set((s) => ({ picks: endPick(s.picks, mode) })),
  }),
  endPicks: action({ perform: ({ write }) => write.set({ picks: NO_PICKS }) }),
  colorPicked: action<PickedColor>({ perform: ({ write }, picked) => write.set({ picked }) }),

  // The AI tools' area steps.
  // The AI tool panel asks for an area: its step is made (once) and its card opened and selected.
  requestArea: action<AreaKind>({
    perform: ({ write }, kind) =>
      write.set((s) => ({
        areas: s.areas[kind] ? s.areas : { ...s.areas, [kind]: newAreaStep(kind) },
        openArea: kind,
        selected: areaStepId(kind),
        view: s.view.showFilters ? s.view : { ...s.view, showFilters: true },
      })),
  }),
  forgetAreas: action({ perform: ({ write }) => write.set({ areas: {}, openArea: null }) }),
  openArea: action<AreaKind | null>({ perform: ({ write }, openArea) => write.set({ openArea }) }),
  areasBusy: action<boolean>({ perform: ({ write }, areasBusy) => write.set({ areasBusy }) }),
  areaParams: action<{ id: string; values: Values }>({
    perform: ({ write }, { id, values }) => setAreaParams(write, id, values),
  }),
  // New values from a card's on-photo tools, for a step of the stack or an AI area step.
  toolParams: action<{ id: string; values: Values }>({
    perform: (scope, { id, values }) => {
      if (isAreaStepId(id)) setAreaParams(scope.write, id, values);
      else changeSteps(scope, (s) => setParameters(s, id, values));
    },
  }),
};

// The change `ended` that ends a write (a save, a batch run), and the answer to a close request
// that waited for it.
const writeEnded = (s: ScreenState, ended: Partial<ScreenState>): Partial<ScreenState> => ({
  ...ended,
  close: s.close === "waiting" ? closeAnswer({ ...s, ...ended }) : s.close,
});

// What happens to the screen rather than what the user does: the save's course and the window's
// requests. They are not actions (no key or button runs them, and the toolbar does not see them);
// the screen's flows and the window report them through `ScreenActions.event`, and each answers
// what follows.
const EVENTS = {
  saveBegan: ({ write }: ActionScope) =>
    write.set((s) => ({ save: { ...s.save, running: true, progressText: "", target: null } })),
  saveProgress: ({ write }: ActionScope, progressText: string) =>
    write.set((s) => (s.save.running ? { save: { ...s.save, progressText } } : {})),
  saveTarget: ({ write }: ActionScope, target: SaveTarget) =>
    write.set((s) => (s.save.running ? { save: { ...s.save, target } } : {})),
  // The save ended: `saved` is the signature of the edit it wrote, null when it wrote nothing. A
  // close request that waited for it is answered now.
  saveEnded: ({ write }: ActionScope, saved: string | null) =>
    write.set((s) =>
      writeEnded(s, {
        save: { running: false, baseline: saved ?? s.save.baseline, progressText: "", target: null },
      }),
    ),
  // The batch dialog's run began, or ended (stopped, or every photo done). A close request that
  // waited for the run is answered once it has ended.
  batchBegan: ({ write }: ActionScope) => write.set({ batchRunning: true }),
  batchEnded: ({ write }: ActionScope) => write.set((s) => writeEnded(s, { batchRunning: false })),
  // The window asks to close: the answer is where the request now stands. A second request while
  // the first waits for a write does what "Close now" does.
  closeRequested: (scope: ActionScope) => {
    if (closeWaits(scope.store.get())) ACTIONS.closeAtOnce.perform(scope, undefined);
    else scope.write.set((s) => ({ close: closeAnswer(s) }));
    return scope.store.get().close;
  },
  // The closing window tells `host` that the edit was cancelled, and that answer is slow to be
  // written: the close says what it waits for, and can be hurried.
  closeAnswering: ({ write }: ActionScope, host: HostName) =>
    write.set((s) => (s.close === "closing" ? { close: "answering", answering: host } : {})),
  // The closing question's answers: keep editing, or close (without saving, or once saved).
  keepEditing: ({ write }: ActionScope) => write.set({ close: "none" }),
  closeNow: ({ write }: ActionScope) => write.set({ close: "closing" }),
  // A file was dropped on the window: true when it may open. While the saving card covers the
  // screen it opens nothing, and the status says why.
  dropped: ({ store, write }: ActionScope) => {
    if (!screenCovered(store.get())) return true;
    write.set({ status: { text: "Saving — drop the photo again once the file is written.", tone: "error" } });
    return false;
  },
};

type Events = typeof EVENTS;
export type EventName = keyof Events;
type EventArgs<N extends EventName> = Parameters<Events[N]> extends [ActionScope, ...infer R] ? R : [];

type Actions = typeof ACTIONS;
export type ActionName = keyof Actions;
type ArgOf<N extends ActionName> = Actions[N] extends ScreenAction<infer A> ? A : never;
type ArgList<N extends ActionName> = undefined extends ArgOf<N> ? [] : [ArgOf<N>];

export interface ScreenActions {
  // The screen's store, which only these actions change.
  store: ScreenStore;
  // Runs the action when it is enabled; true when it ran.
  dispatch: <N extends ActionName>(name: N, ...arg: ArgList<N>) => boolean;
  enabled: (name: ActionName) => boolean;
  // Runs the action a key press names, if it is enabled and the saving card does not cover the
  // screen; the action's name when one ran.
  key: (e: KeyboardEvent) => ActionName | null;
  // Reports an event of the save or the window; its answer.
  event: <N extends EventName>(name: N, ...arg: EventArgs<N>) => ReturnType<Events[N]>;
}

// Whether each action of the table may run now, by name: a button of an action is drawn from it.
export type EnabledActions = Readonly<Record<ActionName, boolean>>;

export const enabledActions = (enabled: (name: ActionName) => boolean): EnabledActions =>
  Object.fromEntries((Object.keys(ACTIONS) as ActionName[]).map((name) => [name, enabled(name)])) as Record<
    ActionName,
    boolean
  >;

// The actions whose keys match a key press (one at most: a test holds the table to it).
export function actionsOfKey(e: KeyboardEvent): ActionName[] {
  return (Object.keys(ACTIONS) as ActionName[]).filter((name) =>
    (ACTIONS[name] as ScreenAction<unknown>).keys?.some((k) => k.test(e)),
  );
}

// The table's actions on a new store that starts from `initial`.
export function screenActions(initial: ScreenState, host: ScreenHost): ScreenActions {
  const { store, write } = ScreenStore.create(initial);
  const scope: ActionScope = { store, write, host };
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
    store,
    dispatch: (name, ...arg) => run(name, arg[0]),
    enabled,
    key: (e) => {
      if (screenCovered(scope.store.get())) return null;
      const [name] = actionsOfKey(e);
      const binding = name && (ACTIONS[name] as ScreenAction<unknown>).keys?.find((k) => k.test(e));
      return binding && run(name, binding.arg) ? name : null;
    },
    event: (name, ...arg) =>
      (EVENTS[name] as (scope: ActionScope, ...rest: unknown[]) => ReturnType<Events[typeof name]>)(
        scope,
        ...arg,
      ),
  };
}
