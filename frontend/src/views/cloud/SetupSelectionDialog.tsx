// "Import E2E data from Skylo": the choice among the setups the connected bucket is part of.

import { useEffect, useState } from "react";
import { Box, Typography } from "@mui/material";
import { StartLumexImport } from "../../bridge/app";
import type { app } from "../../bridge/records";
import { Modal } from "../../shared/components/Modal";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { toast } from "../../shared/toast";

export interface SetupSelectionDialogProps {
  open: boolean;
  onClose: () => void;
  setups: app.LumexSetupInfo[];
}

export function SetupSelectionDialog({ open, onClose, setups }: SetupSelectionDialogProps) {
  const [selected, setSelected] = useState<string | null>(null);

  useEffect(() => {
    if (open) setSelected(setups[0]?.id ?? null);
  }, [open, setups]);

  const start = async () => {
    const setup = setups.find((s) => s.id === selected);
    if (!setup) return;
    onClose();
    try {
      await StartLumexImport(setup);
    } catch {
      toast.error("Failed to import E2E data");
    }
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Import E2E data from Skylo"
      testId="setup-choice-dialog"
      closeText="Cancel"
      action={{ text: "Import", onClick: () => void start(), disabled: selected === null }}
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
        <Typography sx={{ fontSize: 14 }}>
          The connected datasource is part of multiple E2E setups. Select which one to import:
        </Typography>
        <SearchSelect<string>
          options={setups.map((s) => ({ label: s.name, value: s.id }))}
          value={selected}
          onChange={setSelected}
          clearable={false}
          width="100%"
          testId="setup-choice-select"
        />
      </Box>
    </Modal>
  );
}
