// Cooperative cancellation of page renders.

export interface CancelSignal {
  cancelled: boolean;
}

export const CANCELLED_MESSAGE = "Processing cancelled";

export function throwIfCancelled(signal: CancelSignal | null | undefined): void {
  if (signal && signal.cancelled) throw new Error(CANCELLED_MESSAGE);
}
