// The time limit's check reads the planted files' results through this reporter: one JSON line per
// test or suite that ended, with its name, whether it passed, how long it ran and its error.
export default async function* jsonLines(source) {
  for await (const { type, data } of source) {
    if (type !== "test:pass" && type !== "test:fail") continue;
    const error = data.details.error;
    yield `${JSON.stringify({
      name: data.name,
      passed: type === "test:pass",
      ms: data.details.duration_ms,
      error: error ? (error.cause?.message ?? error.message) : null,
    })}\n`;
  }
}
