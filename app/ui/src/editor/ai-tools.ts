// Where the AI tools meet the editing screen: their toolbar buttons and whether one is running.
// The AI tool panel provides both when the page starts; until then there are no buttons and no
// tool ever runs.
import type React from "react";

export type AiToolStatus = (text: string, tone: "ok" | "busy" | "error") => void;

export interface AiToolsEntry {
  buttons: (onStatus: AiToolStatus) => React.ReactNode;
  isRunning: () => boolean;
}

const NONE: AiToolsEntry = { buttons: () => null, isRunning: () => false };
let entry: AiToolsEntry = NONE;

export function provideAiTools(tools: AiToolsEntry | null): void {
  entry = tools ?? NONE;
}

export const aiTools = (): AiToolsEntry => entry;
