// The page's first screen until the editing screen lands: it asks the back end which effects the
// native engine renders and shows the answer, or the error.
import React, { useEffect, useState } from "react";
import { invoke } from "./bridge";

type Status = { state: "loading" } | { state: "ready"; effects: string[] } | { state: "error"; message: string };

export function StartScreen() {
  const [status, setStatus] = useState<Status>({ state: "loading" });
  useEffect(() => {
    invoke<string[]>("native_effects").then(
      (effects) => setStatus({ state: "ready", effects }),
      (e: unknown) => setStatus({ state: "error", message: e instanceof Error ? e.message : String(e) }),
    );
  }, []);
  return (
    <div className="lq-start" data-state={status.state}>
      <h1>Lumaquill</h1>
      {status.state === "loading" && <p>Connecting to the editor…</p>}
      {status.state === "error" && <p className="is-error">{status.message}</p>}
      {status.state === "ready" && (
        <>
          <p id="native-count">The native engine renders {status.effects.length} effects.</p>
          <ul>{status.effects.map((id) => <li key={id}>{id}</li>)}</ul>
        </>
      )}
    </div>
  );
}
