import { useEffect, useState } from "react";
import { GetCalculatedColumns, GetMatrixFormulas } from "../../bridge/app";
import { useColumns } from "../../state/Columns";

export interface ModelColumns {
  /** Calculated column name → its default formula. */
  formulas: Map<string, string>;
  matrixFormulas: string[];
}

/** The model's calculated columns and matrix formulas, read again when the columns change. */
export function useModelColumns(): ModelColumns {
  const { columns } = useColumns();
  const [value, setValue] = useState<ModelColumns>({ formulas: new Map(), matrixFormulas: [] });
  useEffect(() => {
    let live = true;
    Promise.all([GetCalculatedColumns(), GetMatrixFormulas()]).then(
      ([calc, matrix]) =>
        live &&
        setValue({
          formulas: new Map(
            (calc ?? []).filter((c) => c?.Name).map((c) => [c.Name, c.DefaultFormula?.FormulaString ?? ""]),
          ),
          matrixFormulas: (matrix ?? []).map((m) => m?.Name ?? "").filter((n) => n !== ""),
        }),
      (err: unknown) => console.error("error loading the model's columns", err),
    );
    return () => {
      live = false;
    };
  }, [columns]);
  return value;
}
