#!/usr/bin/env node
// A stand-in for `lqcore invoke` that answers each render line the way LQ_STAND_IN asks:
//   copy          writes the input picture as the output and answers success
//   error         answers the error "the stand-in failed"
//   copy-silent   writes the input picture as the output, then answers an error without a message
//   no-picture    answers success without writing anything
//   not-an-object answers the line "null"
//   exit          ends with code 3 at the first line, without an answer
import { copyFileSync } from "node:fs";
import { createInterface } from "node:readline";

const mode = process.env.LQ_STAND_IN ?? "copy";
if (process.argv[2] !== "invoke") process.exit(2);

createInterface({ input: process.stdin }).on("line", (line) => {
  const args = JSON.parse(line).render;
  const input = args[args.indexOf("--in") + 1];
  const output = args[args.indexOf("--out") + 1];
  const answer = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);
  switch (mode) {
    case "copy":
      copyFileSync(input, output);
      return answer({ reply: null });
    case "error":
      return answer({ error: "the stand-in failed" });
    case "copy-silent":
      copyFileSync(input, output);
      return answer({ error: "" });
    case "no-picture":
      return answer({ reply: null });
    case "not-an-object":
      return answer(null);
    case "exit":
      process.exit(3);
  }
  answer({ error: `unknown stand-in mode ${mode}` });
});
