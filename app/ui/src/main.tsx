// The page's entry.
import React from "react";
import ReactDOM from "react-dom";
import { shellOrNull } from "./bridge";
import { StartScreen } from "./StartScreen";

function start() {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  const root = document.getElementById("root");
  if (!root) throw new Error("Lumaquill root element was not found.");
  ReactDOM.render(<StartScreen />, root);
  console.info(shellOrNull() ? "[Lumaquill] desktop app started" : "[Lumaquill] started without the desktop window");
}

start();
