// The editing screen's state in one store: the edit (the stack, the active preset and what the
// edit is compared with), the view (compare mode, zoom, panels), the status (the status bar, the
// preview and its thumbnails) and the preset lists and dialogs around them. Components read it
// with `useScreenState`; only the writer made with it changes it, and that writer is held by the
// action table of screen-actions.ts alone. The edit's undo history is kept here as well: every
// change of the stack or of the active preset is recorded as it is made, and another photo starts
// a new history. So are the cards' first-seen copies, the collapsed cards and the pick modes, which
// must outlive the panel that draws them (a hidden panel is taken off the page).
import { useLayoutEffect, useState } from "react";
import type { Preset } from "../../presets";
import type { HostName, PreviewResult, SaveTarget } from "../../render";
import { areaKindOf, isAreaStepId } from "../cards/mask-keys";
import type { AreaKind, AreaStep } from "../cards/mask-keys";
import { EditHistory } from "../history";
import { livePicks, NO_PICKS } from "./picks";
import type { PickedColor, Picks } from "./picks";
import { loadRecent, loadRecentFilters } from "../../presets";
import { readStored } from "../../start/storage";
import {
  BUILT_IN_PRESETS,
  findPreset,
  FIRST_PRESET,
  PORTRAIT_PRESETS,
  STUDIO_KEY,
  toEditorPreset,
} from "../preset-flows";
import type { ChoiceState, EditorPreset, SaveForm, Studio } from "../preset-flows";
import { stackForPreset, stackSignature } from "../stack";
import type { Step } from "../stack";
import type { Status } from "../StatusBar";
import type { CompareMode, Rect } from "../view-math";

// The save or send-back. While one runs its card covers the screen and nothing behind the card
// takes input.
export interface SaveState {
  running: boolean;
  // The baseline: the `stackSignature` of the edit last saved or sent back (at first, of the stack
  // the screen opened with). The edit has unsaved changes when its signature differs.
  baseline: string;
  // The latest progress text of the running save (empty before the first).
  progressText: string;
  // What the running save writes, once it is known.
  target: SaveTarget | null;
}

// A close request of the window: none; waiting for the running save or batch run to end; the
// question about unsaved changes shown; the window closing; the window closing once the host's
// job has its "cancelled" answer, whose write is slow (a share that holds it); or the window
// closing at once, without waiting for the write under way, which withdraws what it made.
export type CloseState = "none" | "waiting" | "asking" | "closing" | "answering" | "atOnce";

export interface ViewState {
  compare: CompareMode;
  // None for fit.
  zoom: number | null;
  fill: boolean;
  // The fit percent the stage reports (0 before it has laid the photo out).
  fitPercent: number;
  bypass: boolean;
  hideGuides: boolean;
  live: boolean;
  focus: boolean;
  showPresets: boolean;
  showFilters: boolean;
  // The histogram's channel.
  channel: string;
  // The part of the photo the stage shows, in the photo's pixels.
  viewport: Rect | null;
}

export interface ScreenState {
  steps: Step[];
  activePresetId: string | null;
  // The presets stacked on top of the active one.
  stackedNames: string[];
  // The edit's start: the stack's signature when it last came whole from a preset; and whether it
  // changed since in a way the signature does not show (a preset stacked on an edited stack).
  startSignature: string;
  dirty: boolean;
  // The preset that arrived with a photo when it is none of the known ones.
  foreignPreset: EditorPreset | null;
  // The selected card, the step whose mask the stage shows, and the collapsed cards.
  selected: string | null;
  maskView: string | null;
  collapsed: Record<string, boolean>;
  // Each step as the screen first held it, by step id: a card's reset brings it back. Taken when a
  // step id first enters the stack and never updated.
  firstSeen: Record<string, Step>;
  // The tools waiting for a click on the photo, and the colour last picked for a colour mixer.
  picks: Picks;
  picked: PickedColor | null;
  view: ViewState;
  status: Status;
  rendering: boolean;
  // A photo named at the start is being read: the stage says so until the photo's preview shows,
  // a render ends, or the start opens no photo.
  reading: boolean;
  // The save or send-back: whether one runs, the edit last saved, its progress.
  save: SaveState;
  // Where a close request of the window stands.
  close: CloseState;
  // The host that the close tells the edit was cancelled, once that answer is slow to be written.
  answering: HostName | null;
  preview: PreviewResult | null;
  thumbnails: Record<string, string>;
  // The thumbnails that could not be rendered, each with its error's message (asked for again
  // only after a fresh render).
  thumbnailErrors: Record<string, string>;
  // Counts the photo's pixels changing behind the page (a sharp region of older pixels is not shown).
  rerenders: number;
  studio: Studio;
  userPresets: Preset[];
  recentPresets: string[];
  recentFilters: string[];
  // The preset waiting for the replace-or-add question.
  pendingPreset: EditorPreset | null;
  saveForm: SaveForm | null;
  // A category the browser is asked to show.
  categoryRequest: { name: string; at: number } | null;
  batchOpen: boolean;
  // Whether the batch dialog's run is under way (from Start until its summary).
  batchRunning: boolean;
  // The AI tools' area steps, the one whose card is open, and whether one is being sent.
  areas: Partial<Record<AreaKind, AreaStep>>;
  openArea: AreaKind | null;
  areasBusy: boolean;
}

export const INITIAL_VIEW: ViewState = {
  compare: "single",
  zoom: null,
  fill: false,
  fitPercent: 0,
  bypass: false,
  hideGuides: false,
  live: true,
  focus: false,
  showPresets: true,
  showFilters: true,
  channel: "rgb",
  viewport: null,
};

// The screen as it opens: the first preset's stack, the stored studio, the recent lists; `reading`
// when the window started on a photo, which is being read.
export function newScreenState({ reading = false }: { reading?: boolean } = {}): ScreenState {
  const steps = stackForPreset(FIRST_PRESET);
  return {
    steps,
    activePresetId: FIRST_PRESET?.id ?? null,
    stackedNames: [],
    startSignature: stackSignature(steps),
    dirty: false,
    foreignPreset: null,
    selected: null,
    maskView: null,
    collapsed: {},
    firstSeen: withFirstSeen({}, steps),
    picks: NO_PICKS,
    picked: null,
    view: INITIAL_VIEW,
    status: { text: "Ready", tone: "ok" },
    rendering: false,
    reading,
    save: { running: false, baseline: stackSignature(steps), progressText: "", target: null },
    close: "none",
    answering: null,
    preview: null,
    thumbnails: {},
    thumbnailErrors: {},
    rerenders: 0,
    studio: readStored(STUDIO_KEY) === "ilvo" ? "ilvo" : "tavrel",
    userPresets: [],
    recentPresets: loadRecent(),
    recentFilters: loadRecentFilters(),
    pendingPreset: null,
    saveForm: null,
    categoryRequest: null,
    batchOpen: false,
    batchRunning: false,
    areas: {},
    openArea: null,
    areasBusy: false,
  };
}

// The user's presets as the editor uses them (made again only when the list changes).
const editorLists = new WeakMap<Preset[], EditorPreset[]>();
export function userEditorPresets(state: ScreenState): EditorPreset[] {
  let list = editorLists.get(state.userPresets);
  if (!list) {
    list = state.userPresets.map(toEditorPreset);
    editorLists.set(state.userPresets, list);
  }
  return list;
}

// A preset the screen knows by its id: the user's, the built-in ones, the photo's own.
export function presetOf(state: ScreenState, id: string | null): EditorPreset | null {
  return findPreset(
    id,
    userEditorPresets(state),
    BUILT_IN_PRESETS,
    PORTRAIT_PRESETS,
    state.foreignPreset ? [state.foreignPreset] : [],
  );
}

// An AI area step by its step id.
export function areaOf(state: ScreenState, id: string): AreaStep | null {
  return isAreaStepId(id) ? (state.areas[areaKindOf(id)] ?? null) : null;
}

// The parameters of an AI area step or a step of the stack, by its id.
export function paramsOf(state: ScreenState, id: string): Step["parameters"] | null {
  return areaOf(state, id)?.parameters ?? state.steps.find((s) => s.id === id)?.parameters ?? null;
}

// Whether the edit differs from the preset it came from (or presets were stacked on an edit).
export function editChanged(state: ScreenState, signature = stackSignature(state.steps)): boolean {
  return state.dirty || signature !== state.startSignature;
}

// Whether the saving card covers the screen: every input of the screen and the window (keys, the
// pointer, the focus, a dropped file, a close request) is held while it does.
export const screenCovered = (state: ScreenState): boolean => state.save.running;

// Whether the edit differs from the edit last saved or sent back.
export const unsavedChanges = (state: ScreenState, signature = stackSignature(state.steps)): boolean =>
  signature !== state.save.baseline;

// Whether a write that the user started is under way: a save or send-back, or a batch run (which
// writes one photo after another). A close request waits for it.
export const writeRunning = (state: ScreenState): boolean => state.save.running || state.batchRunning;

// Where a close request stands once it is heard, or once the write it waited for has ended: it
// waits while a write runs, asks while the edit has unsaved changes, and closes otherwise.
export const closeAnswer = (state: ScreenState): CloseState =>
  writeRunning(state) ? "waiting" : unsavedChanges(state) ? "asking" : "closing";

// Whether a close request waits for a write (its own answer to the host included): "Close now",
// and a second close request, then close at once.
export const closeWaits = (state: ScreenState): boolean =>
  state.close === "waiting" || state.close === "answering";

// What a close request waits for: the save or send-back, with what it writes once that is known,
// the batch run's photo, or the host's "cancelled" answer; null when it waits for nothing. Told
// until the window has gone.
export type CloseWait = { save: SaveTarget | null } | "batch" | { answer: HostName };
export const closeWaitsFor = (state: ScreenState): CloseWait | null =>
  !closeWaits(state) && state.close !== "atOnce"
    ? null
    : state.answering
      ? { answer: state.answering }
      : state.save.running
        ? { save: state.save.target }
        : state.batchRunning
          ? "batch"
          : null;

// Whether a batch run stops after the photo being written, as "Stop after this photo" makes it:
// while a close request waits for the run.
export const batchStopAsked = (state: ScreenState): boolean => state.close === "waiting";

// What the replace-or-add question looks at.
export function choiceState(state: ScreenState, signature = stackSignature(state.steps)): ChoiceState {
  return {
    studio: state.studio,
    changed: editChanged(state, signature),
    stackedNames: state.stackedNames,
    signature,
    activeId: state.activePresetId,
  };
}

// The first-seen copies with those of the steps not seen before added (the same object when
// every step was seen).
function withFirstSeen(seen: Record<string, Step>, steps: readonly Step[]): Record<string, Step> {
  const fresh = steps.filter((s) => !Object.prototype.hasOwnProperty.call(seen, s.id));
  return fresh.length === 0 ? seen : { ...seen, ...Object.fromEntries(fresh.map((s) => [s.id, s])) };
}

// What follows from a change of the stack or of the AI area steps: the copies of new steps, and
// the end of the picks whose step went.
function followUp(before: ScreenState, after: ScreenState): Partial<ScreenState> {
  if (after.steps === before.steps && after.areas === before.areas) return {};
  return {
    firstSeen: withFirstSeen(after.firstSeen, after.steps),
    picks: livePicks(after.picks, after.steps, (id) => paramsOf(after, id) !== null),
  };
}

// What undo and redo bring back.
interface EditValue {
  steps: Step[];
  presetId: string | null;
}

type Change = Partial<ScreenState> | ((state: ScreenState) => Partial<ScreenState>);

const documentOf = (state: ScreenState) => state.preview?.documentId ?? null;

// Whether a change gives any field a new value.
const changes = <T extends object>(patch: Partial<T>, base: T) =>
  (Object.keys(patch) as Array<keyof T>).some((k) => patch[k] !== base[k]);

// What changes a store: the changes of its state and of its edit's history.
export interface StoreWriter {
  set: (change: Change) => void;
  setView: (change: Partial<ViewState> | ((view: ViewState) => Partial<ViewState>)) => void;
  undo: () => boolean;
  redo: () => boolean;
}

export class ScreenStore {
  private state: ScreenState;
  private readonly listeners = new Set<() => void>();
  private readonly history: EditHistory<EditValue>;

  // A store and the one writer that changes it.
  static create(initial: ScreenState): { store: ScreenStore; write: StoreWriter } {
    const store = new ScreenStore(initial);
    return {
      store,
      write: {
        set: (change) => store.#set(change),
        setView: (change) => store.#setView(change),
        undo: () => store.#undo(),
        redo: () => store.#redo(),
      },
    };
  }

  private constructor(initial: ScreenState) {
    this.state = { ...initial, firstSeen: withFirstSeen(initial.firstSeen, initial.steps) };
    this.history = new EditHistory(
      this.editValue(),
      (a, b) => a.steps === b.steps && a.presetId === b.presetId,
    );
  }

  get(): ScreenState {
    return this.state;
  }

  canUndo(): boolean {
    return this.history.past.length > 0;
  }

  canRedo(): boolean {
    return this.history.future.length > 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // Merges the change into the state; listeners hear of it when a field is new.
  #set(change: Change): void {
    const before = this.state;
    const patch = typeof change === "function" ? change(before) : change;
    if (!changes(patch, before)) return;
    const merged = { ...before, ...patch };
    this.state = { ...merged, ...followUp(before, merged) };
    if (documentOf(this.state) !== documentOf(before)) this.history.reset(this.editValue());
    else if (this.state.steps !== before.steps || this.state.activePresetId !== before.activePresetId)
      this.history.record(this.editValue(), Date.now());
    this.notify();
  }

  #setView(change: Partial<ViewState> | ((view: ViewState) => Partial<ViewState>)): void {
    this.#set((s) => {
      const patch = typeof change === "function" ? change(s.view) : change;
      return changes(patch, s.view) ? { view: { ...s.view, ...patch } } : {};
    });
  }

  // Brings back the edit before the last change (after the last undo); false when there is none.
  #undo(): boolean {
    return this.#moveTo(this.history.undo());
  }

  #redo(): boolean {
    return this.#moveTo(this.history.redo());
  }

  #moveTo(value: EditValue | null): boolean {
    if (value === null) return false;
    const before = this.state;
    this.#set({ steps: value.steps, activePresetId: value.presetId });
    // The undo and redo lists changed even when the edit did not: the screen is drawn again.
    if (this.state === before) {
      this.state = { ...before };
      this.notify();
    }
    return true;
  }

  private editValue(): EditValue {
    return { steps: this.state.steps, presetId: this.state.activePresetId };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

// The store's state, drawn again whenever it changes (a change made before the component
// listened, in a child's layout effect, is caught up at once).
export function useScreenState(store: ScreenStore): ScreenState {
  const [, setShown] = useState(() => store.get());
  useLayoutEffect(() => {
    const show = () => setShown(store.get());
    const unsubscribe = store.subscribe(show);
    show();
    return unsubscribe;
  }, [store]);
  return store.get();
}
