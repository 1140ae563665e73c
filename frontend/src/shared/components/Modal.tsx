import { useEffect, type ReactNode } from "react";
import { useLatest } from "../hooks";
import { Box, Dialog, IconButton, Typography } from "@mui/material";
import CloseIcon from "@mui/icons-material/Close";
import { BrandMark } from "./Marks";
import { Button } from "./Button";
import { colors } from "../palette";
import { NumberScope, useNumberScope, type NumberScopeState } from "./numberScope";

export type ModalSize =
  "xl" | "fit" | "2xl" | "3xl" | "4xl" | "5xl" | "6xl" | "7xl" | "8xl" | "9xl" | "10xl" | "11xl" | "screen";

const WIDTHS: Record<ModalSize, string> = {
  xl: "36rem",
  fit: "fit-content",
  "2xl": "42rem",
  "3xl": "48rem",
  "4xl": "56rem",
  "5xl": "64rem",
  "6xl": "72rem",
  "7xl": "80rem",
  "8xl": "1280px",
  "9xl": "1400px",
  "10xl": "1550px",
  "11xl": "1700px",
  screen: "calc(100vw - 40px)",
};

// Open modals, latest last: only the topmost one answers Enter.
const openModals: symbol[] = [];
// Every open modal, whether it answers Enter or not.
let shownModals = 0;

/** Whether a dialog of the page is open (the browser host's file dialog is one). */
export function isModalOpen(): boolean {
  return shownModals > 0;
}

export const MODAL_Z = 1300;
export const CONFIRM_Z = 1400;

export interface ModalAction {
  text: string;
  onClick: () => void;
  disabled?: boolean;
  tooltip?: string;
  color?: "primary" | "danger" | "neutral";
}

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  children?: ReactNode;
  size?: ModalSize;
  action?: ModalAction;
  secondaryAction?: ModalAction;
  closeText?: string;
  closeTooltip?: string;
  /** Escape and clicks outside do not close. */
  disableClose?: boolean;
  hideFooter?: boolean;
  zIndex?: number;
  testId?: string;
  /** Marks the dialog as a confirmation (it lies above other dialogs). */
  confirmation?: boolean;
  /** Enter runs the main action (default). */
  enterSubmits?: boolean;
  /** The scope the dialog's Number fields report to (else one of its own). */
  numbers?: NumberScopeState;
}

/** A dialog over a grey veil with a title row, a scrolling body and a footer of buttons. */
export function Modal(props: ModalProps) {
  const {
    open,
    onClose,
    title,
    children,
    size = "xl",
    action,
    secondaryAction,
    closeText = "Cancel",
    closeTooltip,
    disableClose = false,
    hideFooter = false,
    zIndex,
    testId,
    confirmation = false,
    enterSubmits = true,
  } = props;
  const actionRef = useLatest(action);
  const ownNumbers = useNumberScope();
  const numbers = props.numbers ?? ownNumbers;

  useEffect(() => {
    if (!open) return;
    shownModals += 1;
    return () => {
      shownModals -= 1;
    };
  }, [open]);

  useEffect(() => {
    if (!open || !enterSubmits) return;
    const me = Symbol("modal");
    openModals.push(me);
    const onKey = (e: KeyboardEvent) => {
      if (openModals[openModals.length - 1] !== me) return;
      const a = actionRef.current;
      if (e.key !== "Enter" || e.defaultPrevented || !a || a.disabled) return;
      const target = e.target as HTMLElement | null;
      // A multi-line field or code editor takes Enter as its own.
      if (target && (["TEXTAREA", "BUTTON", "SELECT"].includes(target.tagName) || target.isContentEditable)) return;
      e.preventDefault();
      a.onClick();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openModals.splice(openModals.indexOf(me), 1);
    };
  }, [open, enterSubmits]);

  return (
    <Dialog
      open={open}
      onClose={(e, reason) => {
        const escape = reason === "escapeKeyDown";
        // An Escape the focused element used itself (a completion list closing) closes nothing,
        // nor one on a select, whose open list it closes (browsers may let it through).
        if (escape && (e as Event).defaultPrevented) return;
        if (escape && ((e as Event).target as HTMLElement | null)?.tagName === "SELECT") return;
        // Text a Number field holds unfinished (refused, left as it was) goes first, also where
        // Escape closes nothing; the dialog closes on the next one.
        if ((escape || !disableClose) && numbers.abandon()) return;
        if (disableClose) return;
        onClose();
      }}
      maxWidth={false}
      sx={{ zIndex: zIndex ?? (confirmation ? CONFIRM_Z : MODAL_Z) }}
      slotProps={{
        backdrop: { sx: { backgroundColor: "rgba(80, 80, 80, 0.5)" } },
        paper: {
          sx: { width: WIDTHS[size], maxWidth: "calc(100vw - 40px)", m: 2, borderRadius: 2 },
          ...(testId ? { "data-testid": testId } : {}),
          ...(confirmation ? { "data-confirm-dialog": "" } : {}),
        } as object,
      }}
    >
      {title !== undefined && (
        <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, px: 2.5, pt: 2, pb: 1 }}>
          <BrandMark size={24} />
          <Typography component="h2" sx={{ flex: 1, fontWeight: 700, fontSize: 18 }}>
            {title}
          </Typography>
          <IconButton aria-label="Close" size="small" onClick={onClose}>
            <CloseIcon fontSize="small" />
          </IconButton>
        </Box>
      )}
      <Box sx={{ px: 2.5, py: 1.5, overflowY: "auto", maxHeight: "calc(100vh - 50px)" }}>
        <NumberScope scope={numbers}>{children}</NumberScope>
      </Box>
      {!hideFooter && (
        <Box
          sx={{
            display: "flex",
            flexDirection: "row-reverse",
            gap: 1,
            px: 2.5,
            py: 1.5,
            borderTop: `1px solid ${colors.ombrelGray[200]}`,
          }}
        >
          {action && (
            <Button
              variant={action.color === "danger" ? "danger" : "primary"}
              onClick={action.onClick}
              disabled={action.disabled}
              tooltip={action.tooltip}
            >
              {action.text}
            </Button>
          )}
          {secondaryAction && (
            <Button
              variant="secondary"
              onClick={secondaryAction.onClick}
              disabled={secondaryAction.disabled}
              tooltip={secondaryAction.tooltip}
            >
              {secondaryAction.text}
            </Button>
          )}
          <Button variant="plain" onClick={onClose} tooltip={closeTooltip}>
            {closeText}
          </Button>
        </Box>
      )}
    </Dialog>
  );
}
