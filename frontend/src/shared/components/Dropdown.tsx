import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Box } from "@mui/material";
import KeyboardArrowDownIcon from "@mui/icons-material/KeyboardArrowDown";
import { useOutsideClick } from "../hooks";

export interface DropdownProps {
  label: ReactNode;
  children: ReactNode | ((close: () => void) => ReactNode);
  alignLeft?: boolean;
  /** Draw the panel over the whole document. */
  portal?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  testId?: string;
}

/** A label with an arrow that opens a panel; a second click or a click outside closes it. */
export function Dropdown({
  label,
  children,
  alignLeft = false,
  portal = false,
  open: controlled,
  onOpenChange,
  testId,
}: DropdownProps) {
  const [own, setOwn] = useState(false);
  const open = controlled ?? own;
  const setOpen = (v: boolean) => {
    if (controlled === undefined) setOwn(v);
    onOpenChange?.(v);
  };
  const panel = useRef<HTMLDivElement | null>(null);
  const root = useOutsideClick<HTMLDivElement>((e) => {
    if (panel.current && panel.current.contains(e.target as Node)) return;
    if (open) setOpen(false);
  });
  const [place, setPlace] = useState<{ up: boolean; rect: DOMRect | null }>({ up: false, rect: null });

  useLayoutEffect(() => {
    if (!open || !root.current) return;
    const rect = root.current.getBoundingClientRect();
    setPlace({ up: window.innerHeight - rect.bottom < 300, rect });
  }, [open, root]);

  const close = () => setOpen(false);
  const content = typeof children === "function" ? children(close) : children;
  const rect = place.rect;
  const panelSx =
    portal && rect
      ? {
          position: "fixed" as const,
          zIndex: 1350,
          ...(place.up ? { bottom: window.innerHeight - rect.top + 4 } : { top: rect.bottom + 4 }),
          ...(alignLeft ? { left: rect.left } : { right: window.innerWidth - rect.right }),
        }
      : {
          position: "absolute" as const,
          zIndex: 1350,
          ...(place.up ? { bottom: "100%", mb: 0.5 } : { top: "100%", mt: 0.5 }),
          ...(alignLeft ? { left: 0 } : { right: 0 }),
        };
  const panelEl = open ? (
    <Box
      ref={panel}
      data-testid={testId ? `${testId}-panel` : undefined}
      sx={{ ...panelSx, background: "#fff", borderRadius: 1, boxShadow: 3, minWidth: 220, py: 0.5 }}
    >
      {content}
    </Box>
  ) : null;

  return (
    <Box ref={root} sx={{ position: "relative", display: "inline-block" }}>
      <Box
        component="button"
        type="button"
        data-testid={testId}
        onClick={() => setOpen(!open)}
        sx={{
          display: "inline-flex",
          alignItems: "center",
          gap: 0.5,
          background: "transparent",
          border: "none",
          cursor: "pointer",
          fontFamily: "inherit",
          fontSize: 14,
          color: "inherit",
        }}
      >
        {label}
        <KeyboardArrowDownIcon fontSize="small" />
      </Box>
      {portal && panelEl ? createPortal(panelEl, document.body) : panelEl}
    </Box>
  );
}
