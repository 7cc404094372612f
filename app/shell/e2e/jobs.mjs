// Photoshop filter jobs as the plug-in hands them to the window, shared by the tests that open one
// (sendback.mjs, signals.mjs).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./webdriver.mjs";

// A baseline TIFF of 8-bit RGB samples, uncompressed, in one strip, as the plug-in hands a layer.
export function tiff(width, height, pixel) {
  const data = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) data.set(pixel(x, y), (y * width + x) * 3);
  const entries = [
    [256, 4, 1, width], [257, 4, 1, height], [258, 3, 3, 134], [259, 3, 1, 1], [262, 3, 1, 2],
    [273, 4, 1, 140], [277, 3, 1, 3], [278, 4, 1, height], [279, 4, 1, data.length], [284, 3, 1, 1],
  ];
  const head = Buffer.alloc(140);
  head.write("II", 0, "latin1");
  head.writeUInt16LE(42, 2);
  head.writeUInt32LE(8, 4);
  head.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag, type, count, value], i) => {
    const at = 10 + i * 12;
    head.writeUInt16LE(tag, at);
    head.writeUInt16LE(type, at + 2);
    head.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) head.writeUInt16LE(value, at + 8);
    else head.writeUInt32LE(value, at + 8);
  });
  head.writeUInt32LE(0, 10 + entries.length * 12);
  for (let i = 0; i < 3; i++) head.writeUInt16LE(8, 134 + i * 2);
  return Buffer.concat([head, data]);
}

// A job folder `name` as the plug-in makes it on a share whose source folder is `source` and whose
// mount point is `mountPoint`: "input.tif", then "edit.lqjob". Answers the job file's path through
// the share and the folder as the share's source holds it.
export function makeJob(source, mountPoint, name) {
  const inSource = join(source, name);
  const onShare = join(mountPoint, name);
  mkdirSync(inSource);
  writeFileSync(join(inSource, "input.tif"), tiff(300, 200, (x, y) => [(x * 3 + y) % 256, (x + y * 5) % 256, (x ^ y) % 256]));
  const job = {
    version: 1, filter: true, document: "Layer 1", input: join(onShare, "input.tif"),
    output: join(onShare, "output.tif"), done: join(onShare, "done.json"),
  };
  writeFileSync(join(inSource, "edit.lqjob"), JSON.stringify(job));
  return { job: join(onShare, "edit.lqjob"), folder: inSource };
}

// Once the page is there: waits until the window has opened the job's layer, then answers the note
// a filter job opens with, a dialog of the window's, so that nothing is held behind it (a close
// request would be).
export async function jobOpened(driver) {
  const opened = await waitFor(() => driver.executeAsync(`const done = arguments[arguments.length - 1];
    window.__LUMAQUILL__.invoke("document_path").then((v) => done(v), () => done(null));`), Boolean,
  { ms: 60000, what: "the job's layer is open" });
  assert.equal(opened[0], "Layer 1");
  const dialog = (press) => driver.executeAsync(`const done = arguments[arguments.length - 1];
    window.__LUMAQUILL__.invoke("shell:test_dialog", arguments[0]).then(done, () => done(null));`, [press ? { press } : {}]);
  await waitFor(() => dialog("accept"), Boolean, { ms: 30000, what: "the filter job's note" });
  await waitFor(() => dialog(), (up) => up === false, { what: "the note gone" });
}
