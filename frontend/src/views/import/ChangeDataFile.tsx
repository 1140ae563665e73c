// The import wizard in change mode: the open project's data is replaced by a new data file, read
// with the project's import options and the current column types.

import { useEffect, useRef, useState } from "react";
import { GetImportColumns, GetNodeDependenciesMultiple, SaveUpdatedDataSetup } from "../../bridge/app";
import type { dataimport } from "../../bridge/records";
import { errorText } from "../../format/format";
import { toast } from "../../shared/toast";
import { useMissingConfirmation } from "../columns/MissingConfirmation";
import type { CurrentSetup } from "./changeMissing";
import { ImportWizard, type SaveRequest } from "./ImportWizard";

export interface ChangeDataFileProps {
  path: string;
  time: string;
  initialSettings: dataimport.ImportSettings;
  sheets: string[];
  onClose: () => void;
}

// The wizard does not report a declined confirmation as an error.
const DECLINED = "import cancelled";

/** The options a change starts from: a workbook is read from its first sheet, whatever the stored one. */
export function changeOptions(
  initial: dataimport.ImportSettings,
  sheets: readonly string[],
): dataimport.ImportSettings {
  return { ...initial, sheet_name: initial.file_type === "CSV" ? "" : (sheets[0] ?? "") };
}

export function ChangeDataFile(props: ChangeDataFileProps) {
  const { onClose } = props;
  const [current, setCurrent] = useState<CurrentSetup | null>(null);
  const [initial] = useState(() => changeOptions(props.initialSettings, props.sheets));
  const confirmation = useMissingConfirmation();
  // The columns the user agreed to lose: the retries of a save (after the aggregation or
  // conversion dialog) do not ask again, unless another column goes missing.
  const agreed = useRef<readonly string[]>([]);

  useEffect(() => {
    GetImportColumns()
      .then(async (list) => {
        const columns = (list ?? []).map((c) => [c.name, c.type] as const);
        const names = columns.map(([name]) => name);
        const uses = names.length > 0 ? ((await GetNodeDependenciesMultiple(names)) ?? {}) : {};
        setCurrent({ columns, uses });
      })
      .catch((err: unknown) => {
        toast.error(errorText(err, "Failed to read the project's columns"));
        onClose();
      });
  }, [onClose]);

  if (current === null) return null;

  const save = async (r: SaveRequest) => {
    if (r.missing.some((m) => !agreed.current.includes(m))) {
      if (!(await confirmation.ask(r.missing, current.uses))) throw new Error(DECLINED);
      agreed.current = r.missing;
    }
    await SaveUpdatedDataSetup(r.path, r.options, r.aggregate, r.aggregations, r.useDefaults, true, r.missing, {});
    toast.success("Data updated successfully");
  };

  return (
    <>
      <ImportWizard
        path={props.path}
        time={props.time}
        mode="change"
        initialSettings={initial}
        current={current}
        sheets={props.sheets}
        onClose={onClose}
        onSave={save}
      />
      {confirmation.dialog}
    </>
  );
}
