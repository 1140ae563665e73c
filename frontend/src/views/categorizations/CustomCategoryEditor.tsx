import { useEffect, useState } from "react";
import { Box, Tooltip, Typography } from "@mui/material";
import { GetCriteriaWhereClause } from "../../bridge/app";
import { Button } from "../../shared/components/Button";
import { toast } from "../../shared/toast";
import { deepEqual, errorText } from "../../format/format";
import type { CustomCategory } from "../../domain/categories";
import { firstIsOr, hasTargets, makeCriterion, withFirstAnd, type Criterion } from "../../domain/criteria";
import { NumberScope, useNumberScope } from "../../shared/components/numberScope";
import { CriterionRows } from "./CriterionRow";

/**
 * A clause as the backend folds it, "((1=1 AND t.`A` ...) OR t.`B` ...)", shown without the
 * "1=1 AND " it starts from and without the alias before the column names.
 */
function conditionText(clause: string): string {
  return clause.replace(/^(\(*)1=1 AND /, "$1").replace(/(?<!\w)t\.`/g, "`");
}

/**
 * The condition text of criteria, as `conditionText` shows it, or why it cannot be built.
 * Criteria still without values (marked in their rows) show neither.
 */
export function useWhereClause(criteria: Criterion[]): { clause: string; error: string } {
  const [where, setWhere] = useState({ clause: "", error: "" });
  useEffect(() => {
    let live = true;
    const complete = criteria.every(hasTargets);
    GetCriteriaWhereClause(criteria, "t")
      .then((w) => live && setWhere({ clause: conditionText(w ?? ""), error: "" }))
      .catch((err: unknown) => live && setWhere({ clause: "", error: complete ? errorText(err, "") : "" }));
    return () => {
      live = false;
    };
  }, [criteria]);
  return where;
}

export interface CustomCategoryEditorProps {
  category: CustomCategory;
  saved: CustomCategory | undefined;
  columns: readonly { name: string; type: string }[];
  onChange: (c: CustomCategory) => void;
  onDelete: () => void;
  onClose: () => void;
}

/** The criteria of one custom category, with undo, the SQL preview and delete. */
export function CustomCategoryEditor({
  category,
  saved,
  columns,
  onChange,
  onDelete,
  onClose,
}: CustomCategoryEditorProps) {
  const criteria = category.Criteria ?? [];
  const { clause: where, error: whereError } = useWhereClause(criteria);
  // The editor holds a list stored with OR first as AND first; undo goes back to that.
  const restorable =
    saved && firstIsOr(saved.Criteria) ? { ...saved, Criteria: withFirstAnd(saved.Criteria ?? []) } : saved;
  const setCriteria = (list: Criterion[]) => onChange({ ...category, Criteria: withFirstAnd(list) });
  const first = columns[0];
  // Escape first gives up a number left refused, then closes
  const entries = useNumberScope();
  return (
    <NumberScope scope={entries}>
      <Box
        data-testid="custom-category-editor"
        sx={{ border: "1px solid #e5e7eb", borderRadius: 1, p: 2, mt: 2, display: "flex", gap: 2 }}
        onKeyDown={(e) => e.key === "Escape" && !entries.abandon() && onClose()}
      >
        <Box sx={{ flex: 1 }}>
          {criteria.length === 0 && (
            <Typography sx={{ fontSize: 13, color: "text.secondary" }}>
              No criteria defined for this category.
            </Typography>
          )}
          <CriterionRows criteria={criteria} columns={columns} onChange={setCriteria} />
        </Box>
        <Box sx={{ display: "flex", flexDirection: "column", gap: 1, width: 150 }}>
          <Tooltip title="Undo unsaved changes to this category">
            <span>
              <Button
                variant="plain"
                disabled={!restorable || deepEqual(restorable, category)}
                onClick={() => restorable && onChange(structuredClone(restorable))}
              >
                Undo
              </Button>
            </span>
          </Tooltip>
          <Tooltip
            title={
              whereError ? (
                <Box data-testid="where-error">{`The SQL WHERE clause cannot be built: ${whereError}`}</Box>
              ) : (
                <Box>
                  <div>Generated SQL WHERE clause for this category:</div>
                  <code>{where}</code>
                  <div>Click to copy to clipboard</div>
                </Box>
              )
            }
          >
            <span>
              <Button
                variant="plain"
                disabled={whereError !== ""}
                onClick={() =>
                  void navigator.clipboard?.writeText(where).then(() => toast.success("Copied to clipboard"))
                }
              >
                SQL
              </Button>
            </span>
          </Tooltip>
          <Button
            variant="secondary"
            disabled={!first}
            onClick={() => setCriteria([...criteria, makeCriterion(first, "Equal", [], "AND")])}
          >
            Add Criterion
          </Button>
          <Button variant="danger" onClick={onDelete}>
            {" "}
            Delete
          </Button>
          <Button variant="plain" onClick={onClose}>
            Close
          </Button>
        </Box>
      </Box>
    </NumberScope>
  );
}
