// One preview render at a time: a request that arrives while a render runs (or while saving
// blocks renders) waits, and only the latest waiting request is kept. A render that has not
// answered after 20 s counts as lost.
export const LOST_RENDER_MS = 20_000;

export interface RenderRequest<P> {
  pipeline: P;
  fresh: boolean;
  quick: boolean;
}

export interface RenderLoopHooks<P> {
  now(): number;
  // Runs one render; true when it succeeded.
  render(request: RenderRequest<P>): Promise<boolean>;
  // After a successful render with nothing waiting: a request to fetch missing thumbnails, if any.
  followUp(): RenderRequest<P> | null;
  onIdle(): void;
}

export class RenderLoop<P> {
  private startedAt = 0;
  private serial = 0;
  private waiting: RenderRequest<P> | null = null;
  private blocked = false;

  constructor(private readonly hooks: RenderLoopHooks<P>) {}

  get busy(): boolean {
    return this.startedAt !== 0;
  }

  isBlocked(): boolean {
    return this.blocked;
  }

  request(pipeline: P, fresh = false, quick = false): void {
    this.take({ pipeline, fresh, quick });
  }

  // Blocks renders while a full-resolution save runs; unblocking starts the waiting request.
  setBlocked(blocked: boolean): void {
    this.blocked = blocked;
    if (!blocked && this.startedAt === 0 && this.waiting) {
      const next = this.waiting;
      this.waiting = null;
      this.take(next);
    }
  }

  private take(request: RenderRequest<P>): void {
    const now = this.hooks.now();
    if (this.blocked || (this.startedAt !== 0 && now - this.startedAt < LOST_RENDER_MS)) {
      this.waiting = { ...request, fresh: request.fresh || (this.waiting?.fresh ?? false) };
      return;
    }
    if (this.startedAt !== 0) console.warn("[Lumaquill] previous render did not finish; continuing");
    this.startedAt = Math.max(1, now);
    // The request that starts is the latest; nothing older waits behind it.
    this.waiting = null;
    const serial = ++this.serial;
    void this.hooks
      .render(request)
      .then(
        (ok) => ok,
        () => false,
      )
      .then((ok) => {
        // A lost render that answers late does not end the one that replaced it.
        if (serial !== this.serial) return;
        this.startedAt = 0;
        let next = this.waiting;
        this.waiting = null;
        if (!next && ok) next = this.hooks.followUp();
        if (next) this.take(next);
        else this.hooks.onIdle();
      });
  }
}

// Runs `run` once the next frame is on the screen (a task after that frame's callbacks), or after
// 100 ms when no frame comes (a hidden window draws none).
export function afterNextFrame(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 100);
}

// How long the frame clock keeps running after the last change of the edit.
export const WARM_FRAMES_MS = 3000;

// Keeps the window's frame clock running until `ms` after this call: an empty animation frame
// callback each frame. A clock that has stopped takes about a frame longer to bring the next
// screen update, and the frames after it come irregularly, so the preview that follows a slider's
// move after a pause would wait for them; while the edit is being changed, the clock stays on.
let warmUntil = 0;
let warming = false;

export function keepFramesWarm(ms = WARM_FRAMES_MS): void {
  if (typeof requestAnimationFrame !== "function") return;
  warmUntil = Math.max(warmUntil, performance.now() + ms);
  if (warming) return;
  warming = true;
  const tick = () => {
    if (performance.now() < warmUntil) requestAnimationFrame(tick);
    else warming = false;
  };
  requestAnimationFrame(tick);
}

// How long the page stays unchanged before the window's screen buffers are brought level.
export const SETTLE_AFTER_MS = 100;

// Painting on the processor, the web view draws each frame into the older of its two screen
// buffers, which still lacks the changes of the frame before: a frame redraws its own changes and
// that frame's, over the one rectangle that holds them all. After a large change (a new preview on
// the stage, then the status bar and the right panel in one screen update) the next small change
// pays for it: a slider's move after a full preview redrew most of the window, Mesa's threads
// taking the processors while the engine rendered the quick preview, where the move alone is cheap.
// Once the page has been still for `SETTLE_AFTER_MS`, one frame that changes a transparent pixel in
// the window's bottom right corner (the right panel's footer, which a slider's move redraws
// anyway) brings the second buffer up to date while nothing waits for it. Returns the function
// that stops watching and takes the pixel away.
export function settleFramesWhenStill(root: HTMLElement = document.body): () => void {
  if (typeof MutationObserver !== "function") return () => {};
  const pixel = document.createElement("div");
  pixel.className = "frame-settle";
  pixel.setAttribute("aria-hidden", "true");
  root.appendChild(pixel);
  let timer = 0;
  const settle = () => {
    timer = 0;
    pixel.classList.toggle("is-odd");
  };
  const observer = new MutationObserver((records) => {
    if (records.every((record) => record.target === pixel)) return;
    window.clearTimeout(timer);
    timer = window.setTimeout(settle, SETTLE_AFTER_MS);
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  return () => {
    observer.disconnect();
    window.clearTimeout(timer);
    pixel.remove();
  };
}
