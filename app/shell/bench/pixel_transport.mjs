// Pixel transport benchmark: one 1600×1067 RGBA reply through the fast route (extension +
// memfd) and through the custom scheme, measured in the page of the real program, in one run.
// Prints both medians and their ratio; writes a JSON report when --benchmark_out=FILE is given.
import { writeFileSync } from "node:fs";
import { Driver, parseArgs } from "../e2e/webdriver.mjs";

const opts = parseArgs(process.argv.slice(2));
const rounds = Number(opts.rounds ?? 15);

const MEASURE = `
  const [rounds, done] = arguments;
  const shell = window.__LUMAQUILL__;
  const args = { width: 1600, height: 1067 };
  const fast = async () => (await shell.invoke("shell:test_pixels", args)).byteLength;
  const scheme = async () => (await (await fetch("lq://app/__ipc/shell:test_pixels", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args) })).arrayBuffer()).byteLength;
  const time = async (f) => { const t0 = performance.now(); const n = await f(); return [performance.now() - t0, n]; };
  (async () => {
    for (let i = 0; i < 3; i++) { await fast(); await scheme(); }
    const out = { fast: [], scheme: [], bytes: 0 };
    for (let i = 0; i < rounds; i++) {
      const [a, n] = await time(fast);
      const [b, m] = await time(scheme);
      if (n !== m) throw new Error("replies differ in size");
      out.fast.push(a); out.scheme.push(b); out.bytes = n;
    }
    return out;
  })().then(done, (e) => done({ error: String(e) }));`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const driver = await Driver.start({ driver: opts.driver, exe: opts.exe });
try {
  await driver.newSession();
  await driver.waitForPage();
  const r = await driver.executeAsync(MEASURE, [rounds]);
  if (r.error) throw new Error(r.error);
  const fast = median(r.fast), scheme = median(r.scheme);
  console.log(`pixel reply of ${r.bytes} bytes (1600x1067 RGBA), ${rounds} rounds each`);
  console.log(`fast route (extension + memfd): median ${fast.toFixed(1)} ms`);
  console.log(`custom scheme:                  median ${scheme.toFixed(1)} ms`);
  console.log(`speed-up: ${(scheme / fast).toFixed(1)}x`);
  if (opts.benchmark_out) {
    const entry = (name, ms) => ({ name, run_type: "aggregate", aggregate_name: "median", real_time: ms, time_unit: "ms",
                                   iterations: rounds, threads: 1 });
    writeFileSync(opts.benchmark_out, JSON.stringify({
      context: { executable: "bench_pixel_transport", bytes: r.bytes },
      benchmarks: [entry("pixel_reply/fast_route", fast), entry("pixel_reply/custom_scheme", scheme)],
    }, null, 2));
  }
  await driver.endSession().catch(() => {});
} finally {
  driver.stop();
}
