import { useCallback, useRef, useState, type ReactNode } from "react";
import { useLatest } from "../hooks";
import { Typography } from "@mui/material";
import { Modal } from "./Modal";

export interface ConfirmOptions {
  title?: string;
  confirmText?: string;
  declineText?: string;
  /** Runs the action, then resolves false. */
  secondaryAction?: { text: string; onClick: () => void };
}

export interface ConfirmApi {
  confirm(message: ReactNode): Promise<boolean>;
  isOpen: boolean;
  /** The dialog element; render it once. */
  dialog: ReactNode;
}

/**
 * confirm(message) opens the confirmation and resolves true on the confirm
 * button, false on the decline button, the close icon, Escape or a click outside.
 */
export function useConfirm(options: ConfirmOptions = {}): ConfirmApi {
  const [message, setMessage] = useState<ReactNode>(null);
  const [isOpen, setOpen] = useState(false);
  const resolver = useRef<((v: boolean) => void) | null>(null);
  const optionsRef = useLatest(options);

  const finish = useCallback((value: boolean) => {
    const r = resolver.current;
    resolver.current = null;
    setOpen(false);
    r?.(value);
  }, []);

  const confirm = useCallback((msg: ReactNode) => {
    resolver.current?.(false);
    setMessage(msg);
    setOpen(true);
    return new Promise<boolean>((resolve) => {
      resolver.current = resolve;
    });
  }, []);

  const { title = "Confirm", confirmText = "Confirm", declineText = "Decline", secondaryAction } = options;
  const dialog = (
    <Modal
      open={isOpen}
      onClose={() => finish(false)}
      title={title}
      confirmation
      testId="confirm-dialog"
      closeText={declineText}
      action={{ text: confirmText, onClick: () => finish(true), color: "danger" }}
      secondaryAction={
        secondaryAction
          ? {
              text: secondaryAction.text,
              onClick: () => {
                optionsRef.current.secondaryAction?.onClick();
                finish(false);
              },
            }
          : undefined
      }
    >
      <Typography component="div" sx={{ fontSize: 14 }}>
        {message}
      </Typography>
    </Modal>
  );
  return { confirm, isOpen, dialog };
}
