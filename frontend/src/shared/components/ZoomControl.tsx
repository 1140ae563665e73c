import type { RefObject } from "react";
import { Box, IconButton } from "@mui/material";
import ZoomInIcon from "@mui/icons-material/ZoomIn";
import AddIcon from "@mui/icons-material/Add";
import RemoveIcon from "@mui/icons-material/Remove";
import { useZoom, type ZoomOptions } from "../zoom";

/** Zoom of a view: icon, zoom out, the value (a click resets), zoom in. */
export function ZoomControl({ target, options }: { target: RefObject<HTMLElement | null>; options?: ZoomOptions }) {
  const { zoom, zoomIn, zoomOut, reset, canZoomIn, canZoomOut } = useZoom(target, options);
  return (
    <Box sx={{ display: "inline-flex", alignItems: "center", gap: 0.25 }} data-testid="zoom-control">
      <ZoomInIcon sx={{ fontSize: 18 }} />
      <IconButton size="small" title="Zoom out" aria-label="Zoom out" onClick={zoomOut} disabled={!canZoomOut}>
        <RemoveIcon sx={{ fontSize: 16 }} />
      </IconButton>
      <Box
        component="button"
        type="button"
        title="Reset zoom"
        onClick={reset}
        sx={{
          border: "none",
          background: "none",
          cursor: "pointer",
          fontFamily: "inherit",
          fontSize: 13,
          minWidth: 44,
        }}
      >
        {zoom}%
      </Box>
      <IconButton size="small" title="Zoom in" aria-label="Zoom in" onClick={zoomIn} disabled={!canZoomIn}>
        <AddIcon sx={{ fontSize: 16 }} />
      </IconButton>
    </Box>
  );
}
