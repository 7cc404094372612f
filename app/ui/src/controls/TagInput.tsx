// The tag editor of the preset save form: tags as chips, a field that takes commas and Enter, and
// suggestions from the tags already in use.
import React, { useState } from "react";
import { t } from "../i18n";
import { addTag, enterText, MAX_TAGS, tagSuggestions, typeIntoField } from "./tag-rules";

export interface TagInputProps {
  tags: readonly string[];
  known: readonly string[];
  onChange: (tags: string[]) => void;
  onSubmit?: () => void;
  onCancel?: () => void;
}

export function TagInput({ tags, known, onChange, onSubmit, onCancel }: TagInputProps) {
  const [field, setField] = useState("");
  const suggestions = tagSuggestions(tags, field, known);

  const add = (text: string) => {
    const next = addTag(tags, text, known);
    setField("");
    if (next.length !== tags.length) onChange(next);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const text = enterText(field, suggestions);
      if (text === null) onSubmit?.();
      else add(text);
    } else if (e.key === "Escape") {
      if (field !== "") setField("");
      else onCancel?.();
    } else if (e.key === "Backspace" && field === "" && tags.length > 0) {
      onChange(tags.slice(0, -1));
    }
  };

  return (
    <div className="tag-input">
      <div className="chip-wrap">
        {tags.map((tag) => (
          <span
            key={tag}
            className="chip-tag"
            title={t("Remove tag “{name}”", { name: tag })}
            onClick={() => onChange(tags.filter((x) => x !== tag))}
          >
            #{tag}
            <span className="chip-x">×</span>
          </span>
        ))}
      </div>
      {tags.length < MAX_TAGS && (
        <input
          className="save-input tag-field"
          aria-label={t("Tags")}
          placeholder={t("Add a tag, then Enter")}
          value={field}
          onChange={(e) => {
            const typed = typeIntoField(tags, e.target.value, known);
            setField(typed.field);
            if (typed.tags.length !== tags.length) onChange(typed.tags);
          }}
          onKeyDown={onKeyDown}
        />
      )}
      {suggestions.length > 0 && (
        <div className="chip-wrap tag-suggest">
          {suggestions.map((tag) => (
            <span
              key={tag}
              className="chip-cat"
              title={t("Add tag “{name}”", { name: tag })}
              onClick={() => add(tag)}
            >
              #{tag}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
