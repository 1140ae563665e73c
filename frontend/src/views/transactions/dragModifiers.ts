import type { Modifier } from "@dnd-kit/core";

/** Dragging along the vertical axis only. */
export const restrictToVerticalAxis: Modifier = ({ transform }) => ({ ...transform, x: 0 });
