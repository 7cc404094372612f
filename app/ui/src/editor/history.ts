// The edit history: undo and redo over a value, with quick successive changes (a slider drag)
// merged into one step and at most 100 steps kept.
export const MERGE_WINDOW_MS = 600;
export const HISTORY_LIMIT = 100;

export class EditHistory<T> {
  past: T[] = [];
  future: T[] = [];
  private last = -Infinity;
  private applied: { value: T } | null = null;

  constructor(
    public current: T,
    private readonly same: (a: T, b: T) => boolean,
  ) {}

  // A new value seen at `now`: merged into the current step when it follows the last change
  // within the merge window, else a new undo step.
  record(value: T, now: number): void {
    if (this.applied) {
      const mark = this.applied.value;
      this.applied = null;
      if (this.same(value, mark)) return;
    }
    if (this.same(value, this.current)) return;
    if (now - this.last >= MERGE_WINDOW_MS) {
      this.past.push(this.current);
      if (this.past.length > HISTORY_LIMIT) this.past.splice(0, this.past.length - HISTORY_LIMIT);
    }
    this.current = value;
    this.future = [];
    this.last = now;
  }

  // The value to apply, or null when there is nothing to undo.
  undo(): T | null {
    const value = this.past.pop();
    if (value === undefined) return null;
    this.future.push(this.current);
    return this.moveTo(value);
  }

  redo(): T | null {
    const value = this.future.pop();
    if (value === undefined) return null;
    this.past.push(this.current);
    return this.moveTo(value);
  }

  reset(value: T): void {
    this.past = [];
    this.future = [];
    this.current = value;
    this.last = -Infinity;
    this.applied = null;
  }

  private moveTo(value: T): T {
    this.current = value;
    this.last = -Infinity;
    this.applied = { value };
    return value;
  }
}
