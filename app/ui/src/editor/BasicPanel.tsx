// The editor of the "core.basic" step: five collapsible sections of sliders, the automatic tone
// button, the tone curve over the histogram, the split bar and the colour mixer.
import React, { useEffect, useRef, useState } from "react";
import { Btn, classNames, Icon, SliderControl, useKeyedHandler } from "../controls";
import { BASIC_PARAMETERS, MIXER_COLORS } from "../engine";
import { t } from "../i18n";
import {
  BASIC_SECTIONS,
  curvePoints,
  defaultOf,
  railFor,
  sectionChanged,
  splitValueAt,
  SWATCH_COLORS,
} from "./basic-panel-math";
import type { SectionName } from "./basic-panel-math";

type MixerColor = (typeof MIXER_COLORS)[number];

export interface BasicPanelProps {
  params: Record<string, number>;
  histogramUrl?: string | null;
  onChange: (key: string, value: number) => void;
  onReset: (keys: string[]) => void;
  onPickColor?: () => void;
  pickingColor?: boolean;
  pickedColor?: { color: MixerColor; at: number } | null;
  onAuto?: () => void;
  autoBusy?: boolean;
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function BasicPanel(props: BasicPanelProps) {
  const {
    params,
    histogramUrl,
    onChange,
    onReset,
    onPickColor,
    pickingColor,
    pickedColor,
    onAuto,
    autoBusy,
  } = props;
  const [open, setOpen] = useState<Record<SectionName, boolean>>({
    Light: true,
    Color: true,
    Effects: false,
    Curve: false,
    "Color Mixer": false,
  });
  const [vignetteOpen, setVignetteOpen] = useState(false);
  const [grainOpen, setGrainOpen] = useState(false);
  const [mixer, setMixer] = useState<MixerColor | "all">("red");
  const changeOf = useKeyedHandler(onChange);

  // Each pick (told apart by its time) shows its colour's mixer once, even when the colour is
  // picked again.
  const pickedAt = pickedColor?.at;
  const picked = pickedColor?.color;
  useEffect(() => {
    if (picked === undefined) return;
    setMixer(picked);
    setOpen((o) => ({ ...o, "Color Mixer": true }));
  }, [pickedAt, picked]);

  const slider = (key: string, label?: string) => {
    const row = BASIC_PARAMETERS[key];
    if (!row) return null;
    return (
      <SliderControl
        key={key}
        label={label ?? row.label}
        value={key in params ? params[key] : row.default}
        min={row.min}
        max={row.max}
        step={row.step}
        defaultValue={row.default}
        decimals={row.step < 1 ? 2 : 0}
        gradient={railFor(key)}
        onChange={changeOf(key)}
      />
    );
  };

  const options = (
    key: string,
    isOpen: boolean,
    toggle: () => void,
    show: string,
    hide: string,
    keys: string[],
  ) => (
    <div className={classNames("sub-block", isOpen && "is-open")}>
      <div className="sub-row">
        <div className="sub-slider">{slider(key)}</div>
        <Btn className="mini-btn" title={t(isOpen ? hide : show)} onClick={toggle}>
          <Icon name={isOpen ? "chev-down" : "chev-right"} />
        </Btn>
      </div>
      {isOpen && keys.map((k) => slider(k))}
    </div>
  );

  const body = (name: SectionName) => {
    switch (name) {
      case "Light":
        return ["exposure", "contrast", "highlights", "shadows", "whites", "blacks"].map((k) => slider(k));
      case "Color":
        return [
          slider("wbTemperature"),
          slider("wbTint"),
          (params.temperature ?? 0) !== 0 && slider("temperature"),
          (params.tint ?? 0) !== 0 && slider("tint"),
          slider("vibrance"),
          slider("saturation"),
        ];
      case "Effects":
        return [
          slider("texture"),
          slider("clarity"),
          slider("dehaze"),
          <React.Fragment key="v">
            {options(
              "vignette",
              vignetteOpen,
              () => setVignetteOpen(!vignetteOpen),
              "Vignette options",
              "Hide vignette options",
              ["vignetteMidpoint", "vignetteRoundness", "vignetteFeather", "vignetteHighlights"],
            )}
          </React.Fragment>,
          <React.Fragment key="g">
            {options(
              "grain",
              grainOpen,
              () => setGrainOpen(!grainOpen),
              "Grain options",
              "Hide grain options",
              ["grainSize"],
            )}
          </React.Fragment>,
          slider("glow"),
        ];
      case "Curve":
        return [
          <CurveGraph key="graph" params={params} histogramUrl={histogramUrl} />,
          <SplitBar key="split" params={params} onChange={onChange} />,
          slider("curveHighlights"),
          slider("curveLights"),
          slider("curveDarks"),
          slider("curveShadows"),
        ];
      case "Color Mixer":
        return [
          <div key="swatches" className="mixer-swatches">
            {onPickColor && (
              <Btn
                className={classNames("swatch swatch-pick", pickingColor && "is-active")}
                onClick={onPickColor}
                title={t("Pick a colour on the photo: its band opens here (Esc cancels)")}
              >
                <Icon name="eyedropper" tone={pickingColor ? "gold" : "gray"} />
              </Btn>
            )}
            {MIXER_COLORS.map((c) => (
              <Btn
                key={c}
                className={classNames("swatch", mixer === c && "is-active")}
                title={c}
                onClick={() => setMixer(c)}
              >
                <div className="swatch-ring" style={{ borderColor: SWATCH_COLORS[c], borderRadius: "50%" }} />
              </Btn>
            ))}
            <Btn
              className={classNames("swatch", mixer === "all" && "is-active")}
              title={t("Show all colours")}
              onClick={() => setMixer("all")}
            >
              <span className="swatch-all-text">{t("ALL")}</span>
            </Btn>
          </div>,
          ...(mixer === "all" ? [...MIXER_COLORS] : [mixer]).map((c) => (
            <div key={c} className="mixer-group">
              <div className="mixer-title">{capital(c)}</div>
              {slider(`hue_${c}`, "Hue")}
              {slider(`sat_${c}`, "Saturation")}
              {slider(`lum_${c}`, "Luminance")}
            </div>
          )),
        ];
    }
  };

  return (
    <div className="basic">
      {onAuto && (
        <div className="basic-auto">
          <Btn
            className="basic-auto-btn btn-gray"
            disabled={autoBusy}
            onClick={onAuto}
            title={t("Auto: sets Light, Color and Effects for this photo — adjust any slider afterwards")}
          >
            {autoBusy ? t("Auto…") : "Auto"}
          </Btn>
        </div>
      )}
      {BASIC_SECTIONS.map(({ name, keys }) => {
        const changed = sectionChanged(keys, params);
        const isOpen = open[name];
        return (
          <div key={name} className="b-section" data-section={name}>
            <div className="b-head">
              <Btn className="b-head-btn" onClick={() => setOpen({ ...open, [name]: !isOpen })}>
                <Icon name={isOpen ? "chev-down" : "chev-right"} />
                {name}
              </Btn>
              {changed && <span className="b-dot" />}
              {changed && (
                <Btn
                  className="mini-btn"
                  title={t("Reset {name}", { name })}
                  onClick={() => onReset([...keys])}
                >
                  <Icon name="reset" />
                </Btn>
              )}
            </div>
            {isOpen && <div className="b-body">{body(name)}</div>}
          </div>
        );
      })}
    </div>
  );
}

function CurveGraph({
  params,
  histogramUrl,
}: {
  params: Record<string, number>;
  histogramUrl?: string | null;
}) {
  const points = curvePoints(params);
  return (
    <div className="curve-graph">
      {histogramUrl && <img className="curve-histo" src={histogramUrl} alt="" draggable={false} />}
      {[25, 50, 75].map((p) => (
        <div key={"v" + p} className="curve-grid v" style={{ left: p + "%" }} />
      ))}
      {[25, 50, 75].map((p) => (
        <div key={"h" + p} className="curve-grid h" style={{ bottom: p + "%" }} />
      ))}
      {points
        .filter((_, i) => i % 4 === 0)
        .map(([x], i) => (
          <div key={"r" + i} className="curve-ref" style={{ left: x * 100 + "%", bottom: x * 100 + "%" }} />
        ))}
      {points.map(([x, y], i) => (
        <div key={i} className="curve-dot" style={{ left: x * 100 + "%", bottom: y * 100 + "%" }} />
      ))}
    </div>
  );
}

const SPLIT_KEYS = ["curveSplit1", "curveSplit2", "curveSplit3"];

function SplitBar({
  params,
  onChange,
}: {
  params: Record<string, number>;
  onChange: (key: string, v: number) => void;
}) {
  const bar = useRef<HTMLDivElement>(null);
  const dragged = useRef<string | null>(null);
  const change = useRef(onChange);
  change.current = onChange;
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const key = dragged.current;
      if (!key || !bar.current) return;
      const box = bar.current.getBoundingClientRect();
      const v = splitValueAt(e.clientX, box.left, box.width, key);
      if (v !== null) change.current(key, v);
    };
    const up = () => {
      dragged.current = null;
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    return () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
  }, []);
  return (
    <div className="split-bar" ref={bar}>
      {SPLIT_KEYS.map((key) => {
        const row = BASIC_PARAMETERS[key];
        const value = key in params ? params[key] : 50;
        return (
          <div
            key={key}
            className="split-handle"
            style={{ left: value + "%" }}
            title={(row?.label ?? key) + " — " + t("double-click to reset")}
            onMouseDown={(e) => {
              e.preventDefault();
              e.stopPropagation();
              dragged.current = key;
            }}
            onDoubleClick={() => onChange(key, row ? defaultOf(key) : 50)}
          >
            <div className="split-handle-dot" />
          </div>
        );
      })}
    </div>
  );
}
