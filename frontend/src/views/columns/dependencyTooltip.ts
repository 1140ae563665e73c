// The warning on a column whose type change will delete what depends on it.

import type { app } from "../../bridge/records";

export interface ColumnUse {
  formulaColumns: boolean;
  categorizations: boolean;
}

/** What of the model uses a column, from its dependants. */
export function columnUseOf(d: app.ColumnDependencies | undefined): ColumnUse {
  return {
    formulaColumns: (d?.calculated_columns ?? []).length > 0 || (d?.matrix_formulas ?? []).length > 0,
    categorizations: Object.keys(d?.custom_categories ?? {}).length > 0,
  };
}

export const isUsed = (u: ColumnUse) => u.formulaColumns || u.categorizations;

export function dependencyTooltip(name: string, loadedType: string, use: ColumnUse): string {
  const kinds = [use.formulaColumns && "Formula columns", use.categorizations && "Categorizations"]
    .filter(Boolean)
    .join(" and ");
  const some = use.formulaColumns === use.categorizations ? "Some " : "One or more ";
  return (
    `${some}${kinds} require ${name} to be type:${loadedType}. \n` +
    `Changing this type will result in the deletion of dependant ${kinds} on save.`
  );
}
