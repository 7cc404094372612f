// The editing screen: the preset browser, the stage with its toolbar and status bar, and the
// adjustment panel with the histogram, the open AI area and the edit stack. The screen holds the
// edit, the preset lists and the view, and composes the hooks that keep the preview current, save,
// close, and give each panel what it needs.
import React, { useEffect, useMemo, useRef, useState } from "react";
import { currentDocument, getActiveDocumentId, sentSteps } from "../bridge";
import { Btn, classNames, Icon } from "../controls";
import { t, useLang } from "../i18n";
import type { PreviewResult } from "../render";
import type { ScreenProps } from "../start/entry";
import { readStored } from "../start/storage";
import { PresetBrowser } from "../browser/PresetBrowser";
import { BatchDialog } from "../dialogs";
import {
  builtInPresets,
  ilvoPresets,
  loadRecent,
  loadRecentFilters,
  loadUserPresets,
  withRecentFilter,
} from "../presets";
import type { Preset } from "../presets";
import { AdjustPanel } from "./AdjustPanel";
import { Preview } from "./Preview";
import { ChoiceModal } from "./PresetDialogs";
import { CloseQuestion, SavingCard } from "./ScreenCovers";
import {
  BUILT_IN_PRESETS,
  choiceDialog,
  findPreset,
  FIRST_PRESET,
  PORTRAIT_PRESETS,
  STUDIO_KEY,
  toEditorPreset,
} from "./preset-flows";
import type { EditorPreset, SaveForm, Studio } from "./preset-flows";
import { addedStep, catalogName, makePipeline, setParameters, stackForPreset, stackSignature } from "./stack";
import type { Step } from "./stack";
import { StatusBar } from "./StatusBar";
import type { Status } from "./StatusBar";
import { Toolbar } from "./Toolbar";
import { isAreaStepId, previewSteps } from "./cards/mask-keys";
import { useAiAreas } from "./cards/use-ai-areas";
import { useCardTools } from "./cards/use-card-tools";
import { useEditHistory } from "./use-edit-history";
import { openAreaCard } from "./screen/open-area-card";
import { useScreenKeys } from "./screen/screen-keys";
import { stageProps } from "./screen/stage-props";
import { useAutoTone } from "./screen/use-auto-tone";
import { useBrowserProps } from "./screen/use-browser-props";
import { useColorPick } from "./screen/use-color-pick";
import { useDocumentResync } from "./screen/use-document-resync";
import { useEditStackProps } from "./screen/use-edit-stack-props";
import { useFaceCheck } from "./screen/use-face-check";
import { regionOverlayKey, useRegionOverlay } from "./screen/use-region-overlay";
import { settleFramesWhenStill } from "./render-loop";
import { pixelRatio, usePreviewLoop } from "./screen/use-preview-loop";
import { liveKey, usePreviewTimers } from "./screen/use-preview-timers";
import { usePresetFlows } from "./screen/use-preset-flows";
import { useCloseGuard, useSaveFlow } from "./screen/use-save-flows";
import { useToolbarProps } from "./screen/use-toolbar-props";
import { useViewState } from "./screen/use-view-state";
import { useWidth } from "./screen/use-width";
import { userPresetFlows } from "./screen/user-preset-flows";
import { useRestoreRunning } from "../tools/RestoreButton";
import { centreClasses, nextCompare } from "./view-math";
import type { Rect } from "./view-math";

export function App({ onOpen, onClose, closeGuard, statusExtras }: ScreenProps) {
  useLang();
  const firstPreset = FIRST_PRESET;
  const [steps, setSteps] = useState<Step[]>(() => stackForPreset(firstPreset));
  const [activePresetId, setActivePresetId] = useState<string | null>(firstPreset?.id ?? null);
  const [stackedNames, setStackedNames] = useState<string[]>([]);
  const [savedSignature, setSavedSignature] = useState(() => stackSignature(steps));
  const [dirty, setDirty] = useState(false);
  const [foreignPreset, setForeignPreset] = useState<EditorPreset | null>(null);
  const [preview, setPreview] = useState<PreviewResult | null>(null);
  const [thumbnails, setThumbnails] = useState<Record<string, string>>({});
  const [thumbnailErrors, setThumbnailErrors] = useState<Record<string, string>>({});
  const [rendering, setRendering] = useState(false);
  const [status, setStatus] = useState<Status>({ text: "Ready", tone: "ok" });
  const [studio, setStudio] = useState<Studio>(() => (readStored(STUDIO_KEY) === "ilvo" ? "ilvo" : "tavrel"));
  const [userPresets, setUserPresets] = useState<Preset[]>([]);
  const [recentPresets, setRecentPresets] = useState<string[]>(loadRecent);
  const [recentFilters, setRecentFilters] = useState<string[]>(loadRecentFilters);
  const [pendingPreset, setPendingPreset] = useState<EditorPreset | null>(null);
  const [saveForm, setSaveForm] = useState<SaveForm | null>(null);
  const [categoryRequest, setCategoryRequest] = useState<{ name: string; at: number } | null>(null);
  const [batchOpen, setBatchOpen] = useState(false);
  const view = useViewState();
  const { compare, zoom, fill, bypass, hideGuides, live, focus, showPresets, showFilters } = view;
  const [channel, setChannel] = useState("rgb");
  const colorPick = useColorPick(preview, setStatus);
  const [selected, setSelected] = useState<string | null>(null);
  const [maskView, setMaskView] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const [viewport, setViewport] = useState<Rect | null>(null);
  const [rerenders, setRerenders] = useState(0);
  const centre = useRef<HTMLDivElement>(null);
  const aiRunning = useRestoreRunning();

  const stepsRef = useRef(steps);
  stepsRef.current = steps;
  const previewRef = useRef(preview);
  previewRef.current = preview;
  const visible = useRef<string[]>([]);
  const thumbsRef = useRef<Record<string, string>>({});
  const thumbErrorsRef = useRef<Record<string, string>>({});
  const userEditor = useMemo(() => userPresets.map(toEditorPreset), [userPresets]);
  const known = useRef({ user: userEditor, foreign: foreignPreset });
  known.current = { user: userEditor, foreign: foreignPreset };
  const presetsById = (id: string | null): EditorPreset | null =>
    findPreset(
      id,
      known.current.user,
      BUILT_IN_PRESETS,
      PORTRAIT_PRESETS,
      known.current.foreign ? [known.current.foreign] : [],
    );
  const areas = useAiAreas(
    (text) => setStatus({ text, tone: "error", raw: true }),
    (id) => {
      setSelected(id);
      view.setShowFilters(true);
    },
  );
  const areasRef = useRef(areas);
  areasRef.current = areas;
  const maskViewRef = useRef(maskView);
  maskViewRef.current = maskView;
  const pipeline = () =>
    makePipeline(
      previewSteps(
        stepsRef.current,
        maskViewRef.current,
        maskViewRef.current ? areasRef.current.byId(maskViewRef.current) : null,
      ) as Step[],
    );

  const missingThumbs = () =>
    visible.current.filter(
      (id) => !thumbsRef.current[id] && !(id in thumbErrorsRef.current) && presetsById(id),
    );

  const { loop, requestPreview, showPending, dropPending } = usePreviewLoop({
    pipeline,
    missingThumbs,
    presetsById,
    previewRef,
    thumbsRef,
    thumbErrorsRef,
    setRendering,
    setStatus,
    setThumbnails,
    setThumbnailErrors,
    setPreview,
  });
  // Changes of the edit or the view render only while a photo is open; without one there is
  // nothing to show and the status keeps the change's own message.
  const requestIfOpen = (fresh = false, quick = false) => {
    if (getActiveDocumentId() !== null) requestPreview(fresh, quick);
    else dropPending();
  };

  // Start: a fresh preview of the initial stack, once a photo is open (the photo named on the
  // command line announces itself when it has opened).
  useEffect(() => {
    if (getActiveDocumentId() !== null) requestPreview(true);
    void loadUserPresets().then(setUserPresets);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, at start: later renders come from the changes themselves
  }, []);
  // The window's screen buffers are brought level whenever the page has been still a moment.
  useEffect(() => settleFramesWhenStill(), []);

  // A newly opened photo, or one opened elsewhere: render it fresh.
  const resync = useDocumentResync({
    shownDocument: () => previewRef.current?.documentId ?? null,
    renderFresh: () => requestPreview(true),
    onRerender: () => setRerenders((n) => n + 1),
  });

  // The live preview's and the layout's render timers.
  const liveKeyOf = (list: Step[], view: string | null) =>
    liveKey(list, view, (id) => areasRef.current.byId(id)?.parameters);
  const stepsKey = liveKeyOf(steps, maskView);
  const layoutKey = `${focus}|${showPresets}|${showFilters}|${zoom}`;
  const scheduleLive = usePreviewTimers({
    stepsKey,
    live,
    layoutKey,
    requestIfOpen,
    dropPending,
    showPending: () => {
      if (getActiveDocumentId() !== null) showPending();
    },
  });

  useFaceCheck(steps, preview?.documentId, setStatus);

  // The edit against the preset and the last save.
  const signature = useMemo(() => stackSignature(steps), [steps]);
  const changed = dirty || signature !== savedSignature;
  const activePreset = presetsById(activePresetId);
  const saving = useSaveFlow({
    signature,
    stepsRef,
    pipeline,
    loop,
    studio,
    activePreset,
    stackedNames,
    changed,
    blocked: rendering || aiRunning || !steps.some((s) => s.enabled) || areas.busy,
    setStatus,
  });

  const viewedArea = maskView ? areas.byId(maskView) : null;
  const overlayKey = useMemo(
    () => regionOverlayKey(steps, maskView, viewedArea, rerenders),
    [steps, maskView, viewedArea, rerenders],
  );
  const shownOverlay = useRegionOverlay({
    zoom,
    fill,
    compare,
    viewport,
    preview,
    key: overlayKey,
    pipeline,
    pixelRatio,
  });

  const presetSignature = useMemo(() => stackSignature(stackForPreset(activePreset)), [activePreset]);
  const editedAgainstPreset = steps.length > 0 && signature !== presetSignature;

  // Every change of the stack: shown at once, and previewed live when live preview is on.
  const liveRef = useRef(live);
  liveRef.current = live;
  const changeSteps = (change: (s: Step[]) => Step[]) => {
    const next = change(stepsRef.current);
    stepsRef.current = next;
    if (liveRef.current) scheduleLive(liveKeyOf(next, maskViewRef.current));
    setSteps(next);
    if (next.length === 0) setActivePresetId(null);
  };

  // Undo and redo over the stack and the active preset; another photo starts a new history.
  const historyValue = useMemo(() => ({ steps, presetId: activePresetId }), [steps, activePresetId]);
  const history = useEditHistory(
    historyValue,
    (value) => {
      stepsRef.current = value.steps;
      setSteps(value.steps);
      setActivePresetId(value.presetId);
      if (!live) requestPreview();
    },
    preview ? String(preview.documentId) : "",
    (a, b) => a.steps === b.steps && a.presetId === b.presetId,
  );

  // The on-photo tools of the cards, on the stack's steps and the AI area steps.
  const tools = useCardTools({
    steps,
    areaStep: areas.openKind ? (areas.areas[areas.openKind] ?? null) : null,
    paramsOf: (id) =>
      areasRef.current.byId(id)?.parameters ?? stepsRef.current.find((s) => s.id === id)?.parameters ?? null,
    setParams: (id, values) => {
      if (isAreaStepId(id)) areasRef.current.setParams(id, values);
      else changeSteps((s) => setParameters(s, id, values));
    },
    setStatus,
    previewSize: preview ? { width: preview.width, height: preview.height } : null,
    documentId: preview?.documentId ?? null,
    selected,
    setSelected,
    colorPick: colorPick.pickStep !== null,
    endColorPick: colorPick.endPick,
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
    setStatus({
      text: "Added {name} to the stack",
      tone: "ok",
      params: { name: catalogName(effectId) ?? "filter" },
    });
  };

  // Choosing a preset, stacking one on top, the edit that arrives with a photo.
  const choice = { studio, changed, stackedNames, signature, activeId: activePresetId };
  const { choosePreset, replaceWith, addOnTop } = usePresetFlows({
    presetsById,
    stepsRef,
    changeSteps,
    live,
    isLive: () => liveRef.current,
    changed,
    choice,
    requestPreview,
    requestIfOpen,
    setStatus,
    setPendingPreset,
    setStackedNames,
    setDirty,
    setSavedSignature,
    setActivePresetId,
    setForeignPreset,
    setRecentPresets,
  });

  const userFlows = userPresetFlows({
    userPresets,
    setUserPresets,
    setStatus,
    saveForm,
    setSaveForm,
    steps: () => stepsRef.current,
    activePreset,
    activePresetId,
    setActivePresetId,
    dropThumbnail: (id) => {
      const { [id]: _dropped, ...kept } = thumbsRef.current;
      thumbsRef.current = kept;
      setThumbnails(kept);
      const { [id]: _failed, ...tried } = thumbErrorsRef.current;
      thumbErrorsRef.current = tried;
      setThumbnailErrors(tried);
    },
    showCategory: (name) => setCategoryRequest({ name, at: Date.now() }),
    studio,
    userEditor,
    changed,
  });

  const autoTone = useAutoTone(changeSteps, setStatus);
  const closing = useCloseGuard({ unsaved: saving.unsaved, closeGuard, onClose, save: saving.save });

  useScreenKeys({
    toggleFocus: () => view.setFocus((f) => !f),
    escape: () => {
      const ended = tools.escape();
      if (colorPick.pickStep || ended) colorPick.endPick();
      else view.setFocus(false);
    },
    toggleBypass: () => view.setBypass((b) => !b),
    toggleGuides: () => view.setHideGuides((h) => !h),
    nextCompare: () => view.setCompare((c) => nextCompare(c)),
    fit: () => {
      view.setZoom(null);
      view.setFill(false);
    },
    zoomTo: (percent) => {
      view.setZoom(percent);
      view.setFill(false);
    },
    zoomStep: view.zoomStep,
    sideBySide: compare === "side",
    undo: history.undo,
    redo: history.redo,
  });

  const centreWidth = useWidth(centre);

  // What each panel needs.
  const browserProps = useBrowserProps({
    studio,
    setStudio,
    userEditor,
    steps,
    activePresetId,
    modified: changed,
    thumbnails,
    thumbnailErrors,
    preview,
    recentPresets,
    recentFilters,
    categoryRequest,
    presetsById,
    choosePreset,
    addOnTop,
    renamePreset: userFlows.renamePreset,
    deletePreset: userFlows.deletePreset,
    addFilter,
    onVisibleChange: (ids) => {
      visible.current = ids;
      if (previewRef.current && missingThumbs().length > 0) requestPreview();
    },
    exportUserPresets: userFlows.exportUserPresets,
    importUserPresets: userFlows.importUserPresets,
  });
  const toolbarProps = useToolbarProps({
    view,
    history,
    onOpen,
    onBatch: () => setBatchOpen(true),
    setStatus,
  });
  const stackProps = useEditStackProps({
    steps,
    presetName: activePreset?.name ?? null,
    editedAgainstPreset,
    changeSteps,
    addFilter,
    setSelected,
    setCollapsed,
    cardExtra: tools.cardExtra,
    histogramUrl: preview?.processedHistograms.curve ?? null,
    colorPick,
    autoTone,
  });
  const hostJob = Boolean(currentDocument()?.returnTo);
  const mainButton = saving.mainButton;
  const histograms = bypass ? preview?.originalHistograms : preview?.processedHistograms;
  const leftShown = showPresets && !focus;
  const rightShown = showFilters && !focus;

  return (
    <div
      className={classNames("app-shell is-window", focus && "is-full")}
      data-state={rendering ? "rendering" : "ready"}
      onMouseEnter={() => resync("hover")}
    >
      {leftShown && <PresetBrowser {...browserProps} />}
      <div className={classNames("center", ...centreClasses(centreWidth))} ref={centre}>
        <Toolbar {...toolbarProps} />
        <Preview
          {...stageProps({
            preview,
            view,
            rendering,
            layoutKey,
            setViewport,
            region: shownOverlay,
            tools,
            colorPick,
          })}
        />
        {!focus && (
          <>
            <Btn
              className="edge-toggle edge-left"
              title={showPresets ? t("Hide presets") : t("Show presets")}
              onClick={() => view.setShowPresets(!showPresets)}
            >
              <Icon name={showPresets ? "tri-left" : "tri-right"} />
            </Btn>
            <Btn
              className="edge-toggle edge-right"
              title={showFilters ? t("Hide filters") : t("Show filters")}
              onClick={() => view.setShowFilters(!showFilters)}
            >
              <Icon name={showFilters ? "tri-right" : "tri-left"} />
            </Btn>
          </>
        )}
        {focus && (
          <Btn
            className="btn-gold full-apply"
            disabled={mainButton.disabled}
            title={mainButton.title}
            onClick={mainButton.onClick}
          >
            {mainButton.text}
          </Btn>
        )}
        <StatusBar status={status} extras={statusExtras} />
      </div>
      {rightShown && (
        <AdjustPanel
          histogram={{ images: histograms, channel, onChannel: setChannel }}
          areaCard={openAreaCard({ areas, tools, maskView, setMaskView, setStatus })}
          stack={stackProps}
          saveArea={userFlows.saveArea}
          rendering={rendering}
          watermark={!hostJob}
          main={mainButton}
          onReset={() => {
            if (firstPreset) choosePreset(firstPreset.id, true);
            view.setBypass(false);
          }}
          onRefresh={() => requestPreview(true)}
        />
      )}
      {pendingPreset && (
        <ChoiceModal
          dialog={choiceDialog(choice, pendingPreset.name, activePreset?.name ?? null)}
          onCancel={() => setPendingPreset(null)}
          onAdd={() => addOnTop(pendingPreset)}
          onReplace={() => replaceWith(pendingPreset)}
        />
      )}
      {batchOpen && (
        <BatchDialog
          presets={[...userPresets, ...builtInPresets]}
          portraitPresets={[...ilvoPresets, ...userPresets]}
          current={{ steps: sentSteps(pipeline()), name: activePreset?.name ?? "Custom" }}
          onClose={() => setBatchOpen(false)}
        />
      )}
      {closing.asking && (
        <CloseQuestion
          saveDisabled={saving.applying || rendering || aiRunning}
          saveText={saving.applying ? t(saving.labels.applying) : t("Save & Close")}
          onKeepEditing={closing.onKeepEditing}
          onCloseWithoutSaving={closing.onCloseWithoutSaving}
          onSaveAndClose={closing.onSaveAndClose}
        />
      )}
      {/* Last, so that it lies over the closing question while Save & Close runs. */}
      {saving.applying && saving.progressText && (
        <SavingCard seconds={saving.seconds} progressText={saving.progressText} />
      )}
    </div>
  );
}
