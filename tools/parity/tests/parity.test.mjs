// The parity tool's own check: run against a stand-in for lqcore whose renders fail in each way
// a real one can, every case must be reported as failed and the tool must exit 1; a render that
// works and a page that fails are told apart.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const tool = join(here, "..", "parity.mjs");
const standIn = join(here, "stand-in-lqcore.mjs");
const work = mkdtempSync(join(tmpdir(), "lq-parity-check-"));
after(() => rmSync(work, { recursive: true, force: true }));

// A folder of cases holding one file with the given cases.
let folders = 0;
function casesFolder(cases) {
  const dir = join(work, `cases-${++folders}`);
  mkdirSync(dir);
  writeFileSync(join(dir, "cases.json"), JSON.stringify(cases));
  return dir;
}

// Two cases whose page render leaves the picture as it is, so a stand-in that copies its input
// agrees with the page.
const unchanged = casesFolder([
  { effect: "core.basic", case: "identity", parameters: {} },
  { effect: "core.basic", case: "identity-again", parameters: {} },
]);

function runTool(mode, cases, more = []) {
  const run = spawnSync(process.execPath, [tool, "--lqcore", standIn, "--cases", cases, "--jobs", "1", ...more], {
    env: { ...process.env, LQ_STAND_IN: mode },
    encoding: "utf8",
    timeout: 120_000,
  });
  return { status: run.status, lines: run.stdout.trim().split("\n"), stderr: run.stderr };
}

describe("the parity tool", () => {
  it("passes cases whose native and page renders agree", () => {
    const { status, lines, stderr } = runTool("copy", unchanged);
    assert.deepEqual(lines, ["core.basic identity 0", "core.basic identity-again 0"], stderr);
    assert.equal(status, 0);
  });

  const failures = [
    ["error", /^native: the stand-in failed$/],
    ["copy-silent", /^native: failed without a message$/],
    ["no-picture", /^native: ENOENT: no such file or directory/],
    ["not-an-object", /^native: not an answer: /],
    ["exit", /^native: lqcore ended \(3\)/],
  ];
  for (const [mode, reason] of failures) {
    it(`fails every case whose native render fails (${mode})`, () => {
      const { status, lines, stderr } = runTool(mode, unchanged);
      assert.equal(lines.length, 3, `${lines.join("\n")}\n${stderr}`);
      for (const [i, name] of ["identity", "identity-again"].entries()) {
        const prefix = `core.basic ${name} FAILED `;
        assert.ok(lines[i].startsWith(prefix), lines[i]);
        assert.match(lines[i].slice(prefix.length), reason);
      }
      assert.equal(lines[2], "2 case(s) above 1 level or failed");
      assert.equal(status, 1);
    });
  }

  it("fails a case whose page render fails", () => {
    const cases = casesFolder([
      { effect: "no.such.effect", case: "unknown", parameters: {} },
      { effect: "core.basic", case: "identity", parameters: {} },
    ]);
    const { status, lines, stderr } = runTool("copy", cases);
    assert.deepEqual(
      lines,
      ["no.such.effect unknown FAILED page: Unknown effect: no.such.effect", "core.basic identity 0", "1 case(s) above 1 level or failed"],
      stderr,
    );
    assert.equal(status, 1);
  });

  it("fails a case whose fixture list renders no fixture or names one there is not", () => {
    const cases = casesFolder([
      { effect: "core.basic", case: "empty-list", parameters: {}, fixtures: [] },
      { effect: "core.basic", case: "unknown", parameters: {}, fixtures: ["nowhere"] },
      { effect: "core.basic", case: "one-unknown", parameters: {}, fixtures: ["wide", "tal"] },
      { effect: "core.basic", case: "tall-only", parameters: {}, fixtures: ["tall"] },
    ]);
    const { status, lines, stderr } = runTool("copy", cases);
    assert.deepEqual(
      lines,
      [
        "core.basic empty-list FAILED it renders no fixture",
        'core.basic unknown FAILED no fixture is named "nowhere"',
        'core.basic one-unknown FAILED no fixture is named "tal"',
        "core.basic tall-only 0",
        "3 case(s) above 1 level or failed",
      ],
      stderr,
    );
    assert.equal(status, 1);
  });

  it("fails a case whose fixture list is not a list of fixture names, naming the case", () => {
    const notLists = [
      ["an-object", { wide: true }],
      ["a-text", "wide"],
      ["a-number", 2],
      ["null", null],
      ["a-number-in-the-list", ["wide", 0]],
    ];
    const cases = casesFolder([
      ...notLists.map(([name, list]) => ({ effect: "core.basic", case: name, parameters: {}, fixtures: list })),
      { effect: "core.basic", case: "no-list-renders-all", parameters: {} },
    ]);
    const { status, lines, stderr } = runTool("copy", cases);
    assert.deepEqual(
      lines,
      [
        ...notLists.map(
          ([name, list]) => `core.basic ${name} FAILED its "fixtures" is not a list of fixture names: ${JSON.stringify(list)}`,
        ),
        "core.basic no-list-renders-all 0",
        "5 case(s) above 1 level or failed",
      ],
      stderr,
    );
    assert.equal(status, 1);
  });

  it("fails a run that leaves no case to compare", () => {
    const { status, lines, stderr } = runTool("copy", unchanged, ["--only", "no such case"]);
    assert.deepEqual(lines, ["no case matches no such case"], stderr);
    assert.equal(status, 1);
  });
});
