// GetCriteriaWhereClause as the backend answers it for Equal and NotEqual on text columns:
// "1=1" folded with the criteria, one pair of parentheses per run of one logic operator, the
// column qualified by the alias, e.g.
// ((1=1 AND t.`Region` LIKE 'North' AND t.`Group` LIKE 'A') OR t.`Region` LIKE 'South').

import type { Criterion } from "../domain/criteria";

function condition(c: Criterion, alias: string): string {
  const column = `${alias}.\`${c.Column?.Name ?? ""}\``;
  const targets = (c.Target ?? []).map((t) => `'${t.replaceAll("'", "''")}'`);
  const not = c.CompareType === "NotEqual" ? "NOT " : "";
  if (c.CompareType !== "Equal" && c.CompareType !== "NotEqual") throw new Error(`no fake clause for ${c.CompareType}`);
  const test = targets.length === 1 ? `${not}LIKE ${targets[0]}` : `${not}IN (${targets.join(", ")})`;
  return `${c.LogicOperator.toUpperCase()} ${column} ${test}`;
}

export function backendWhereClause(criteria: Criterion[], alias: string): string {
  let clause = "1=1";
  criteria.forEach((c, i) => {
    const sameRun = i > 0 && c.LogicOperator.toUpperCase() === criteria[i - 1].LogicOperator.toUpperCase();
    clause = sameRun ? `${clause.slice(0, -1)} ${condition(c, alias)})` : `(${clause} ${condition(c, alias)})`;
  });
  return clause;
}
