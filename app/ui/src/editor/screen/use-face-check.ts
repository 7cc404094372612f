// The face check: once per document, when a face-shape step changes something, the back end says
// whether the photo's face can take it; the status bar tells when it cannot, or only in part.
import { useEffect, useRef } from "react";
import { faceStatus } from "../../bridge";
import { faceCheckStatus, needsFaceCheck } from "../stack";
import type { Step } from "../stack";
import type { Status } from "../StatusBar";

export function useFaceCheck(
  steps: Step[],
  documentId: number | undefined,
  setStatus: (status: Status) => void,
) {
  const checked = useRef<number | null>(null);
  const wanted = needsFaceCheck(steps);
  useEffect(() => {
    if (!wanted || documentId === undefined || checked.current === documentId) return;
    checked.current = documentId;
    faceStatus().then(
      (answer) => {
        const note = faceCheckStatus(answer);
        if (note) setStatus(note);
      },
      () => undefined,
    );
  }, [wanted, documentId, setStatus]);
}
