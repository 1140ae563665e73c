// The dialogs of other screens that the dialog host opens. Each screen's own
// dialog replaces its placeholder here when it is built.

import type { ReactNode } from "react";
import { Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import type { dataimport } from "../../bridge/records";
import { ChangeDataFile } from "../../views/import/ChangeDataFile";
import { ImportWizard } from "../../views/import/ImportWizard";

export interface SlotProps {
  open: boolean;
  onClose: () => void;
}

function Placeholder({ open, onClose, title, testId }: SlotProps & { title: string; testId: string }): ReactNode {
  return (
    <Modal open={open} onClose={onClose} title={title} closeText="Close" testId={testId}>
      <Typography sx={{ fontSize: 14 }}>This part of Ombrel Vexlor is not available yet.</Typography>
    </Modal>
  );
}

export type ImportKind = "new" | "change" | "edit";

export interface ImportDialogProps extends SlotProps {
  path: string;
  time: string;
  kind: ImportKind;
  initialSettings: dataimport.ImportSettings;
  sheets: string[];
}

export function ImportDialog(props: ImportDialogProps) {
  if (props.kind === "new" && props.open) {
    return (
      <ImportWizard
        path={props.path}
        time={props.time}
        mode="new"
        initialSettings={props.initialSettings}
        sheets={props.sheets}
        onClose={props.onClose}
      />
    );
  }
  if (props.kind === "change" && props.open) {
    return (
      <ChangeDataFile
        path={props.path}
        time={props.time}
        initialSettings={props.initialSettings}
        sheets={props.sheets}
        onClose={props.onClose}
      />
    );
  }
  return <Placeholder {...props} title={props.kind === "edit" ? "Edit columns" : "Import"} testId="import-dialog" />;
}

export { ExportDialog } from "../../views/export/ExportDialog";

export { AdvancedFilterDialog } from "../../views/filter/AdvancedFilterDialog";

export { ConnectDialog as ConnectBucketDialog } from "../../views/cloud/ConnectDialog";

export { OpenFromCloudDialog } from "../../views/cloud/OpenFromCloudDialog";

export { FormulaTemplatesDialog } from "../../views/formulas/templates/FormulaTemplatesDialog";

export { FormulaColumnsDialog } from "../../views/formulas/FormulaColumnsDialog";

export { SetupSelectionDialog as LumexSetupChoiceDialog } from "../../views/cloud/SetupSelectionDialog";
