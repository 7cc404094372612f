// The slider row of every numeric parameter: label, track with ticks or a gradient, step buttons
// that repeat while held, and a value that can be typed.
import React, { useEffect, useRef, useState } from "react";
import { t, useLang } from "../i18n";
import { classNames } from "./Btn";
import {
  fieldText,
  HOLD_DELAY_MS,
  HOLD_REPEAT_MS,
  percentOfValue,
  readTyped,
  shownValue,
  snapValue,
  steppedValue,
  TICKS,
  valueAtFraction,
  zeroPercent,
} from "./slider-math";

export interface SliderControlProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  defaultValue: number;
  unit?: string;
  decimals?: number;
  gradient?: string;
  ends?: readonly [string, string];
  onChange: (value: number) => void;
}

// Drawn again only when a property or the language changes: a panel of sliders redrawn for one
// moved value leaves the others alone (given callbacks that keep their identity).
export const SliderControl = React.memo(SliderView, sameSliderProps);

function sameSliderProps(a: SliderControlProps, b: SliderControlProps): boolean {
  const keys = Object.keys({ ...a, ...b }) as Array<keyof SliderControlProps>;
  return keys.every((k) => (k === "ends" ? sameEnds(a.ends, b.ends) : a[k] === b[k]));
}

function sameEnds(a?: readonly [string, string], b?: readonly [string, string]): boolean {
  return a === b || (a !== undefined && b !== undefined && a[0] === b[0] && a[1] === b[1]);
}

function SliderView(props: SliderControlProps) {
  useLang();
  const {
    label,
    value,
    min,
    max,
    step,
    defaultValue,
    unit = "",
    decimals = 0,
    gradient,
    ends,
    onChange,
  } = props;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(() => fieldText(value, decimals));
  const latest = useRef(value);
  latest.current = value;
  const change = useRef(onChange);
  change.current = onChange;
  const hold = useRef<{ delay?: ReturnType<typeof setTimeout>; repeat?: ReturnType<typeof setInterval> }>({});
  const drag = useRef<(() => void) | null>(null);
  const track = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!editing) setText(fieldText(value, decimals));
  }, [value, decimals, editing]);

  const stopHold = () => {
    clearTimeout(hold.current.delay);
    clearInterval(hold.current.repeat);
    hold.current = {};
  };
  const endDrag = () => {
    if (drag.current) drag.current();
    drag.current = null;
  };
  useEffect(
    () => () => {
      stopHold();
      endDrag();
    },
    [],
  );

  const send = (v: number) => {
    latest.current = v;
    change.current(v);
  };
  const snap = (x: number) => snapValue(x, min, max, step);

  const setFromPointer = (clientX: number) => {
    const el = track.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1) return;
    send(snap(valueAtFraction((clientX - rect.left) / rect.width, min, max)));
  };

  const onTrackDown = (e: React.MouseEvent) => {
    endDrag();
    const move = (ev: MouseEvent) => setFromPointer(ev.clientX);
    const up = () => endDrag();
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
    drag.current = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    setFromPointer(e.clientX);
    e.preventDefault();
  };

  const onTrackKey = (e: React.KeyboardEvent) => {
    const n = e.shiftKey ? 10 : 1;
    switch (e.key) {
      case "ArrowLeft":
      case "ArrowDown":
        send(snap(latest.current - step * n));
        break;
      case "ArrowRight":
      case "ArrowUp":
        send(snap(latest.current + step * n));
        break;
      case "Home":
        send(min);
        break;
      case "End":
        send(max);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  const stepOnce = (direction: 1 | -1, tenfold: boolean) => {
    const next = steppedValue(latest.current, direction, tenfold, min, max, step);
    if (next !== null) send(next);
  };
  const onStepDown = (direction: 1 | -1) => (e: React.MouseEvent) => {
    e.preventDefault();
    stopHold();
    const tenfold = e.shiftKey;
    stepOnce(direction, tenfold);
    hold.current.delay = setTimeout(() => {
      hold.current.repeat = setInterval(() => stepOnce(direction, tenfold), HOLD_REPEAT_MS);
    }, HOLD_DELAY_MS);
  };

  // Enter and the blur that may follow it commit once.
  const open = useRef(false);
  const commit = () => {
    if (!open.current) return;
    open.current = false;
    setEditing(false);
    const typed = readTyped(text, unit);
    if (typed === null) {
      setText(fieldText(latest.current, decimals));
      return;
    }
    send(snap(typed));
  };

  const pct = percentOfValue(value, min, max);
  const zero = zeroPercent(min, max);
  const reset = () => send(defaultValue);
  const stepButton = (direction: 1 | -1) => {
    const sign = direction < 0 ? "−" : "+";
    return (
      <div
        className="ui-btn slider-step"
        role="button"
        aria-label={`${label} ${sign}${step}`}
        title={t(
          direction < 0 ? "Step down (hold to repeat, Shift ×10)" : "Step up (hold to repeat, Shift ×10)",
        )}
        onMouseDown={onStepDown(direction)}
        onMouseUp={stopHold}
        onMouseLeave={stopHold}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        {sign}
      </div>
    );
  };

  return (
    <div className={classNames("slider", value !== defaultValue && "is-changed", ends && "has-ends")}>
      <div className="slider-label" title={t("Double-click to reset")} onDoubleClick={reset}>
        {label}
      </div>
      <div
        ref={track}
        className="slider-track"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={value}
        onMouseDown={onTrackDown}
        onKeyDown={onTrackKey}
        onDoubleClick={reset}
      >
        {gradient ? (
          <div className="slider-rail is-gradient" style={{ backgroundImage: gradient }} />
        ) : (
          <>
            <div className="slider-rail" />
            {TICKS.map((p) => (
              <div
                key={p}
                className={classNames("slider-tick", p === 50 && "is-mid")}
                style={{ left: `${p}%` }}
              />
            ))}
            <div
              className="slider-fill"
              style={{ left: `${Math.min(zero, pct)}%`, width: `${Math.abs(pct - zero)}%` }}
            />
          </>
        )}
        {ends && (
          <div className="slider-ends">
            <span className={classNames(pct < zero && "is-on")}>{ends[0]}</span>
            <span className={classNames(pct > zero && "is-on")}>{ends[1]}</span>
          </div>
        )}
        <div className="slider-thumb" style={{ left: `${pct}%` }}>
          <div className="slider-thumb-body" />
          <div className="slider-thumb-tip" />
        </div>
      </div>
      {stepButton(-1)}
      {editing ? (
        <input
          className="slider-input"
          aria-label={`${label} value`}
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            else if (e.key === "Escape") {
              open.current = false;
              setEditing(false);
              setText(fieldText(latest.current, decimals));
            }
          }}
        />
      ) : (
        <div
          className="slider-value"
          title={t("Click to type a value")}
          onClick={() => {
            open.current = true;
            setText(shownValue(value, decimals));
            setEditing(true);
          }}
        >
          {shownValue(value, decimals)}
          {unit && <small>{unit}</small>}
        </div>
      )}
      {stepButton(1)}
    </div>
  );
}
