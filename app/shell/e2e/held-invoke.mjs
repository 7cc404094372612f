// End-to-end test of `lqcore invoke`'s end when a file call never returns (the window's cases are
// held.mjs): a share holds a write's data for good (a batch photo, the host's answer), or the
// models folder (LQ_AI_DIR) stops answering while the AI engine loads. After SIGTERM the main
// thread leaves by the end's limit without waiting on what the held call holds (a stream's lock,
// the AI engine's), and, the share giving up a killed caller's call as NFS does, the process is
// gone, its exit telling SIGTERM.
// Each case prints what it measured (a "#" line).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { expectBoundHeld, modelsOnShare, printMeasured, TEMPORARY } from "./held-checks.mjs";
import { makeJob } from "./jobs.mjs";
import { png } from "./png.mjs";
import { Program } from "./program.mjs";
import { mountShare } from "./share.mjs";
import { parseArgs, programEnvironment, waitFor as until } from "./webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const AI_RUNTIME = process.env.LQ_TEST_AI_RUNTIME;
const AI_MODELS = process.env.LQ_TEST_AI_MODELS;

describe("lqcore invoke's end while a file call never returns", () => {
  // Runs `lqcore invoke` with its input open, on a share of its own (killable); `env(source,
  // mountPoint)` adds to its environment. body({ share, program, mountPoint, source, send(command,
  // args), replies() }).
  async function withInvoke(body, env = () => ({})) {
    const base = mkdtempSync(join(tmpdir(), "lq-e2e-held-"));
    const [source, mountPoint, photo] = ["folder", "share", "p1.png"].map((n) => join(base, n));
    [source, mountPoint].forEach((f) => mkdirSync(f));
    writeFileSync(photo, png(1600, 1200, (x, y) => [x % 256, y % 256, (x ^ y) % 256]));
    let share = null;
    let program = null;
    try {
      share = await mountShare(source, mountPoint, { killable: true });
      program = new Program(opts.lqcore, ["invoke"], {
        ...programEnvironment(base), APPDATA: join(base, "appdata"), LOCALAPPDATA: join(base, "appdata"), ...env(source, mountPoint),
      }, { capture: true, input: true });
      const send = (command, args) => program.proc.stdin.write(`${JSON.stringify({ command, args })}\n`);
      const replies = () => program.output.split("\n").filter((l) => l.startsWith('{"reply"') || l.startsWith('{"error"'));
      await body({ share, program, mountPoint, source, photo, send, replies });
    } finally {
      program?.kill();
      await share?.unmount();
      rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  }
  const repliesCome = (replies, n, what) => until(replies, (r) => r.length >= n, { ms: 60000, what });

  const cases = [
    {
      name: "a batch photo whose data the share holds for good",
      hold: async ({ share, mountPoint, photo, send, replies }) => {
        send("batch_open", { path: photo });
        await repliesCome(replies, 1, "the batch photo opened");
        await share.stall("write", TEMPORARY);
        send("batch_save", { output: join(mountPoint, "p1-lq.png"), steps: [] });
        await share.waiting(1);
      },
    },
    {
      name: "the host's answer whose data the share holds for good",
      hold: async ({ share, mountPoint, source, send, replies }) => {
        const job = makeJob(source, mountPoint, "filter-1-2");
        send("open_image", { path: job.job });
        await repliesCome(replies, 1, "the job opened");
        await share.stall("write", "done");
      },
      heldAfterSignal: true,
    },
    {
      name: "a models folder that stops answering while the AI engine loads",
      skip: !AI_RUNTIME || !AI_MODELS ? "no AI test files named by the build" : false,
      env: (source, mountPoint) => ({ LQ_AI_DIR: modelsOnShare(source, mountPoint, AI_RUNTIME, AI_MODELS) }),
      hold: async ({ share, photo, send, replies }) => {
        send("gpu_set_mode", { mode: "off" });
        send("open_image", { path: photo });
        await repliesCome(replies, 2, "the photo opened");
        await share.hang("models-hangs");
        // The depth map starts the AI engine at once, which looks for its files under its lock.
        send("ai_analyse", { depth: true });
        await share.waiting(1);
      },
    },
  ];
  for (const { name, hold, heldAfterSignal, skip, env } of cases) {
    it(`${name}: the main thread leaves by the end's limit, and the exit tells SIGTERM`, { skip }, async () => {
      await withInvoke(async (run) => {
        await hold(run);
        const { share, program } = run;
        const t0 = Date.now();
        program.signal("SIGTERM");
        if (heldAfterSignal) await share.waiting(1, 20000);
        await expectBoundHeld(`lqcore invoke, ${name}`, { program, log: () => program.output, share, t0, windowMs: undefined, killable: true });
      }, env);
    });
  }
  it("(lqcore invoke's cases, measured)", () => printMeasured("lqcore invoke's cases"));
});
