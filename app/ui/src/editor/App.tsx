// The editing screen: the preset browser, the stage with its toolbar and status bar, and the
// adjustment panel with the histogram and the edit stack; the render loop that keeps the preview
// current, and the flows that save, send back and close.
import React, { useEffect, useMemo, useRef, useState } from "react";
import {
  autoBasic, currentDocument, faceStatus, getActiveDocumentId, getApplyLabels, prepareAi, sentSteps,
} from "../bridge";
import { Btn, classNames, Icon, useKeyedMemo, useStableHandlers } from "../controls";
import { FILTER_CATALOG, FILTER_GROUPS } from "../engine";
import { t, useLang } from "../i18n";
import { applyPipelineAsNewLayer } from "../render";
import type { PreviewResult } from "../render";
import type { ScreenProps } from "../start/entry";
import { readStored, writeStored } from "../start/storage";
import { PresetBrowser } from "../browser/PresetBrowser";
import { BatchDialog } from "../dialogs";
import {
  builtInPresets, ilvoPresets, loadFavorites, loadRecent, loadRecentFilters, loadUserPresets, saveFavorites,
  withRecentFilter,
} from "../presets";
import type { Preset } from "../presets";
import { mixerBandFor, sampleImageColor } from "./color-band";
import type { MixerColor } from "./color-band";
import { AdjustPanel } from "./AdjustPanel";
import type { MainButton } from "./AdjustPanel";
import type { EditStackProps } from "./EditStack";
import type { FilterCardProps } from "./FilterCard";
import { Preview } from "./Preview";
import { ChoiceModal, StudioTabs } from "./PresetDialogs";
import { CloseQuestion, SavingCard } from "./ScreenCovers";
import {
  BUILT_IN_PRESETS, choiceDialog, DEFAULT_FAVORITES, findPreset, FIRST_PRESET, PORTRAIT_PRESETS, saveFormStart, studioCategories, studioFilterGroups, studioPresets, STUDIO_KEY, STUDIO_TITLES,
  toEditorPreset,
} from "./preset-flows";
import type { EditorPreset, SaveForm, Studio } from "./preset-flows";
import {
  addedStep, autoToneMessage, autoToneValues, catalogName, faceCheckStatus, makePipeline, moveStep,
  needsFaceCheck, removeStep, setParameters, stackForPreset, stackSignature, toggleHalos, updateStep,
} from "./stack";
import type { AutoToneReply, Step } from "./stack";
import { composedStatus, messageOf, StatusBar } from "./StatusBar";
import type { Status } from "./StatusBar";
import { Toolbar } from "./Toolbar";
import { AreaCard } from "./cards/AreaCard";
import { GuideLayer } from "./GuideLayer";
import { areaStepId, isAreaStepId, previewSteps } from "./cards/mask-keys";
import { useAiAreas } from "./cards/use-ai-areas";
import { useCardTools } from "./cards/use-card-tools";
import { useEditHistory } from "./use-edit-history";
import { useScreenKeys } from "./screen/screen-keys";
import { regionOverlayKey, useRegionOverlay } from "./screen/use-region-overlay";
import { pixelRatio, usePreviewLoop } from "./screen/use-preview-loop";
import { liveKey, usePreviewTimers } from "./screen/use-preview-timers";
import { usePresetFlows } from "./screen/use-preset-flows";
import { useSaveProgress } from "./screen/use-save-progress";
import { useDocumentResync } from "./screen/use-document-resync";
import { useViewState } from "./screen/use-view-state";
import { userPresetFlows } from "./screen/user-preset-flows";
import { isRestoreRunning, RestoreButton, useRestoreRunning } from "../tools/RestoreButton";
import {
  centreClasses, nextCompare, viewportChanged,
} from "./view-math";
import type { Rect } from "./view-math";

export { START_PRESET_EVENT } from "../bridge";
export { APP_VERSION } from "../start/version";
export { stackForPreset } from "./stack";
export { RECENT_LIMIT } from "../presets";
export { BUILT_IN_PRESETS } from "./preset-flows";
export type { EditorPreset, Studio } from "./preset-flows";
export { AUTO_BEAUTY_ID } from "./preset-flows";

// The edit's name for the saved file's label: the presets it came from, else its effects.
export function editTitle(presetNames: string[], changed: boolean, steps: readonly Step[]): string {
  if (presetNames.length > 0) return presetNames.join(" + ") + (changed ? " (edited)" : "");
  const names = steps.filter((s) => s.enabled).map((s) => catalogName(s.effectId) ?? s.effectId);
  if (names.length === 0) return "Custom";
  return names.slice(0, 3).join(" + ") + (names.length > 3 ? " +" + (names.length - 3) : "");
}

const toggled = (list: readonly string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);

export function App({ onOpen, onClose, closeGuard, statusExtras }: ScreenProps) {
  useLang();
  const firstPreset = FIRST_PRESET;
  const [steps, setSteps] = useState<Step[]>(() => stackForPreset(firstPreset));
  const [activePresetId, setActivePresetId] = useState<string | null>(firstPreset?.id ?? null);
  const [stackedNames, setStackedNames] = useState<string[]>([]);
  const [savedSignature, setSavedSignature] = useState(() => stackSignature(steps));
  const [dirty, setDirty] = useState(false);
  const [baseline, setBaseline] = useState(() => stackSignature(steps));
  const [foreignPreset, setForeignPreset] = useState<EditorPreset | null>(null);
  const [preview, setPreview] = useState<PreviewResult | null>(null);
  const [thumbnails, setThumbnails] = useState<Record<string, string>>({});
  const [rendering, setRendering] = useState(false);
  const [applying, setApplying] = useState(false);
  const [status, setStatus] = useState<Status>({ text: "Ready", tone: "ok" });
  const [studio, setStudio] = useState<Studio>(() => (readStored(STUDIO_KEY) === "ilvo" ? "ilvo" : "tavrel"));
  const [userPresets, setUserPresets] = useState<Preset[]>([]);
  const [favorites, setFavorites] = useState<string[]>(() => loadFavorites(DEFAULT_FAVORITES));
  const [recentPresets, setRecentPresets] = useState<string[]>(loadRecent);
  const [recentFilters, setRecentFilters] = useState<string[]>(loadRecentFilters);
  const [pendingPreset, setPendingPreset] = useState<EditorPreset | null>(null);
  const [saveForm, setSaveForm] = useState<SaveForm | null>(null);
  const [categoryRequest, setCategoryRequest] = useState<{ name: string; at: number } | null>(null);
  const [batchOpen, setBatchOpen] = useState(false);
  const {
    compare, setCompare, zoom, setZoom, fill, setFill, fitPercent, setFitPercent, bypass, setBypass, hideGuides,
    setHideGuides, live, setLive, focus, setFocus, showPresets, setShowPresets, showFilters, setShowFilters, zoomStep,
  } = useViewState();
  const [channel, setChannel] = useState("rgb");
  const [confirmClose, setConfirmClose] = useState(false);
  const [pickStep, setPickStep] = useState<string | null>(null);
  const [picked, setPicked] = useState<{ step: string; color: MixerColor; at: number } | null>(null);
  const [autoStep, setAutoStep] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [maskView, setMaskView] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const [viewport, setViewport] = useState<Rect | null>(null);
  const [rerenders, setRerenders] = useState(0);
  const [centreWidth, setCentreWidth] = useState(0);
  const centre = useRef<HTMLDivElement>(null);
  const aiRunning = useRestoreRunning();

  const stepsRef = useRef(steps);
  stepsRef.current = steps;
  const previewRef = useRef(preview);
  previewRef.current = preview;
  const visible = useRef<string[]>([]);
  const thumbsRef = useRef<Record<string, string>>({});
  const userEditor = useMemo(() => userPresets.map(toEditorPreset), [userPresets]);
  const known = useRef({ user: userEditor, foreign: foreignPreset });
  known.current = { user: userEditor, foreign: foreignPreset };
  const presetsById = (id: string | null): EditorPreset | null => findPreset(id, known.current.user, BUILT_IN_PRESETS,
    PORTRAIT_PRESETS, known.current.foreign ? [known.current.foreign] : []);
  const presets = useMemo(() => studioPresets(studio, userEditor), [studio, userEditor]);
  const areas = useAiAreas((text) => setStatus({ text, tone: "error", raw: true }), (id) => {
    setSelected(id);
    setShowFilters(true);
  });
  const areasRef = useRef(areas);
  areasRef.current = areas;
  const maskViewRef = useRef(maskView);
  maskViewRef.current = maskView;
  const pipeline = () => makePipeline(previewSteps(stepsRef.current, maskViewRef.current,
    maskViewRef.current ? areasRef.current.byId(maskViewRef.current) : null) as Step[]);

  const missingThumbs = () => visible.current.filter((id) => !thumbsRef.current[id] && presetsById(id));

  const { loop, requestPreview } = usePreviewLoop({
    pipeline, missingThumbs, presetsById, previewRef, thumbsRef, setRendering, setStatus, setThumbnails, setPreview,
  });
  // Changes of the edit or the view render only while a photo is open; without one there is
  // nothing to show and the status keeps the change's own message.
  const requestIfOpen = (fresh = false, quick = false) => {
    if (getActiveDocumentId() !== null) requestPreview(fresh, quick);
  };

  // Start: a fresh preview of the initial stack, once a photo is open (the photo named on the
  // command line announces itself when it has opened).
  useEffect(() => {
    if (getActiveDocumentId() !== null) requestPreview(true);
    void loadUserPresets().then(setUserPresets);
  }, []);

  // A newly opened photo, or one opened elsewhere: render it fresh.
  const resync = useDocumentResync({
    shownDocument: () => previewRef.current?.documentId ?? null,
    renderFresh: () => requestPreview(true),
    onRerender: () => setRerenders((n) => n + 1),
  });

  // The live preview's and the layout's render timers.
  const liveKeyOf = (list: Step[], view: string | null) => liveKey(list, view, (id) => areasRef.current.byId(id)?.parameters);
  const stepsKey = liveKeyOf(steps, maskView);
  const layoutKey = `${focus}|${showPresets}|${showFilters}|${zoom}`;
  const scheduleLive = usePreviewTimers({ stepsKey, live, layoutKey, requestIfOpen });

  // The face check: once per document, when a face-shape step changes something.
  const faceChecked = useRef<number | null>(null);
  const wantsFaceCheck = needsFaceCheck(steps);
  const previewDocument = preview?.documentId;
  useEffect(() => {
    if (!wantsFaceCheck || previewDocument === undefined || faceChecked.current === previewDocument) return;
    faceChecked.current = previewDocument;
    faceStatus().then((answer) => {
      const note = faceCheckStatus(answer);
      if (note) setStatus(note);
    }, () => undefined);
  }, [wantsFaceCheck, previewDocument]);

  const { progressText, seconds, clearProgress } = useSaveProgress(applying);

  const signature = useMemo(() => stackSignature(steps), [steps]);
  const actualZoom = zoom !== null && !fill && compare !== "side" ? zoom / 100 : undefined;
  const viewedArea = maskView ? areas.byId(maskView) : null;
  const overlayKey = useMemo(() => regionOverlayKey(steps, maskView, viewedArea, rerenders), [steps, maskView, viewedArea, rerenders]);
  const shownOverlay = useRegionOverlay({
    zoom, fill, compare, viewport, preview, key: overlayKey, pipeline, pixelRatio,
  });

  const changed = dirty || signature !== savedSignature;
  const unsaved = signature !== baseline;
  const activePreset = presetsById(activePresetId);
  const presetSignature = useMemo(() => stackSignature(stackForPreset(activePreset)), [activePreset]);
  const editedAgainstPreset = steps.length > 0 && signature !== presetSignature;

  const changeSteps = (change: (s: Step[]) => Step[]) => {
    const next = change(stepsRef.current);
    stepsRef.current = next;
    if (liveRef.current) scheduleLive(liveKeyOf(next, maskViewRef.current));
    setSteps(next);
    if (next.length === 0) setActivePresetId(null);
  };

  // Undo and redo over the stack and the active preset; another photo starts a new history.
  const historyValue = useMemo(() => ({ steps, presetId: activePresetId }), [steps, activePresetId]);
  const history = useEditHistory(historyValue, (value) => {
    stepsRef.current = value.steps;
    setSteps(value.steps);
    setActivePresetId(value.presetId);
    if (!live) requestPreview();
  }, preview ? String(preview.documentId) : "", (a, b) => a.steps === b.steps && a.presetId === b.presetId);

  // The on-photo tools of the cards, on the stack's steps and the AI area steps.
  const tools = useCardTools({
    steps,
    areaStep: areas.openKind ? areas.areas[areas.openKind] ?? null : null,
    paramsOf: (id) => areasRef.current.byId(id)?.parameters ?? stepsRef.current.find((s) => s.id === id)?.parameters ?? null,
    setParams: (id, values) => {
      if (isAreaStepId(id)) areasRef.current.setParams(id, values);
      else changeSteps((s) => setParameters(s, id, values));
    },
    setStatus,
    previewSize: preview ? { width: preview.width, height: preview.height } : null,
    documentId: preview?.documentId ?? null,
    selected,
    setSelected,
    colorPick: pickStep !== null,
    endColorPick: () => setPickStep(null),
    guidesOff: bypass || hideGuides,
    maskView,
    setMaskView,
    collapsed,
  });

  const addFilter = (effectId: string) => {
    const step = addedStep(effectId, firstPreset);
    changeSteps((s) => [...s, step]);
    setSelected(step.id);
    setRecentFilters((r) => withRecentFilter(r, effectId));
    setStatus({ text: "Added {name} to the stack", tone: "ok", params: { name: catalogName(effectId) ?? "filter" } });
  };

  // Choosing a preset, stacking one on top, the edit that arrives with a photo.
  const liveRef = useRef(live);
  liveRef.current = live;
  const choice = { studio, changed, stackedNames, signature, activeId: activePresetId };
  const { choosePreset, replaceWith, addOnTop } = usePresetFlows({
    presetsById, stepsRef, changeSteps, live, isLive: () => liveRef.current, changed,
    choice, requestPreview, requestIfOpen,
    setStatus, setPendingPreset, setStackedNames, setDirty, setSavedSignature, setActivePresetId, setForeignPreset,
    setRecentPresets,
  });

  const formCategories = studioCategories(studio, userEditor).filter((c) => c !== "My Presets");
  const knownTags = [...new Set(userPresets.flatMap((p) => p.tags ?? []))];
  const { saveNew, updatePreset, renamePreset, deletePreset, exportUserPresets, importUserPresets } = userPresetFlows({
    userPresets, setUserPresets, setStatus, saveForm, setSaveForm, steps: () => stepsRef.current, activePreset, activePresetId,
    setActivePresetId,
    dropThumbnail: (id) => {
      const { [id]: _dropped, ...kept } = thumbsRef.current;
      thumbsRef.current = kept;
      setThumbnails(kept);
    },
    showCategory: (name) => setCategoryRequest({ name, at: Date.now() }),
  });

  const runAuto = async (stepId: string) => {
    if (autoStep) return;
    setAutoStep(stepId);
    setStatus({ text: "Auto is reading the photo…", tone: "busy" });
    try {
      const reply = (await autoBasic()) as AutoToneReply | null;
      changeSteps((s) => setParameters(s, stepId, autoToneValues(reply)));
      setStatus(composedStatus(() => autoToneMessage(reply?.scene, t), "ok"));
    } catch (error) {
      setStatus({ text: messageOf(error), tone: "error" });
    } finally {
      setAutoStep(null);
    }
  };

  const pickAt = async (x: number, y: number) => {
    const stepId = pickStep;
    setPickStep(null);
    if (!stepId || !preview) return;
    try {
      const [r, g, b] = await sampleImageColor(preview.originalUrl, x, y);
      const band = mixerBandFor(r, g, b);
      if (!band) {
        setStatus({ text: "That spot is almost grey — pick a more colourful one.", tone: "error" });
        return;
      }
      setPicked({ step: stepId, color: band, at: Date.now() });
      setStatus({ text: "Color Mixer: {color}", tone: "ok", params: { color: band.charAt(0).toUpperCase() + band.slice(1) } });
    } catch (error) {
      setStatus({ text: messageOf(error), tone: "error" });
    }
  };

  const labels = getApplyLabels() ?? {
    apply: "Save As…", applying: "Saving…", title: "Save the result as a new file — the original photo is untouched",
  };

  const save = async (): Promise<boolean> => {
    if (applying) return false;
    if (isRestoreRunning()) {
      setStatus({ text: "Wait until the AI tool finishes", tone: "error" });
      return false;
    }
    setApplying(true);
    loop.setBlocked(true);
    setStatus({ text: "Saving at full resolution…", tone: "busy" });
    const names = [...(activePreset ? [activePreset.name] : []), ...stackedNames];
    const label = STUDIO_TITLES[studio] + " · " + editTitle(names, changed, stepsRef.current);
    let ok = false;
    try {
      const message = await applyPipelineAsNewLayer(pipeline(), label);
      setStatus({ text: message, tone: "ok" });
      setBaseline(stackSignature(stepsRef.current));
      ok = true;
    } catch (error) {
      const text = messageOf(error);
      setStatus({ text, tone: text === t("Save cancelled") ? "ok" : "error" });
    } finally {
      setApplying(false);
      clearProgress();
      loop.setBlocked(false);
    }
    return ok;
  };

  const closeRequest = useRef<() => void>(() => undefined);
  closeRequest.current = () => {
    if (unsaved) setConfirmClose(true);
    else onClose();
  };
  useEffect(() => {
    closeGuard.request = () => closeRequest.current();
    return () => { delete closeGuard.request; };
  }, [closeGuard]);


  useScreenKeys({
    toggleFocus: () => setFocus((f) => !f),
    escape: () => {
      const ended = tools.escape();
      if (pickStep || ended) setPickStep(null);
      else setFocus(false);
    },
    toggleBypass: () => setBypass((b) => !b),
    toggleGuides: () => setHideGuides((h) => !h),
    nextCompare: () => setCompare((c) => nextCompare(c)),
    fit: () => { setZoom(null); setFill(false); },
    zoomTo: (percent) => { setZoom(percent); setFill(false); },
    zoomStep,
    sideBySide: compare === "side",
    undo: history.undo,
    redo: history.redo,
  });

  // The centre's width picks the toolbar's compact layouts.
  useEffect(() => {
    const measure = () => setCentreWidth(centre.current ? Math.round(centre.current.getBoundingClientRect().width) : 0);
    measure();
    window.addEventListener("resize", measure);
    const Observer = (window as unknown as { ResizeObserver?: typeof ResizeObserver }).ResizeObserver;
    const observer = Observer && centre.current ? new Observer(measure) : null;
    if (observer && centre.current) observer.observe(centre.current);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, []);

  // What the preset browser shows keeps its identity while it is unchanged (the browser is
  // memoised; slider moves and new previews leave it alone).
  const categories = useMemo(() => studioCategories(studio, userEditor), [studio, userEditor]);
  const filterGroups = useMemo(() => studioFilterGroups(studio, FILTER_GROUPS), [studio]);
  const stackEffects = steps.map((s) => s.effectId).join("\n");
  const filtersInStack = useMemo(() => (stackEffects ? stackEffects.split("\n") : []), [stackEffects]);
  const studioTabs = useMemo(() => <StudioTabs studio={studio} onStudio={(next) => {
    setStudio(next);
    writeStored(STUDIO_KEY, next);
  }} />, [studio]);
  const toggleFavorite = (id: string) => setFavorites((f) => {
    const next = toggled(f, id);
    saveFavorites(next);
    return next;
  });
  const browserHandlers = useStableHandlers({
    onSelectPreset: (id: string) => choosePreset(id),
    onToggleFavorite: toggleFavorite,
    onAddToStack: (id: string) => {
      const preset = presetsById(id);
      if (preset) addOnTop(preset);
    },
    onRename: renamePreset,
    onDelete: deletePreset,
    onAddFilter: addFilter,
    onToggleFilterFavorite: toggleFavorite,
    onVisibleChange: (ids: string[]) => {
      visible.current = ids;
      if (previewRef.current && missingThumbs().length > 0) requestPreview();
    },
    onExport: () => void exportUserPresets(),
    onImport: () => void importUserPresets(),
  });
  // The toolbar is memoised: its callbacks, undo and redo and the AI tool buttons keep their
  // identity while nothing they show changes.
  const toolbarHandlers = useStableHandlers({
    onCompare: setCompare,
    onFit: () => { setZoom(null); setFill(false); },
    onFill: () => { setZoom(null); setFill(true); },
    onZoom: (z: number) => { setFill(false); setZoom(z); },
    onZoomStep: zoomStep,
    onBypass: () => setBypass(!bypass),
    onGuides: () => setHideGuides(!hideGuides),
    onLive: () => setLive(!live),
    onFocus: () => setFocus(!focus),
    onOpen,
    onBatch: () => setBatchOpen(true),
  });
  const historySteps = useStableHandlers({ undo: history.undo, redo: history.redo });
  const historyButtons = useMemo(() => ({ canUndo: history.canUndo, canRedo: history.canRedo, ...historySteps }),
    [history.canUndo, history.canRedo]);
  const aiTools = useMemo(() => (["denoise", "detail", "sharpen"] as const).map((kind) => (
    <RestoreButton key={kind} kind={kind} onStatus={(text, tone, compose) => setStatus({ text, tone, raw: true, compose })} />
  )), []);
  const hostJob = Boolean(currentDocument()?.returnTo);
  const enabledAny = steps.some((s) => s.enabled);
  const mainButton: MainButton = {
    disabled: rendering || applying || aiRunning || !enabledAny || areas.busy,
    title: t(labels.title),
    text: applying ? t(labels.applying) : t(labels.apply),
    onClick: () => void save(),
  };
  // The per-step callbacks and tool states of the stack's cards, each kept while it stays the
  // same so that a card is drawn again only when its own step or tools change.
  const cardActions = useStableHandlers({
    toggle: (id: string) => changeSteps((s) => updateStep(s, id, (x) => ({ ...x, enabled: !x.enabled }))),
    move: (id: string, d: -1 | 1) => changeSteps((s) => moveStep(s, id, d)),
    remove: (id: string) => changeSteps((s) => removeStep(s, id)),
    params: (id: string, values: Record<string, number>) => {
      setSelected(id);
      changeSteps((s) => setParameters(s, id, values));
    },
    opacity: (id: string, opacity: number) => changeSteps((s) => updateStep(s, id, (x) => ({ ...x, opacity }))),
    pickColor: (id: string) => setPickStep(pickStep === id ? null : id),
    auto: (id: string) => void runAuto(id),
  });
  const keepCardCallbacks = useKeyedMemo<ReturnType<typeof cardCallbacks>>();
  const cardCallbacks = (id: string) => ({
    onToggle: () => cardActions.toggle(id),
    onMove: (d: -1 | 1) => cardActions.move(id, d),
    onRemove: () => cardActions.remove(id),
    onParam: (key: string, value: number) => cardActions.params(id, { [key]: value }),
    onParams: (values: Record<string, number>) => cardActions.params(id, values),
    onOpacity: (opacity: number) => cardActions.opacity(id, opacity),
  });
  const keepBasic = useKeyedMemo<NonNullable<FilterCardProps["basic"]>>();
  const histogramUrl = preview?.processedHistograms.curve ?? null;
  const stepCardProps: EditStackProps["cardProps"] = (step) => {
    const pickingColor = pickStep === step.id;
    const pickedColor = picked && picked.step === step.id ? picked : null;
    const autoBusy = autoStep === step.id;
    return {
      ...keepCardCallbacks(step.id, [], () => cardCallbacks(step.id)),
      extra: tools.cardExtra(step),
      basic: step.effectId !== "core.basic" ? undefined
        : keepBasic(step.id, [histogramUrl, pickingColor, pickedColor, autoBusy], () => ({
          histogramUrl, pickingColor, pickedColor, autoBusy,
          onPickColor: () => cardActions.pickColor(step.id),
          onAuto: () => cardActions.auto(step.id),
        })),
    };
  };
  const histograms = bypass ? preview?.originalHistograms : preview?.processedHistograms;
  const leftShown = showPresets && !focus;
  const rightShown = showFilters && !focus;

  return (
    <div className={classNames("app-shell is-window", focus && "is-full")} data-state={rendering ? "rendering" : "ready"}
         onMouseEnter={() => resync("hover")}>
      {leftShown && (
        <PresetBrowser presets={presets} categories={categories} activePresetId={activePresetId} modified={changed}
                       thumbnails={thumbnails} imageAspect={preview ? preview.sourceWidth / preview.sourceHeight : null}
                       favorites={favorites} recent={recentPresets} filterCatalog={FILTER_CATALOG}
                       filterGroups={filterGroups} filterFavorites={favorites} recentFilters={recentFilters}
                       filtersInStack={filtersInStack} categoryRequest={categoryRequest} brand={studioTabs}
                       {...browserHandlers} />
      )}
      <div className={classNames("center", ...centreClasses(centreWidth))} ref={centre}>
        <Toolbar compare={compare} zoom={zoom} fill={fill} fitPercent={fitPercent} stageReported={fitPercent > 0}
                 bypass={bypass} hideGuides={hideGuides} live={live} focus={focus} history={historyButtons}
                 aiTools={aiTools} {...toolbarHandlers} />
        <Preview originalUrl={preview?.originalUrl} processed={preview?.processed} imageWidth={preview?.width}
                 imageHeight={preview?.height} sourceWidth={preview?.sourceWidth} bypassed={bypass} mode={compare}
                 rendering={rendering} zoom={100} actualZoom={actualZoom} fill={fill} layoutKey={layoutKey}
                 onFitPercent={setFitPercent}
                 onViewport={(r) => setViewport((old) => (viewportChanged(old, r) ? r : old))}
                 region={shownOverlay} picking={pickStep !== null || tools.picking}
                 onPick={(x, y) => { if (!tools.onPick(x, y)) void pickAt(x, y); }}
                 precisePick={pickStep !== null || tools.precise} pickHint={tools.hint}
                 onCancelPick={() => { tools.escape(); setPickStep(null); }} marker={tools.marker}
                 stroking={tools.strokes !== null} strokeRadius={tools.strokes?.radius} onStroke={tools.onStroke}
                 overlay={<GuideLayer guide={tools.guide} circles={tools.circles}
                                      onDrag={tools.onGuideDrag} onHide={() => setHideGuides(true)} />}
                 emptyText={t("Open a photo (Ctrl+O) or drop a JPEG, TIFF or PNG here.")} />
        {!focus && (
          <>
            <Btn className="edge-toggle edge-left" title={showPresets ? t("Hide presets") : t("Show presets")}
                 onClick={() => setShowPresets(!showPresets)}><Icon name={showPresets ? "tri-left" : "tri-right"} /></Btn>
            <Btn className="edge-toggle edge-right" title={showFilters ? t("Hide filters") : t("Show filters")}
                 onClick={() => setShowFilters(!showFilters)}><Icon name={showFilters ? "tri-right" : "tri-left"} /></Btn>
          </>
        )}
        {focus && (
          <Btn className="btn-gold full-apply" disabled={mainButton.disabled} title={mainButton.title}
               onClick={mainButton.onClick}>{mainButton.text}</Btn>
        )}
        <StatusBar status={status} extras={statusExtras} />
      </div>
      {rightShown && (
        <AdjustPanel histogram={{ images: histograms, channel, onChannel: setChannel }}
                     areaCard={areas.openKind && areas.areas[areas.openKind] && (
                       <AreaCard kind={areas.openKind} step={areas.areas[areas.openKind]!}
                                 onClose={() => {
                                   const id = areaStepId(areas.openKind!);
                                   tools.panelProps(id).onPointPick(null);
                                   if (maskView === id) setMaskView(null);
                                   areas.setOpenKind(null);
                                 }}
                                 onParams={(values) => areas.setParams(areaStepId(areas.openKind!), values)}
                                 onFocusChoice={() => void prepareAi({ depth: false, people: false }).catch((e) => setStatus({ text: messageOf(e), tone: "error", raw: true }))}
                                 panel={tools.panelProps(areaStepId(areas.openKind!))} />
                     )}
                     stack={{
                       steps, presetName: activePreset?.name ?? null, editedAgainstPreset, onAdd: addFilter,
                       onToggleHalos: () => changeSteps(toggleHalos), onSteps: changeSteps, onSelect: setSelected,
                       onCollapsed: setCollapsed, cardProps: stepCardProps,
                     }}
                     saveArea={{
                       form: saveForm, categories: formCategories, knownTags,
                       canUpdate: Boolean(activePreset && !activePreset.builtIn && userPresets.some((p) => p.id === activePreset.id)),
                       onOpen: () => setSaveForm(saveFormStart(activePreset, changed, (name) => t("My version – {name}", { name }))),
                       onForm: setSaveForm, onSaveNew: saveNew, onUpdate: updatePreset,
                     }}
                     rendering={rendering} watermark={!hostJob} main={mainButton}
                     onReset={() => {
                       if (firstPreset) choosePreset(firstPreset.id, true);
                       setBypass(false);
                     }}
                     onRefresh={() => requestPreview(true)} />
      )}
      {pendingPreset && (
        <ChoiceModal dialog={choiceDialog(choice, pendingPreset.name, activePreset?.name ?? null)}
                     onCancel={() => setPendingPreset(null)} onAdd={() => addOnTop(pendingPreset)}
                     onReplace={() => replaceWith(pendingPreset)} />
      )}
      {batchOpen && (
        <BatchDialog presets={[...userPresets, ...builtInPresets]} portraitPresets={[...ilvoPresets, ...userPresets]}
                     current={{ steps: sentSteps(pipeline()), name: activePreset?.name ?? "Custom" }}
                     onClose={() => setBatchOpen(false)} />
      )}
      {confirmClose && (
        <CloseQuestion saveDisabled={applying || rendering || aiRunning} saveText={applying ? t(labels.applying) : t("Save & Close")}
                       onKeepEditing={() => setConfirmClose(false)}
                       onCloseWithoutSaving={() => { setConfirmClose(false); onClose(); }}
                       onSaveAndClose={() => { void save().then((ok) => { if (ok) onClose(); }); }} />
      )}
      {/* Last, so that it lies over the closing question while Save & Close runs. */}
      {applying && progressText && <SavingCard seconds={seconds} progressText={progressText} />}
    </div>
  );
}
