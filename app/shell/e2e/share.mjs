// A folder mounted as a share whose calls the test can hold (share.py, a FUSE pass-through): the
// stand-in for a network share that stalls. The share is unmounted when the test process ends,
// however it ends.
//   const share = await mountShare(source, mountPoint);  // { killable: true }: a held call ends
//                                                        // once its caller is killed (share.py)
//   await share.stall("create", ".lq-writing.");   // such creates wait from now on
//   await share.hang("hangs");                      // everything in the folder "hangs" waits
//   const [call] = await share.waiting(1);          // until one is waiting: { op, paths }
//   await share.release();                          // they go on, and none waits any more
//   await share.unmount();
import { spawn, spawnSync } from "node:child_process";
import { statSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { waitFor } from "./webdriver.mjs";

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "share.py");
// Debian's interpreter, the one its python3-fusepy is installed for.
const PYTHON = "/usr/bin/python3";
const MOUNT_MS = 20000;
const ANSWER_MS = 10000;
const END_MS = 10000;

// Shares still mounted, unmounted however the test process ends.
const mounted = new Set();
process.once("exit", () => { for (const share of mounted) share.detach(); });

// Mounts `source` at `mountPoint` (an empty folder) and answers the share once the mount answers.
// With `killable`, the share is like NFS or SMB: a held call whose caller has been killed fails at
// once, so that the process can end; without, it waits for good, as on a share mounted "hard".
export async function mountShare(source, mountPoint, { killable = false } = {}) {
  const share = new Share(source, mountPoint, killable);
  try {
    await waitFor(() => share.ended ?? share.answers(), Boolean, { ms: MOUNT_MS, what: `the share mounted at ${mountPoint}` });
    if (share.ended) throw new Error(`the share ended before it answered (${share.ended})${share.stderrTail()}`);
  } catch (error) {
    await share.unmount();
    throw error;
  }
  return share;
}

class Share {
  constructor(source, mountPoint, killable) {
    Object.assign(this, { source, mountPoint, events: [], ended: null, stderr: "" });
    this.proc = spawn(PYTHON, [SCRIPT, source, mountPoint, ...(killable ? ["--killable"] : [])], { stdio: ["pipe", "pipe", "pipe"] });
    mounted.add(this);
    this.proc.stderr.on("data", (d) => { this.stderr += d; });
    this.proc.once("error", (e) => { this.ended ??= `could not run ${PYTHON}: ${e.message}`; });
    this.proc.once("exit", (code, signal) => { this.ended ??= signal ?? `exit code ${code}`; });
    // A test that failed early may have ended the share already: writing to it is then no error.
    this.proc.stdin.on("error", () => {});
    createInterface({ input: this.proc.stdout }).on("line", (line) => {
      try {
        this.events.push(JSON.parse(line));
      } catch {
        this.events.push({ event: "unreadable", line });
      }
    });
  }

  // Whether the mount point is the share's root and answers (a stat through it).
  answers() {
    if (!this.events.some((e) => e.event === "mounted")) return false;
    try {
      return statSync(this.mountPoint).dev !== statSync(dirname(this.mountPoint)).dev;
    } catch {
      return false;
    }
  }

  stderrTail() {
    const text = this.stderr.trim();
    return text ? `\n--- share.py ---\n${text.slice(-2000)}` : "";
  }

  // Sends `command` and waits until the share says it is in effect.
  async send(command) {
    if (this.ended) throw new Error(`the share has ended (${this.ended})${this.stderrTail()}`);
    const from = this.events.length;
    this.proc.stdin.write(`${JSON.stringify(command)}\n`);
    await waitFor(() => this.ended ?? this.events.slice(from).find((e) => e.event === "ok" && e.do === command.do),
      Boolean, { ms: ANSWER_MS, what: `the share doing ${JSON.stringify(command)}` });
    if (this.ended) throw new Error(`the share ended (${this.ended})${this.stderrTail()}`);
  }

  // From now on calls `op` (create, rename, link, unlink, ...) of a name holding `namePart` wait
  // inside the share until released.
  stall(op, namePart) {
    return this.send({ do: "stall", op, part: namePart });
  }

  // From now on the share hangs for everything in a folder whose name holds `folderPart`: every
  // call naming a path through such a folder, or the folder itself, waits until released.
  hang(folderPart) {
    return this.send({ do: "hang", part: folderPart });
  }

  // Every waiting call goes on, and no call waits any more.
  release() {
    return this.send({ do: "release" });
  }

  // The calls that began to wait since the share was mounted: { op, paths } each, paths inside
  // the share ("/folder/name").
  held() {
    return this.events.filter((e) => e.event === "waiting");
  }

  // The held calls that have been carried out since: { op, paths, result } each ("ok" or the
  // system's error name).
  passed() {
    return this.events.filter((e) => e.event === "passed");
  }

  // The held calls given up because their caller was killed (a killable share): { op, paths } each.
  killed() {
    return this.events.filter((e) => e.event === "killed");
  }

  // The held calls neither carried out nor given up.
  stillWaiting() {
    const passed = [...this.passed(), ...this.killed()].map((p) => `${p.op} ${p.paths.join("\0")}`);
    return this.held().filter((h) => {
      const i = passed.indexOf(`${h.op} ${h.paths.join("\0")}`);
      if (i < 0) return true;
      passed.splice(i, 1);
      return false;
    });
  }

  // Waits until `count` calls are waiting at once, and answers them.
  async waiting(count = 1, ms = 120000) {
    const calls = await waitFor(() => (this.ended ? [] : this.stillWaiting()), (now) => this.ended || now.length >= count,
      { ms, what: `${count} call(s) waiting in the share` });
    if (this.ended) throw new Error(`the share ended (${this.ended})${this.stderrTail()}`);
    return calls;
  }

  // Lets every call go and takes the mount away at once (lazily: what still uses it keeps it
  // until done), without waiting for the share's process.
  detach() {
    if (!mounted.delete(this)) return;
    if (!this.ended) this.proc.stdin.end(`${JSON.stringify({ do: "release" })}\n`);
    spawnSync("fusermount", ["-u", "-z", this.mountPoint], { stdio: "ignore" });
  }

  // Unmounts the share and waits until its process has ended (killed when it does not end).
  async unmount() {
    this.detach();
    const ended = await waitFor(() => this.ended, Boolean, { ms: END_MS, what: "the share's process ended" }).catch(() => null);
    if (!ended) {
      this.proc.kill("SIGKILL");
      await waitFor(() => this.ended, Boolean, { ms: END_MS, what: "the share's process killed" });
    }
  }
}
