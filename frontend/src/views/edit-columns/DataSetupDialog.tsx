// "Edit Columns" of the open project: the column setup of the edit-columns page in a dialog.
// Saving re-imports the project's own rows, so no data file is read, whatever its kind.

import { useState } from "react";
import { Modal } from "../../shared/components/Modal";
import { useConfirm } from "../../shared/components/useConfirm";
import { useConfiguratorMode } from "../../state/ConfiguratorMode";
import { useSettings } from "../../state/Settings";
import { useRevertRefused } from "../columns/useRevert";
import { DataSetupBody } from "./DataSetupBody";
import { useDataSetup } from "./useDataSetup";

export interface DataSetupDialogProps {
  onClose: () => void;
}

export function DataSetupDialog({ onClose }: DataSetupDialogProps) {
  const { settings } = useSettings();
  // The setup is read once: a settings reload while editing must not drop the edits.
  const [opened] = useState(settings);
  const configurator = useConfiguratorMode();
  const revert = useRevertRefused();
  const setup = useDataSetup(opened, onClose, false);
  const leave = useConfirm({ title: "Unsaved changes", confirmText: "Exit without saving", declineText: "Cancel" });
  const changed = setup.columnsChanged || setup.formatChanged;

  const close = async () => {
    if (changed && !(await leave.confirm("Are you sure you want to leave without saving?"))) return;
    if (setup.refused) await revert();
    onClose();
  };

  const disabled = !setup.loaded || setup.saving || setup.blocked || !changed || setup.retryOpen;
  return (
    <>
      <Modal
        open
        onClose={() => void close()}
        title="Edit Columns"
        size="screen"
        action={{ text: "Save", onClick: () => void setup.confirmAndSave(), disabled }}
        closeText="Cancel"
        testId="data-setup-dialog"
        disableClose={setup.retryOpen || leave.isOpen}
      >
        <DataSetupBody setup={setup} showFormat={configurator} testId="data-setup" />
      </Modal>
      {leave.dialog}
    </>
  );
}
