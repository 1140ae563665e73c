// The update dialog. Its download, verification and restart views come with
// the updater; until then it shows the version and whether an update is offered.

import { Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import { useVersion } from "../providers/Version";
import type { SlotProps } from "./slots";

export function UpdateDialog({ open, onClose }: SlotProps) {
  const { availableUpdate, currentVersion } = useVersion();
  return (
    <Modal
      open={open}
      onClose={onClose}
      testId="update-dialog"
      title={availableUpdate ? "Update Ombrel Vexlor" : "Ombrel Vexlor is up to date"}
    >
      {availableUpdate ? (
        <Typography sx={{ fontSize: 14 }}>
          Version {currentVersion} can be updated to <b>{availableUpdate.version}</b>
        </Typography>
      ) : (
        <Typography sx={{ fontSize: 14 }}>You already have the latest version: {currentVersion}</Typography>
      )}
    </Modal>
  );
}
