// The dialogs of other screens that the dialog host opens.

import type { dataimport } from "../../bridge/records";
import type { ImportKind } from "../../domain/importOptions";
import { ChangeDataFile } from "../../views/import/ChangeDataFile";
import { ImportWizard } from "../../views/import/ImportWizard";
import { DataSetupDialog } from "../../views/edit-columns/DataSetupDialog";

export interface SlotProps {
  open: boolean;
  onClose: () => void;
}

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
  if (props.kind === "edit" && props.open) return <DataSetupDialog onClose={props.onClose} />;
  return null;
}

export { ExportDialog } from "../../views/export/ExportDialog";

export { AdvancedFilterDialog } from "../../views/filter/AdvancedFilterDialog";

export { ConnectDialog as ConnectBucketDialog } from "../../views/cloud/ConnectDialog";

export { OpenFromCloudDialog } from "../../views/cloud/OpenFromCloudDialog";

export { FormulaTemplatesDialog } from "../../views/formulas/templates/FormulaTemplatesDialog";

export { FormulaColumnsDialog } from "../../views/formulas/FormulaColumnsDialog";

export { SetupSelectionDialog as LumexSetupChoiceDialog } from "../../views/cloud/SetupSelectionDialog";
