// The column lists of the export dialog.

export interface NamedColumn {
  name: string;
  type: string;
}

/** The shown columns, then the highlighted column when it is not listed yet. */
export function initialIncluded(shown: readonly NamedColumn[], highlighted: NamedColumn | null): NamedColumn[] {
  const out = [...shown];
  if (highlighted && !out.some((c) => c.name === highlighted.name)) out.push(highlighted);
  return out;
}

/** All columns not included, in the order of all columns. */
export function excluded(all: readonly NamedColumn[], included: readonly NamedColumn[]): NamedColumn[] {
  const names = new Set(included.map((c) => c.name));
  return all.filter((c) => !names.has(c.name));
}

export function matching(list: readonly NamedColumn[], search: string): NamedColumn[] {
  const s = search.toLowerCase();
  return list.filter((c) => c.name.toLowerCase().includes(s));
}
