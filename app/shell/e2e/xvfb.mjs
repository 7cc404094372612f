// Runs one end-to-end script on a virtual screen of its own:
//   node xvfb.mjs --xvfb <Xvfb> --screen <WxHxD> <script.mjs> [the script's arguments]
// Xvfb chooses a free display number itself and reports it (-displayfd), so scripts started at
// the same time, from this build or any other, never race for a display. The screen ends with
// the script, and the script's exit status is this program's. The script's tests and hooks run
// within their time limits.
import { spawn } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { limitedNodeOptions } from "../../ui/scripts/limited-node.mjs";

const XVFB_START_MS = 30000;
// Every test and hook of the script runs within a time limit (app/ui/scripts/test-limit.cjs, as the
// page's tests do): one that never ends fails with its name (a hook's names its suite and the
// script) and the script still ends. 5 min is wider than a window's session tried three times
// (webdriver.mjs), and a hang with the file's budget after it (half as much again) stays within
// ctest's 600 s. LQ_TEST_LIMIT_MS, when set, stands.
const SCRIPT_TEST_LIMIT_MS = 300000;

const [xvfbFlag, xvfb, screenFlag, screen, script, ...scriptArgs] = process.argv.slice(2);
if (xvfbFlag !== "--xvfb" || screenFlag !== "--screen" || !script) {
  console.error("usage: xvfb.mjs --xvfb <Xvfb> --screen <WxHxD> <script.mjs> [arguments]");
  process.exit(2);
}

// The screen's messages go to a file, read only when it fails to start (a pipe left unread
// would stop it once full).
const logFolder = mkdtempSync(join(tmpdir(), "lq-xvfb-"));
const logFile = join(logFolder, "xvfb.log");
const logFd = openSync(logFile, "w");
// The server draws each frame of the window through a window-sized buffer that it allocates and
// frees. With the C library's default thresholds the freed pages go back to the system and the
// next frame faults them in again: on a virtual machine, where faults are slow, that is much of
// a frame, during which the program's window thread waits for its replies.
// The server keeps its freed memory instead (a setting already in the environment stands).
const serverEnv = { ...process.env };
serverEnv.GLIBC_TUNABLES ??=
  "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456:glibc.malloc.hugetlb=1";
// -noreset: without it the server resets once its last client has gone (a program that ended,
// before the next one starts), and a program that connects during the reset finds no display.
const server = spawn(xvfb, ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
  { stdio: ["ignore", logFd, logFd, "pipe"], env: serverEnv });
closeSync(logFd);
let child = null;

const cleanUp = () => {
  if (server.exitCode === null && server.signalCode === null) server.kill("SIGTERM");
  rmSync(logFolder, { recursive: true, force: true });
};
process.once("exit", cleanUp);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    if (child) child.kill(signal);
    process.exit(1);
  });
}

// The display number, once the screen accepts connections.
const display = await new Promise((resolve, reject) => {
  let text = "";
  const fail = (why) => {
    clearTimeout(timer);
    let log = "";
    try {
      log = readFileSync(logFile, "utf8").trim().slice(-2000);
    } catch {
      // no messages
    }
    reject(new Error(`Xvfb did not start: ${why}${log ? `\n--- Xvfb log ---\n${log}` : ""}`));
  };
  const timer = setTimeout(() => fail(`no display within ${XVFB_START_MS / 1000} s`), XVFB_START_MS);
  server.once("error", (e) => fail(`could not run ${xvfb}: ${e.message}`));
  server.once("exit", (code, signal) => fail(`it ended (${signal ?? `exit code ${code}`})`));
  server.stdio[3].on("data", (d) => {
    text += d;
    const m = /^(\d+)\n/.exec(text);
    if (!m) return;
    clearTimeout(timer);
    server.removeAllListeners("exit");
    server.stdio[3].destroy();
    resolve(m[1]);
  });
}).catch((error) => {
  console.error(error.message);
  process.exit(1);
});

server.once("exit", (code, signal) => {
  console.error(`# Xvfb on :${display} ended (${signal ?? `exit code ${code}`}) while the script ran`);
});
child = spawn(process.execPath, [...limitedNodeOptions(), script, ...scriptArgs], {
  stdio: "inherit",
  env: { LQ_TEST_LIMIT_MS: String(SCRIPT_TEST_LIMIT_MS), ...process.env, DISPLAY: `:${display}` },
});
child.once("exit", (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
