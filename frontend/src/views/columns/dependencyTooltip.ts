// The warning on a column whose type change will delete what depends on it.

export interface ColumnUse {
  formulaColumns: boolean;
  categorizations: boolean;
}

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
