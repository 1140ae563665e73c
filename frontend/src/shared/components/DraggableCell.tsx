// A cell of a tile grid: a drop target that holds one tile, which can be dragged onto another
// cell while enabled.

import type { ReactNode } from "react";
import { Box } from "@mui/material";
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { colors } from "../palette";

export interface DraggableCellProps {
  /** The tile's drag id; the cell's drop id is "<dropPrefix>-x-y". */
  dragId: string;
  dropPrefix: string;
  x: number;
  y: number;
  enabled: boolean;
  minHeight?: number;
  children: ReactNode;
}

export function DraggableCell({ dragId, dropPrefix, x, y, enabled, minHeight, children }: DraggableCellProps) {
  const drag = useDraggable({ id: dragId, data: { x, y }, disabled: !enabled });
  const drop = useDroppable({ id: `${dropPrefix}-${x}-${y}`, data: { x, y } });
  const style = drag.transform
    ? { transform: `translate(${drag.transform.x}px, ${drag.transform.y}px)`, zIndex: 5 }
    : undefined;
  return (
    <Box
      ref={drop.setNodeRef}
      sx={{ outline: drop.isOver ? `2px dashed ${colors.darkForest[500]}` : "none", borderRadius: 2, minHeight }}
    >
      <Box
        ref={drag.setNodeRef}
        style={style}
        {...(enabled ? drag.listeners : {})}
        {...(enabled ? drag.attributes : {})}
      >
        {children}
      </Box>
    </Box>
  );
}
