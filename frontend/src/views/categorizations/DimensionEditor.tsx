import { Box, MenuItem, Select, Typography } from "@mui/material";
import { NumberScope, useNumberScope } from "../../shared/components/numberScope";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { NumberField } from "../../shared/components/NumberField";
import type { Categorization, Dimension } from "../../domain/categories";
import { schemeNames } from "../../domain/categories";
import {
  cutoffChoices,
  percentagesInvalid,
  setCutoffs,
  switchLimitType,
  updateDimension,
} from "../../domain/categorizationEdit";

export interface DimensionEditorProps {
  cat: Categorization;
  numberColumns: string[];
  /** Cut-off values per dimension, from the backend. */
  cutoffs: number[][];
  onChange: (c: Categorization) => void;
  onClose: () => void;
}

const SCHEMES: [string, string][] = [
  ["_ABC", "ABC"],
  ["_XYZ", "XYZ"],
  ["_123", "123"],
];

/** Column, limits, value type, naming scheme and number of cut-offs of each ABC dimension. */
export function DimensionEditor({ cat, numberColumns, cutoffs, onChange, onClose }: DimensionEditorProps) {
  const dims = cat.Dimensions ?? [];
  const set = (i: number, d: Dimension) => onChange(updateDimension(cat, i, d));
  // Escape first gives up a limit left refused, then closes
  const entries = useNumberScope();
  return (
    <NumberScope scope={entries}>
      <Box
        data-testid="dimension-editor"
        sx={{ border: "1px solid #e5e7eb", borderRadius: 1, p: 2, mt: 2 }}
        onKeyDown={(e) => e.key === "Escape" && !entries.abandon() && onClose()}
      >
        {dims.map((d, i) => {
          const names = schemeNames(d.NamingSchemeVariant, (d.Limits ?? []).length);
          return (
            <Box key={i} sx={{ display: "flex", gap: 3, flexWrap: "wrap", mb: 2, alignItems: "flex-start" }}>
              <Box>
                <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Column</Typography>
                <SearchSelect<string>
                  options={numberColumns.map((n) => ({ label: n, value: n }))}
                  value={d.Column?.Name || null}
                  clearable={false}
                  width={220}
                  testId={`dimension-column-${i}`}
                  onChange={(v) => v && set(i, { ...d, Column: { Name: v, ColumnType: "Number" } })}
                />
              </Box>
              <Limits
                dimension={d}
                names={names}
                cutoffs={cutoffs[i]}
                index={i}
                onLimits={(limits) => set(i, { ...d, Limits: limits })}
              />
              <Box>
                <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Value type</Typography>
                <Select
                  size="small"
                  value={d.LimitType}
                  onChange={(e) => set(i, switchLimitType(d, String(e.target.value), cutoffs[i]))}
                >
                  <MenuItem value="Percentage">Percentage</MenuItem>
                  <MenuItem value="ActualValues">Actual Values</MenuItem>
                </Select>
              </Box>
              <Box>
                <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Naming scheme</Typography>
                <Select
                  size="small"
                  value={d.NamingSchemeVariant}
                  onChange={(e) => set(i, { ...d, NamingSchemeVariant: String(e.target.value) })}
                >
                  {SCHEMES.map(([v, l]) => (
                    <MenuItem key={v} value={v}>
                      {l}
                    </MenuItem>
                  ))}
                </Select>
              </Box>
              {i === 0 && dims.length === 2 && (
                <Box>
                  <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Number of cutoffs</Typography>
                  <Select
                    size="small"
                    value={(d.Limits ?? []).length}
                    onChange={(e) => onChange(setCutoffs(cat, Number(e.target.value)))}
                  >
                    {cutoffChoices(d).map((c) => (
                      <MenuItem key={c.n} value={c.n}>
                        {c.label}
                      </MenuItem>
                    ))}
                  </Select>
                </Box>
              )}
            </Box>
          );
        })}
        {percentagesInvalid(dims) && (
          <Typography data-testid="percentage-error" sx={{ color: "error.main", fontSize: 13, mb: 1 }}>
            Percentage values must add up to 100
          </Typography>
        )}
        <Button variant="plain" onClick={onClose}>
          Close
        </Button>
      </Box>
    </NumberScope>
  );
}

/**
 * The limits of one dimension, typed in the project's number format: only a finished
 * number reaches the dimension, and the words refusing a text stand under the row.
 */
function Limits(props: {
  dimension: Dimension;
  names: string[];
  cutoffs: number[] | undefined;
  index: number;
  onLimits: (limits: number[]) => void;
}) {
  const { dimension: d, names, cutoffs, index: i } = props;
  const entries = useNumberScope();
  const percent = d.LimitType === "Percentage";
  return (
    <NumberScope scope={entries}>
      <Box>
        <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Limits</Typography>
        <Box sx={{ display: "flex", gap: 1 }}>
          {(d.Limits ?? []).map((l, k) => (
            <Box key={k} sx={{ width: 84 }}>
              <NumberField
                label={names[k] ?? ""}
                value={l}
                onValue={(plain) => props.onLimits(d.Limits.map((x, j) => (j === k ? Number(plain) : x)))}
                testId={`limit-${i}-${k}`}
                endAdornment={percent ? <span>%</span> : undefined}
                refusalInScope
              />
              {percent && cutoffs?.[k] !== undefined && (
                <Typography
                  sx={{ fontSize: 11, color: "text.secondary" }}
                >{`>= ~${Math.round(cutoffs[k])}`}</Typography>
              )}
            </Box>
          ))}
        </Box>
        {entries.refusals.map((words) => (
          <Typography key={words} role="alert" sx={{ fontSize: 12, color: "error.main", mt: 0.5 }}>
            {words}
          </Typography>
        ))}
      </Box>
    </NumberScope>
  );
}
