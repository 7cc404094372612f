// The editing screen's preset dialogs: the studio tabs under the brand, the replace-or-add
// question when a preset is chosen over an edit, and the save-preset area with its form.
import React, { useEffect, useRef } from "react";
import { Btn, classNames, Icon, TagInput } from "../controls";
import { t, useLang } from "../i18n";
import type { ChoiceDialog, SaveForm, Studio } from "./preset-flows";
import { STUDIO_TABS } from "./preset-flows";

// Kept as one element by the screen between studio changes, so it follows the language itself.
export function StudioTabs({ studio, onStudio }: { studio: Studio; onStudio: (studio: Studio) => void }) {
  useLang();
  return (
    <div className="studio-tabs" role="tablist">
      {STUDIO_TABS.map((tab) => (
        <Btn
          key={tab.studio}
          role="tab"
          aria-selected={tab.studio === studio}
          data-studio={tab.studio}
          className={classNames("studio-tab", tab.studio === studio && "is-on")}
          title={t(tab.title)}
          onClick={() => onStudio(tab.studio)}
        >
          {tab.label}
        </Btn>
      ))}
    </div>
  );
}

const BUTTON_TEXT = { cancel: "Cancel", add: "Add on top", replace: "Replace" } as const;

export function ChoiceModal({
  dialog,
  onCancel,
  onAdd,
  onReplace,
}: {
  dialog: ChoiceDialog;
  onCancel: () => void;
  onAdd: () => void;
  onReplace: () => void;
}) {
  const actions = { cancel: onCancel, add: onAdd, replace: onReplace };
  const last = dialog.buttons[dialog.buttons.length - 1];
  return (
    <div className="modal-cover">
      <div className="modal preset-choice" role="dialog">
        <div className="modal-title">{t(dialog.title, dialog.params)}</div>
        <div className="modal-text">{t(dialog.text, dialog.params)}</div>
        <div className="modal-actions">
          {dialog.buttons.map((b) => (
            <Btn
              key={b}
              data-choice={b}
              className={b === last ? "btn-gold" : "btn-gray"}
              onClick={actions[b]}
            >
              {t(BUTTON_TEXT[b])}
            </Btn>
          ))}
        </div>
      </div>
    </div>
  );
}

export interface SaveAreaProps {
  form: SaveForm | null;
  categories: readonly string[];
  knownTags: readonly string[];
  canUpdate: boolean;
  onOpen: () => void;
  onForm: (form: SaveForm | null) => void;
  onSaveNew: () => void;
  onUpdate: () => void;
}

export function SaveArea({
  form,
  categories,
  knownTags,
  canUpdate,
  onOpen,
  onForm,
  onSaveNew,
  onUpdate,
}: SaveAreaProps) {
  const name = useRef<HTMLInputElement>(null);
  const opened = form !== null;
  useEffect(() => {
    if (opened) name.current?.focus();
  }, [opened]);
  if (!form) {
    return (
      <div className="save-area">
        <Btn className="btn-save" title={t("Save the current filter stack as a preset")} onClick={onOpen}>
          <Icon name="save" tone="gold" />
          {t("Save Preset")}
        </Btn>
      </div>
    );
  }
  const toggle = (c: string) =>
    onForm({
      ...form,
      categories: form.categories.includes(c)
        ? form.categories.filter((x) => x !== c)
        : [...form.categories, c],
    });
  return (
    <div className="save-area">
      <div className="save-form">
        <div className="save-title">{t("SAVE PRESET")}</div>
        <input
          ref={name}
          className="save-input"
          aria-label={t("Preset name")}
          value={form.name}
          onChange={(e) => onForm({ ...form, name: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              onSaveNew();
            } else if (e.key === "Escape") {
              e.preventDefault();
              onForm(null);
            }
          }}
        />
        <div className="save-label">{t("Saved in My Presets — also show in:")}</div>
        <div className="chip-wrap">
          {categories.map((c) => (
            <Btn
              key={c}
              className={classNames("chip-cat", form.categories.includes(c) && "is-on")}
              aria-pressed={form.categories.includes(c)}
              onClick={() => toggle(c)}
            >
              {t(c)}
            </Btn>
          ))}
        </div>
        <div className="save-label">{t("Tags (your own labels — filter by them in the preset list):")}</div>
        <TagInput
          tags={form.tags}
          known={knownTags}
          onChange={(tags) => onForm({ ...form, tags })}
          onSubmit={onSaveNew}
          onCancel={() => onForm(null)}
        />
        <div className="save-actions">
          <Btn className="btn-gray" onClick={() => onForm(null)}>
            {t("Cancel")}
          </Btn>
          {canUpdate && (
            <Btn className="btn-gray" data-save="update" onClick={onUpdate}>
              {t("Update")}
            </Btn>
          )}
          <Btn className="btn-gold" data-save="new" onClick={onSaveNew}>
            {t("Save new")}
          </Btn>
        </div>
      </div>
    </div>
  );
}
