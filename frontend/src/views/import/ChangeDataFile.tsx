// The import wizard in change mode: the open project's data is replaced by a new data file, read
// with the project's import options and the current column types.

import { useEffect, useState } from "react";
import { GetImportColumns, GetMissingColumns, GetNodeDependenciesMultiple, SaveUpdatedDataSetup } from "../../bridge/app";
import type { dataimport } from "../../bridge/records";
import { useConfirm } from "../../shared/components/useConfirm";
import { errorText } from "../../shared/format";
import { toast } from "../../shared/toast";
import { useUnsavedChanges } from "../../frame/providers/UnsavedChanges";
import { MissingColumnsView } from "../columns/MissingColumns";
import { ImportWizard, type SaveRequest } from "./ImportWizard";
import type { TypeMap } from "./wizardState";

export interface ChangeDataFileProps {
  path: string;
  time: string;
  initialSettings: dataimport.ImportSettings;
  sheets: string[];
  onClose: () => void;
}

// The wizard does not report a declined confirmation as an error.
const DECLINED = "import cancelled";

export function ChangeDataFile(props: ChangeDataFileProps) {
  const { onClose } = props;
  const { setHasUnsavedChanges } = useUnsavedChanges();
  const [current, setCurrent] = useState<TypeMap | null>(null);
  const confirm = useConfirm({ title: "Missing columns", confirmText: "Save & delete dependencies", declineText: "Cancel" });

  useEffect(() => {
    GetImportColumns()
      .then((columns) => setCurrent((columns ?? []).map((c) => [c.name, c.type] as const)))
      .catch((err: unknown) => {
        toast.error(errorText(err, "Failed to read the project's columns"));
        onClose();
      });
  }, [onClose]);

  if (current === null) return null;

  const save = async (r: SaveRequest) => {
    const kept = r.options.import_columns.map((c) => c.Name);
    const missing = (await GetMissingColumns(current.map(([name]) => name), kept)) ?? [];
    if (missing.length > 0) {
      const dependencies = (await GetNodeDependenciesMultiple(missing)) ?? {};
      const ok = await confirm.confirm(
        <>
          Updated data is missing columns used by current setup.
          <br />
          Are you sure you want to proceed?
          <br />
          <i>This will delete the listed dependencies from the setup (marked with red).</i>
          <MissingColumnsView columns={missing} dependencies={dependencies} />
        </>,
      );
      if (!ok) throw new Error(DECLINED);
    }
    await SaveUpdatedDataSetup(r.path, r.options, r.aggregate, r.aggregations, r.useDefaults, true, missing, {});
    setHasUnsavedChanges(true);
    toast.success("Data updated successfully");
  };

  return (
    <>
      <ImportWizard
        path={props.path}
        time={props.time}
        mode="change"
        initialSettings={props.initialSettings}
        initialTypes={current}
        sheets={props.sheets}
        onClose={onClose}
        onSave={save}
      />
      {confirm.dialog}
    </>
  );
}
