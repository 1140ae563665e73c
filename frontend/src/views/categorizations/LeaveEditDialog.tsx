import { useCallback, useRef, useState } from "react";
import { Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";

export type LeaveAnswer = "save" | "discard" | "stay";

/** The "Unsaved changes" question asked before edit mode is left: save, discard or stay. */
export function useLeaveQuestion(saveDisabled: boolean) {
  const [open, setOpen] = useState(false);
  const resolver = useRef<((a: LeaveAnswer) => void) | null>(null);

  const finish = useCallback((answer: LeaveAnswer) => {
    const r = resolver.current;
    resolver.current = null;
    setOpen(false);
    r?.(answer);
  }, []);

  const ask = useCallback(() => {
    resolver.current?.("stay");
    setOpen(true);
    return new Promise<LeaveAnswer>((resolve) => {
      resolver.current = resolve;
    });
  }, []);

  const dialog = (
    <Modal
      open={open}
      onClose={() => finish("stay")}
      title="Unsaved changes"
      confirmation
      testId="leave-edit-dialog"
      closeText="Cancel"
      action={{ text: "Save & Exit", onClick: () => finish("save"), disabled: saveDisabled }}
      secondaryAction={{ text: "Exit without saving", onClick: () => finish("discard") }}
    >
      <Typography sx={{ fontSize: 14 }}>
        You have unsaved changes. Are you sure you want to leave edit mode without saving?
      </Typography>
    </Modal>
  );
  return { ask, dialog };
}
