// Sending the AI areas to the back end: one sync at a time, 300 ms after the last change; changes
// made while a sync runs lead to one more sync after it.
import { messageOf } from "../../bridge/errors";
import { areasToSend } from "./mask-keys";
import type { AreaKind, AreaStep, Values } from "./mask-keys";

export const AREA_SYNC_DELAY_MS = 300;

export interface AreaSyncHost {
  areas: () => Partial<Record<AreaKind, AreaStep>>;
  send: (kind: AreaKind, area: Values | null) => Promise<unknown>;
  onBusy: (busy: boolean) => void;
  onError: (text: string) => void;
  onSent: () => void;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

export class AreaSync {
  sent: Partial<Record<AreaKind, string>> = {};
  private running = false;
  private wanted = false;
  private timer: unknown = null;

  constructor(private readonly host: AreaSyncHost) {}

  // A change of the areas (or a restore event): sync once things have been quiet for 300 ms.
  changed(): void {
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = this.host.setTimer(() => {
      this.timer = null;
      void this.sync();
    }, AREA_SYNC_DELAY_MS);
  }

  forget(): void {
    this.sent = {};
  }

  async sync(): Promise<void> {
    if (this.running) {
      this.wanted = true;
      return;
    }
    this.running = true;
    this.host.onBusy(true);
    let any = false;
    try {
      for (const item of areasToSend(this.host.areas(), this.sent)) {
        try {
          await this.host.send(item.kind, item.area);
          this.sent[item.kind] = item.key;
          any = true;
        } catch (error) {
          this.host.onError(messageOf(error));
        }
      }
    } finally {
      this.running = false;
      this.host.onBusy(false);
    }
    if (any) this.host.onSent();
    if (this.wanted) {
      this.wanted = false;
      await this.sync();
    }
  }
}
