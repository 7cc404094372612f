// The edit history as a hook: records every new value, clears itself when the reset key
// changes, and applies the value an undo or redo brings back.
import { useRef, useState } from "react";
import { unstable_batchedUpdates as batched } from "react-dom";
import { EditHistory } from "./history";

export interface EditHistoryControls {
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
  clear: () => void;
}

export function useEditHistory<T>(
  value: T,
  apply: (value: T) => void,
  resetKey: string,
  same: (a: T, b: T) => boolean,
): EditHistoryControls {
  const history = useRef<EditHistory<T> | null>(null);
  if (!history.current) history.current = new EditHistory(value, same);
  const [, setVersion] = useState(0);
  const bump = () => setVersion((n) => n + 1);
  const applyRef = useRef(apply);
  applyRef.current = apply;
  const valueRef = useRef(value);
  valueRef.current = value;

  const key = useRef(resetKey);
  const recorded = useRef(value);
  if (key.current !== resetKey) {
    key.current = resetKey;
    history.current.reset(value);
    recorded.current = value;
  }
  // A new value is recorded by the screen update that shows it, so the undo and redo buttons are
  // right in that same update (recording it afterwards drew the whole screen a second time).
  if (recorded.current !== value) {
    recorded.current = value;
    history.current.record(value, Date.now());
  }

  const h = history.current;
  // The value comes back as one screen update wherever the undo started (a key outside React's
  // own events included): otherwise the stack and the preset would show up one after the other
  // and the half-applied value would be recorded as a new change, emptying the redo list.
  const step = (v: T | null) => {
    if (v === null) return;
    batched(() => {
      applyRef.current(v);
      bump();
    });
  };
  return {
    canUndo: h.past.length > 0,
    canRedo: h.future.length > 0,
    undo: () => step(h.undo()),
    redo: () => step(h.redo()),
    clear: () => {
      h.reset(valueRef.current);
      bump();
    },
  };
}
