// The open AI area's card above the edit stack: where the AI tool's result applies, with the
// local adjustment tools of its area step. Closing it ends its point pick and its mask view; the
// area stays.
import React from "react";
import { messageOf, prepareAi } from "../../bridge";
import { AreaCard } from "../cards/AreaCard";
import { areaStepId } from "../cards/mask-keys";
import type { AiAreas } from "../cards/use-ai-areas";
import type { useCardTools } from "../cards/use-card-tools";
import type { Status } from "../StatusBar";

export function openAreaCard(input: {
  areas: AiAreas;
  tools: ReturnType<typeof useCardTools>;
  maskView: string | null;
  setMaskView: (id: string | null) => void;
  setStatus: (status: Status) => void;
}): React.ReactNode {
  const { areas, tools, maskView, setMaskView, setStatus } = input;
  return (
    areas.openKind &&
    areas.areas[areas.openKind] && (
      <AreaCard
        kind={areas.openKind}
        step={areas.areas[areas.openKind]!}
        onClose={() => {
          const id = areaStepId(areas.openKind!);
          tools.panelProps(id).onPointPick(null);
          if (maskView === id) setMaskView(null);
          areas.setOpenKind(null);
        }}
        onParams={(values) => areas.setParams(areaStepId(areas.openKind!), values)}
        onFocusChoice={() =>
          void prepareAi({ depth: false, people: false }).catch((e) =>
            setStatus({ text: messageOf(e), tone: "error" }),
          )
        }
        panel={tools.panelProps(areaStepId(areas.openKind!))}
      />
    )
  );
}
