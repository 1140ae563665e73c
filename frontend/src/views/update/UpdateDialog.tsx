// The update dialog: what the running version is, what is on offer, and the
// download, verification and restart of an update.

import { useEffect } from "react";
import { Box, LinearProgress, Typography } from "@mui/material";
import { Modal, type ModalAction } from "../../shared/components/Modal";
import { sizeText } from "../../format/format";
import { updatePercent, useVersion, type UpdateCheck, type UpdateStatus } from "../../state/Version";

export interface UpdateDialogProps {
  open: boolean;
  onClose: () => void;
}

/** The text of the action button for a status. */
export function updateActionText(status: UpdateStatus): string {
  switch (status) {
    case "downloading":
      return "Downloading…";
    case "verifying":
      return "Verifying…";
    case "ready":
      return "Restart now";
    case "failed":
      return "Try again";
    default:
      return "Update now";
  }
}

/** Title and text of the dialog when no update is on offer: what the last check found. */
export function noUpdateTexts(check: UpdateCheck, version: string): { title: string; text: string } {
  switch (check.state) {
    case "checking":
      return { title: "Checking for updates", text: `Looking for a newer version than ${version}…` };
    case "failed":
      return {
        title: "Could not check for updates",
        text: `The check for updates could not be made (${check.reason}). You are running version ${version}.`,
      };
    default:
      return { title: "Ombrel Vexlor is up to date", text: `You already have the latest version: ${version}` };
  }
}

export function UpdateDialog({ open, onClose }: UpdateDialogProps) {
  const {
    availableUpdate,
    currentVersion,
    status,
    progress,
    errorMessage,
    check,
    checkForUpdate,
    installUpdate,
    restartToApply,
  } = useVersion();
  const busy = status === "downloading" || status === "verifying";
  const percent = updatePercent(progress.written, progress.total);
  const none = noUpdateTexts(check, currentVersion);

  // Each opening shows the outcome of a fresh check, unless an update is under way.
  const underWay = busy || status === "ready";
  useEffect(() => {
    if (open && !underWay) void checkForUpdate();
    // only an opening starts a check
  }, [open]);

  const action: ModalAction | undefined =
    availableUpdate && !busy
      ? {
          text: updateActionText(status),
          onClick: () => void (status === "ready" ? restartToApply() : installUpdate()),
        }
      : undefined;

  return (
    <Modal
      open={open}
      onClose={onClose}
      testId="update-dialog"
      title={availableUpdate ? "Update Ombrel Vexlor" : none.title}
      action={action}
      closeText={status === "ready" ? "Later" : "Cancel"}
    >
      {!availableUpdate ? (
        <Typography
          sx={{ fontSize: 14 }}
          data-testid="update-check"
          role={check.state === "failed" ? "alert" : undefined}
        >
          {none.text}
        </Typography>
      ) : (
        <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5, fontSize: 14 }}>
          <Typography sx={{ fontSize: 14 }} data-testid="update-versions">
            Version {currentVersion} can be updated to <b>{availableUpdate.version}</b>
            {availableUpdate.size > 0 && <> ({sizeText(availableUpdate.size)})</>}
          </Typography>
          {availableUpdate.notes && (
            <Box
              data-testid="update-notes"
              sx={{
                whiteSpace: "pre-wrap",
                maxHeight: 200,
                overflowY: "auto",
                border: "1px solid #e5e7eb",
                borderRadius: 1,
                p: 1,
                fontSize: 13,
              }}
            >
              {availableUpdate.notes}
            </Box>
          )}
          {status === "downloading" && (
            <Box>
              <LinearProgress variant="determinate" value={percent} aria-label="Download progress" />
              <Typography sx={{ fontSize: 13, mt: 0.5 }}>Downloading… {percent}%</Typography>
            </Box>
          )}
          {status === "verifying" && <Typography sx={{ fontSize: 13 }}>Verifying download…</Typography>}
          {status === "ready" && (
            <Typography sx={{ fontSize: 13 }}>The update is installed. Restart Vexlor to start using it.</Typography>
          )}
          {status === "failed" && errorMessage && (
            <Typography sx={{ fontSize: 13, color: "#dc2626" }} role="alert">
              {errorMessage}
            </Typography>
          )}
        </Box>
      )}
    </Modal>
  );
}
