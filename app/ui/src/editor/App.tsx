// The editing screen: the preset browser, the stage with its toolbar and status bar, and the
// adjustment panel with the histogram, the open AI area and the edit stack. The screen's state (the
// edit, the view, the status) lives in its store (screen/screen-store.ts), changed only by the
// actions of screen/screen-actions.ts, which the keys, the panels and the flows dispatch; the screen
// composes the hooks that keep the preview current, save, close, and give each panel what it needs.
import React, { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentDocument, getActiveDocumentId, sentSteps } from "../bridge";
import { Btn, classNames, Icon, useStableHandlers } from "../controls";
import { t, useLang } from "../i18n";
import type { ScreenProps } from "../start/entry";
import { PresetBrowser } from "../browser/PresetBrowser";
import { BatchDialog } from "../dialogs";
import type { BatchRunWatch } from "../dialogs";
import { builtInPresets, ilvoPresets, loadUserPresets } from "../presets";
import { AdjustPanel } from "./AdjustPanel";
import { Preview } from "./Preview";
import { ChoiceModal } from "./PresetDialogs";
import { CloseQuestion, CloseWaitNote, SavingCard } from "./ScreenCovers";
import { choiceDialog, FIRST_PRESET } from "./preset-flows";
import { makePipeline, stackForPreset, stackSignature } from "./stack";
import type { Step } from "./stack";
import { StatusBar } from "./StatusBar";
import type { Status } from "./StatusBar";
import { Toolbar } from "./Toolbar";
import { previewSteps } from "./cards/mask-keys";
import { useAiAreas } from "./cards/use-ai-areas";
import { useCardTools } from "./cards/use-card-tools";
import { openAreaCard } from "./screen/open-area-card";
import { screenActions } from "./screen/screen-actions";
import { useScreenCover } from "./screen/screen-cover";
import { useScreenKeys } from "./screen/screen-keys";
import {
  batchStopAsked,
  choiceState,
  editChanged,
  newScreenState,
  presetOf,
  useScreenState,
} from "./screen/screen-store";
import { stageProps } from "./screen/stage-props";
import { useAutoTone } from "./screen/use-auto-tone";
import { useBrowserProps } from "./screen/use-browser-props";
import { useDocumentResync } from "./screen/use-document-resync";
import { useEditStackProps } from "./screen/use-edit-stack-props";
import { useFaceCheck } from "./screen/use-face-check";
import { regionOverlayKey, useRegionOverlay } from "./screen/use-region-overlay";
import { settleFramesWhenStill } from "./render-loop";
import { pixelRatio, previewLoop } from "./screen/use-preview-loop";
import { liveKey, usePreviewTimers } from "./screen/use-preview-timers";
import { usePresetFlows } from "./screen/use-preset-flows";
import { useCloseQuestion, useSaveFlow } from "./screen/use-save-flows";
import { useToolbarProps } from "./screen/use-toolbar-props";
import { useWidth } from "./screen/use-width";
import { userPresetFlows } from "./screen/user-preset-flows";
import { useRestoreRunning } from "../tools/RestoreButton";
import { centreClasses } from "./view-math";

export function App({ onOpen, onClose, onCloseAtOnce, windowGuard, statusExtras, startPhoto }: ScreenProps) {
  useLang();
  // The actions of the keys, the toolbar, the stage, the cards and the flows (what they reach
  // beyond the store is read when they run).
  const host = useStableHandlers({
    liveChange: (next: Step[]) => scheduleLive(liveKeyOf(next, store.get().maskView)),
    requestPreview: () => loop.requestPreview(),
    open: () => onOpen(),
  });
  const [actions] = useState(() =>
    screenActions(newScreenState({ reading: startPhoto !== undefined }), host),
  );
  const { store, dispatch } = actions;
  useEffect(() => {
    void startPhoto?.then((opened) => {
      if (!opened) dispatch("readingDone");
    });
  }, [startPhoto, dispatch]);
  useScreenKeys(actions);
  const state = useScreenState(store);
  const { steps, preview, rendering, status, view, maskView } = state;
  const { compare, zoom, fill, bypass, live, focus, showPresets, showFilters } = view;
  const setStatus = useCallback((next: Status) => void dispatch("showStatus", next), [dispatch]);
  const changeSteps = useCallback(
    (change: (s: Step[]) => Step[]) => void dispatch("editSteps", change),
    [dispatch],
  );
  const centre = useRef<HTMLDivElement>(null);
  // The screen's parts and its covers: while the saving card covers it, nothing else takes input,
  // nor does the window (a dropped file, a close request).
  const shell = useRef<HTMLDivElement>(null);
  useScreenCover(actions, shell, { guard: windowGuard, open: (path) => onOpen(path) });
  const aiRunning = useRestoreRunning();
  const presetsById = (id: string | null) => presetOf(store.get(), id);
  const areas = useAiAreas(actions);

  // The screen's calls that outlive a render: they read the store when they run.
  const calls = useStableHandlers({
    // The edit as the preview renders it, with the viewed mask applied: the stage's alone.
    previewPipeline: () => {
      const s = store.get();
      return makePipeline(
        previewSteps(s.steps, s.maskView, s.maskView ? areas.byId(s.maskView) : null) as Step[],
      );
    },
    // The stack's own pipeline (its steps never show a mask: a preset's are read without one):
    // what a save, a send-back and a batch's "Current edit" render.
    savedPipeline: () => makePipeline(store.get().steps),
    // Changes of the edit or the view render only while a photo is open; without one there is
    // nothing to show and the status keeps the change's own message.
    requestIfOpen: (fresh = false, quick = false) => {
      if (getActiveDocumentId() !== null) loop.requestPreview(fresh, quick);
      else loop.dropPending();
    },
    requestPreview: (fresh = false) => loop.requestPreview(fresh),
  });
  const loop = useMemo(
    () =>
      previewLoop({
        screen: actions,
        pipeline: calls.previewPipeline,
        presetsById: (id) => presetOf(store.get(), id),
      }),
    [actions, store, calls],
  );

  // Start: a fresh preview of the initial stack, once a photo is open (the photo named on the
  // command line announces itself when it has opened).
  useEffect(() => {
    if (getActiveDocumentId() !== null) loop.requestPreview(true);
    void loadUserPresets().then((userPresets) => dispatch("userPresets", userPresets));
  }, [dispatch, loop]);
  // The window's screen buffers are brought level whenever the page has been still a moment.
  useEffect(() => settleFramesWhenStill(), []);

  // A newly opened photo, or one opened elsewhere: render it fresh.
  const resync = useDocumentResync({
    shownDocument: () => store.get().preview?.documentId ?? null,
    renderFresh: () => loop.requestPreview(true),
    onRerender: () => void dispatch("rerendered"),
  });

  // The live preview's and the layout's render timers.
  const liveKeyOf = (list: Step[], viewed: string | null) =>
    liveKey(list, viewed, (id) => areas.byId(id)?.parameters);
  const layoutKey = `${focus}|${showPresets}|${showFilters}|${zoom}`;
  const scheduleLive = usePreviewTimers({
    stepsKey: liveKeyOf(steps, maskView),
    live,
    layoutKey,
    requestIfOpen: calls.requestIfOpen,
    dropPending: loop.dropPending,
    showPending: () => {
      if (getActiveDocumentId() !== null) loop.showPending();
    },
  });

  useFaceCheck(steps, preview?.documentId, setStatus);

  // The edit against the preset and the last save.
  const signature = useMemo(() => stackSignature(steps), [steps]);
  const changed = editChanged(state, signature);
  const activePreset = presetsById(state.activePresetId);
  const saving = useSaveFlow({
    screen: actions,
    savedPipeline: calls.savedPipeline,
    loop: loop.loop,
    studio: state.studio,
    activePreset,
    stackedNames: state.stackedNames,
    changed,
    blocked: rendering || aiRunning || !steps.some((s) => s.enabled) || areas.busy,
    setStatus,
  });

  const viewedArea = maskView ? areas.byId(maskView) : null;
  const overlayKey = useMemo(
    () => regionOverlayKey(steps, maskView, viewedArea, state.rerenders),
    [steps, maskView, viewedArea, state.rerenders],
  );
  const shownOverlay = useRegionOverlay({
    zoom,
    fill,
    compare,
    viewport: view.viewport,
    preview,
    key: overlayKey,
    pipeline: calls.previewPipeline,
    pixelRatio,
  });

  const presetSignature = useMemo(() => stackSignature(stackForPreset(activePreset)), [activePreset]);
  const editedAgainstPreset = steps.length > 0 && signature !== presetSignature;

  // The on-photo tools of the cards, on the stack's steps and the AI area steps.
  const tools = useCardTools(actions);

  // Choosing a preset, stacking one on top, the edit that arrives with a photo.
  const flowScreen = useMemo(
    () => ({
      screen: actions,
      presetsById: (id: string | null) => presetOf(store.get(), id),
      requestPreview: calls.requestPreview,
      requestIfOpen: () => calls.requestIfOpen(),
    }),
    [actions, store, calls],
  );
  const { choosePreset, replaceWith, addOnTop } = usePresetFlows(flowScreen);
  const userFlows = userPresetFlows(actions);

  const autoTone = useAutoTone(changeSteps, setStatus);
  const closing = useCloseQuestion({ screen: actions, onClose, onCloseAtOnce, save: saving.save });
  // A close request waits for the batch dialog's run, which stops after the photo being written.
  const batchWatch = useMemo<BatchRunWatch>(
    () => ({
      began: () => void actions.event("batchBegan"),
      ended: () => void actions.event("batchEnded"),
      stopAsked: () => batchStopAsked(store.get()),
    }),
    [actions, store],
  );

  const centreWidth = useWidth(centre);

  // What each panel needs.
  const browserProps = useBrowserProps({
    screen: actions,
    modified: changed,
    choosePreset,
    addOnTop,
    renamePreset: userFlows.renamePreset,
    deletePreset: userFlows.deletePreset,
    addFilter: (effectId) => void dispatch("addFilter", effectId),
    onVisibleChange: loop.setVisible,
    exportUserPresets: userFlows.exportUserPresets,
    importUserPresets: userFlows.importUserPresets,
  });
  const toolbarProps = useToolbarProps({
    view,
    canUndo: store.canUndo(),
    canRedo: store.canRedo(),
    actions,
    setStatus,
  });
  const stackProps = useEditStackProps({
    steps,
    presetName: activePreset?.name ?? null,
    editedAgainstPreset,
    actions,
    cardExtra: tools.cardExtra,
    histogramUrl: preview?.processedHistograms.curve ?? null,
    autoTone,
  });
  const hostJob = Boolean(currentDocument()?.returnTo);
  const mainButton = saving.mainButton;
  const histograms = bypass ? preview?.originalHistograms : preview?.processedHistograms;
  const leftShown = showPresets && !focus;
  const rightShown = showFilters && !focus;
  const pendingPreset = state.pendingPreset;

  return (
    <div
      className={classNames("app-shell is-window", focus && "is-full")}
      data-state={rendering ? "rendering" : "ready"}
      onMouseEnter={() => resync("hover")}
      ref={shell}
    >
      {leftShown && <PresetBrowser {...browserProps} />}
      <div className={classNames("center", ...centreClasses(centreWidth))} ref={centre}>
        <Toolbar {...toolbarProps} />
        <Preview
          {...stageProps({
            actions,
            layoutKey,
            region: shownOverlay,
            tools,
          })}
        />
        {!focus && (
          <>
            <Btn
              className="edge-toggle edge-left"
              title={showPresets ? t("Hide presets") : t("Show presets")}
              onClick={() => dispatch("togglePresets")}
            >
              <Icon name={showPresets ? "tri-left" : "tri-right"} />
            </Btn>
            <Btn
              className="edge-toggle edge-right"
              title={showFilters ? t("Hide filters") : t("Show filters")}
              onClick={() => dispatch("toggleFilters")}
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
          histogram={{
            images: histograms,
            channel: view.channel,
            onChannel: (channel) => void dispatch("channel", channel),
          }}
          areaCard={openAreaCard({
            areas,
            tools,
            maskView,
            setMaskView: (id) => void dispatch("viewMask", id),
            setStatus,
          })}
          stack={stackProps}
          saveArea={userFlows.saveArea}
          rendering={rendering}
          watermark={!hostJob}
          main={mainButton}
          onReset={() => {
            if (FIRST_PRESET) choosePreset(FIRST_PRESET.id, true);
            dispatch("endBypass");
          }}
          onRefresh={() => loop.requestPreview(true)}
        />
      )}
      {pendingPreset && (
        <ChoiceModal
          dialog={choiceDialog(choiceState(state, signature), pendingPreset.name, activePreset?.name ?? null)}
          onCancel={() => void dispatch("cancelChoice")}
          onAdd={() => addOnTop(pendingPreset)}
          onReplace={() => replaceWith(pendingPreset)}
        />
      )}
      {state.batchOpen && (
        <BatchDialog
          presets={[...state.userPresets, ...builtInPresets]}
          portraitPresets={[...ilvoPresets, ...state.userPresets]}
          current={{ steps: sentSteps(calls.savedPipeline()), name: activePreset?.name ?? "Custom" }}
          onClose={() => void dispatch("closeBatch")}
          watch={batchWatch}
        />
      )}
      {closing.asking && (
        <CloseQuestion
          saveDisabled={saving.running || rendering || aiRunning}
          saveText={saving.running ? t(saving.labels.applying) : t("Save & Close")}
          onKeepEditing={closing.onKeepEditing}
          onCloseWithoutSaving={closing.onCloseWithoutSaving}
          onSaveAndClose={closing.onSaveAndClose}
        />
      )}
      {/* Over the closing question while Save & Close runs; the close's note over everything. */}
      {saving.running && saving.progressText && (
        <SavingCard seconds={saving.seconds} progressText={saving.progressText} />
      )}
      {closing.waitsFor && (
        <CloseWaitNote
          wait={closing.waitsFor}
          canCloseNow={actions.enabled("closeAtOnce")}
          onCloseNow={() => void dispatch("closeAtOnce")}
        />
      )}
    </div>
  );
}
