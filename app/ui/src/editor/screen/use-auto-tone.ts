// The automatic tone of a basic step: Auto reads the photo, one run at a time, and sets the step's
// values; the status bar names the mood it kept.
import { useState } from "react";
import { autoBasic, messageOf } from "../../bridge";
import { t } from "../../i18n";
import { autoToneMessage, autoToneValues, setParameters } from "../stack";
import type { AutoToneReply, Step } from "../stack";
import { composedStatus } from "../StatusBar";
import type { Status } from "../StatusBar";

export function useAutoTone(
  changeSteps: (change: (s: Step[]) => Step[]) => void,
  setStatus: (status: Status) => void,
) {
  // The step whose values Auto is reading, while it runs.
  const [autoStep, setAutoStep] = useState<string | null>(null);
  const runAuto = async (stepId: string) => {
    if (autoStep) return;
    setAutoStep(stepId);
    setStatus({ text: "Auto is reading the photo…", tone: "busy" });
    try {
      const reply = (await autoBasic()) as AutoToneReply | null;
      changeSteps((s) => setParameters(s, stepId, autoToneValues(reply)));
      setStatus(composedStatus(() => autoToneMessage(reply?.scene, t), "ok"));
    } catch (error) {
      setStatus({ text: messageOf(error), tone: "error" });
    } finally {
      setAutoStep(null);
    }
  };
  return { autoStep, runAuto };
}
