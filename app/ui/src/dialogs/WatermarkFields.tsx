// The watermark controls shared by the Save As watermark button: the marks in use, the credit
// line, the own logo with its size and opacity, where each mark sits and the edge distance.
import React from "react";
import { Btn, classNames, SliderControl } from "../controls";
import { t } from "../i18n";
import {
  CREDIT_LIMIT,
  modeOf,
  POSITION_NAMES,
  usesLogo,
  usesLumaquill,
  WATERMARK_POSITIONS,
  type WatermarkPosition,
  type WatermarkSettings,
} from "./watermark";

export interface WatermarkFieldsProps {
  settings: WatermarkSettings;
  update: (changes: Partial<WatermarkSettings>) => void;
  pickImage: () => Promise<{ path: string; name: string } | null>;
  showCredit: boolean;
  note?: React.ReactNode;
}

function PositionPicker({
  label,
  value,
  other,
  onPick,
}: {
  label: string;
  value: WatermarkPosition;
  other: WatermarkPosition | null;
  onPick: (p: WatermarkPosition) => void;
}) {
  const rows = [0, 1, 2].map((r) => WATERMARK_POSITIONS.slice(r * 3, r * 3 + 3));
  return (
    <div className="wm-spot">
      <div className="wm-spot-text">
        {label} · <span className="wm-spot-name">{t(POSITION_NAMES[value])}</span>
      </div>
      <div className="wm-spot-frame">
        {rows.map((row, r) => (
          <div className="wm-spot-row" key={r}>
            {row.map((code) => (
              <Btn
                key={code}
                className={classNames(
                  "wm-spot-cell",
                  code === value && "is-active",
                  code === other && code !== value && "is-other",
                )}
                title={t(POSITION_NAMES[code])}
                aria-label={t(POSITION_NAMES[code])}
                onClick={() => onPick(code)}
              >
                <span className="wm-spot-dot" />
              </Btn>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

export function WatermarkFields({ settings, update, pickImage, showCredit, note }: WatermarkFieldsProps) {
  const mark = usesLumaquill(settings.mode);
  const logo = usesLogo(settings.mode);
  const choose = async (switchOn: boolean) => {
    const picked = await pickImage();
    if (!picked) return;
    update({
      imagePath: picked.path,
      imageName: picked.name,
      ...(switchOn ? { mode: modeOf(mark, true) } : {}),
    });
  };
  const toggleLogo = () => {
    if (!logo && settings.imagePath === "") void choose(true);
    else update({ mode: modeOf(mark, !logo) });
  };
  return (
    <>
      <div className="wm-seg wm-modes">
        <Btn
          className={classNames(settings.mode === "off" && "is-active")}
          onClick={() => update({ mode: "off" })}
        >
          {t("None")}
        </Btn>
        <Btn
          className={classNames(mark && "is-active")}
          onClick={() => update({ mode: modeOf(!mark, logo) })}
        >
          Lumaquill
        </Btn>
        <Btn className={classNames(logo && "is-active")} onClick={toggleLogo}>
          {t("My logo")}
        </Btn>
      </div>
      {mark && showCredit && (
        <>
          <label className="wm-title">{t("Your name (optional, above it)")}</label>
          <input
            className="wm-field"
            type="text"
            maxLength={CREDIT_LIMIT}
            placeholder="Quorvane"
            value={settings.credit}
            onChange={(e) => update({ credit: Array.from(e.target.value).slice(0, CREDIT_LIMIT).join("") })}
          />
          <div className="wm-note">
            {t("“Edited with Lumaquill” — white or dark lettering is picked for each photo.")}
          </div>
        </>
      )}
      {logo && (
        <>
          <div className="wm-file">
            <span className="wm-file-name">{settings.imageName || t("No file chosen")}</span>
            <Btn className="btn-gray" onClick={() => void choose(false)}>
              {t("Choose PNG…")}
            </Btn>
          </div>
          <div className="wm-slider">
            <SliderControl
              label={t("Size")}
              unit="%"
              value={settings.size}
              min={5}
              max={60}
              step={1}
              defaultValue={25}
              onChange={(size) => update({ size })}
            />
            <SliderControl
              label={t("Opacity")}
              unit="%"
              value={settings.opacity}
              min={10}
              max={100}
              step={1}
              defaultValue={90}
              onChange={(opacity) => update({ opacity })}
            />
          </div>
          <div className="wm-note">
            {t("Use a PNG with a transparent background. Size is a share of the photo's short side.")}
          </div>
        </>
      )}
      {settings.mode !== "off" && (
        <>
          <div className="wm-spots">
            {mark && (
              <PositionPicker
                label={t("Lumaquill position")}
                value={settings.artPos}
                other={logo ? settings.logoPos : null}
                onPick={(artPos) => update({ artPos })}
              />
            )}
            {logo && (
              <PositionPicker
                label={t("Logo position")}
                value={settings.logoPos}
                other={mark ? settings.artPos : null}
                onPick={(logoPos) => update({ logoPos })}
              />
            )}
          </div>
          {mark && logo && settings.artPos === settings.logoPos && (
            <div className="wm-note">{t("Same spot: your logo sits above the Lumaquill line.")}</div>
          )}
          <div className="wm-slider">
            <SliderControl
              label={t("Edge")}
              unit="%"
              value={settings.edge}
              min={0}
              max={10}
              step={0.5}
              defaultValue={3}
              decimals={settings.edge % 1 === 0 ? 0 : 1}
              onChange={(edge) => update({ edge })}
            />
          </div>
        </>
      )}
      {note}
    </>
  );
}
