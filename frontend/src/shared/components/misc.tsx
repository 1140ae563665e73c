import { useEffect, useState, type ReactNode } from "react";
import { Box, CircularProgress, Tooltip, type TooltipProps } from "@mui/material";
import TagIcon from "@mui/icons-material/Tag";
import TextFieldsIcon from "@mui/icons-material/TextFields";
import EventIcon from "@mui/icons-material/Event";
import GridViewIcon from "@mui/icons-material/GridView";
import EditIcon from "@mui/icons-material/Edit";

/** Renders its children only while `if` is true. */
export function RenderIf({ if: condition, children }: { if: boolean; children: ReactNode }) {
  return condition ? <>{children}</> : null;
}

/** A pale cover over its positioned parent while work runs; with `spinner`, a progress circle in its middle. */
export function BusyVeil({ spinner = false, testId }: { spinner?: boolean; testId?: string }) {
  return (
    <Box
      sx={{
        position: "absolute",
        inset: 0,
        bgcolor: "rgba(255,255,255,0.7)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
      data-testid={testId}
    >
      {spinner && <CircularProgress size={32} />}
    </Box>
  );
}

export function ColumnTypeIcon({ type }: { type: string }) {
  const sx = { fontSize: 16, verticalAlign: "middle" };
  switch (type) {
    case "ID":
      return (
        <Box
          component="span"
          data-column-type="ID"
          sx={{ fontSize: 9, fontWeight: 800, border: "1px solid currentColor", borderRadius: "3px", px: "2px" }}
        >
          ID
        </Box>
      );
    case "Number":
      return <TagIcon sx={sx} data-column-type="Number" />;
    case "Text":
      return <TextFieldsIcon sx={sx} data-column-type="Text" />;
    case "Date":
      return <EventIcon sx={sx} data-column-type="Date" />;
    case "NewABC":
    case "OldABC":
      return <GridViewIcon sx={sx} data-column-type={type} />;
    default:
      return null;
  }
}

/**
 * A tooltip drawn in the top layer; it closes when the page scrolls or the
 * window is resized.
 */
export function TooltipLayer(props: TooltipProps) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    window.addEventListener("scroll", close, true);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("resize", close);
    };
  }, [open]);
  return (
    <Tooltip
      {...props}
      open={open}
      onOpen={() => setOpen(true)}
      onClose={() => setOpen(false)}
      slotProps={{ popper: { sx: { zIndex: 1700 } } }}
    />
  );
}

export interface EditToggleProps {
  on: boolean;
  onToggle: () => void;
  hideText?: boolean;
  size?: "large" | "small";
}

/** The button that switches a screen's edit mode. */
export function EditToggle({ on, onToggle, hideText = false, size = "large" }: EditToggleProps) {
  return (
    <Box
      component="button"
      type="button"
      title={on ? "Leave edit" : "Edit"}
      onClick={(e: React.MouseEvent) => {
        e.stopPropagation();
        e.preventDefault();
        onToggle();
      }}
      sx={{
        display: "inline-flex",
        alignItems: "center",
        gap: 0.5,
        cursor: "pointer",
        fontFamily: "inherit",
        fontWeight: 600,
        fontSize: size === "large" ? 14 : 12,
        px: size === "large" ? 1.5 : 1,
        py: size === "large" ? 0.75 : 0.25,
        borderRadius: "6px",
        background: on ? "#dc2626" : "#fff",
        color: on ? "#fff" : "#1A1A1A",
        border: on ? "1px solid #dc2626" : "1px solid #D1D1D1",
      }}
    >
      <EditIcon sx={{ fontSize: size === "large" ? 18 : 14 }} />
      {!hideText && <span>{on ? "Edit mode: ON" : "Edit"}</span>}
    </Box>
  );
}
