// Runs one program with its arguments (on the screen xvfb.mjs made); its exit status is ours.
import { spawn } from "node:child_process";

const [program, ...args] = process.argv.slice(2);
const child = spawn(program, args, { stdio: "inherit" });
child.once("error", (e) => {
  console.error(`could not run ${program}: ${e.message}`);
  process.exit(1);
});
child.once("exit", (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
