// The page's entry. Until the editing screen lands it shows what the back end answers.
import React, { useEffect, useState } from "react";
import ReactDOM from "react-dom";
import { invoke, shellOrNull } from "./bridge";

type Status = { state: "loading" } | { state: "ready"; effects: string[] } | { state: "error"; message: string };

function StartScreen() {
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

function start() {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  const root = document.getElementById("root");
  if (!root) throw new Error("Lumaquill root element was not found.");
  ReactDOM.render(<StartScreen />, root);
  console.info(shellOrNull() ? "[Lumaquill] desktop app started" : "[Lumaquill] started without the desktop window");
}

start();
