import { useEffect, useMemo, useState } from "react";
import { Box, IconButton, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import CheckIcon from "@mui/icons-material/Check";
import { GetTransactionWhatIfAdjustmentColumns } from "../../bridge/app";
import { useColumns } from "../../state/Columns";
import { Button } from "../../shared/components/Button";
import { colors } from "../../shared/palette";
import { alternativeLabels, valueText } from "../../domain/transactionWhatIf";
import { ColumnPicker } from "./ColumnPicker";
import { SERIES_TINT } from "./graphColors";
import { useTransactionData } from "../../state/TransactionData";
import { useItemValue } from "./useActiveCategory";
import { useModelColumns } from "./useModelColumns";

function Tile({
  label,
  value,
  column,
  selected,
  series,
  onClick,
  testId,
  children,
}: {
  label?: string;
  value: string;
  column: string;
  selected: boolean;
  series: "actual" | "optimal";
  onClick(): void;
  testId: string;
  children?: React.ReactNode;
}) {
  const [hover, setHover] = useState(false);
  const { color, tint } = SERIES_TINT[series];
  return (
    <Box
      data-testid={testId}
      aria-pressed={selected}
      role="button"
      tabIndex={0}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      sx={{
        cursor: "pointer",
        borderRadius: 2,
        border: `1px solid ${selected ? color : colors.ombrelGray[200]}`,
        px: 1.5,
        py: 1,
        color: selected ? color : "inherit",
        background: selected ? `rgba(${tint}, ${hover ? 0.2 : 0.15})` : "#fff",
      }}
    >
      {label && <Typography sx={{ fontSize: 11, fontWeight: 700, textTransform: "uppercase" }}>{label}</Typography>}
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
        <Typography sx={{ fontSize: 20, fontWeight: 700 }}>{value}</Typography>
        {selected && series === "optimal" && <CheckIcon sx={{ fontSize: 16 }} />}
      </Box>
      <Typography noWrap sx={{ fontSize: 12 }}>
        {column}
      </Typography>
      {children}
    </Box>
  );
}

function AlternativeTile({
  column,
  label,
  selected,
  editMode,
  candidates,
  onSelect,
  onReplace,
  onRemove,
}: {
  column: string;
  label?: string;
  selected: boolean;
  editMode: boolean;
  candidates: { name: string; type: string }[];
  onSelect(value: number): void;
  onReplace(name: string): void;
  onRemove(): void;
}) {
  const { referenceVal } = useTransactionData();
  const raw = useItemValue(column, referenceVal);
  const value = typeof raw === "number" ? raw : Number(raw ?? 0) || 0;
  const [editing, setEditing] = useState(false);
  const [chosen, setChosen] = useState(column);
  useEffect(() => setChosen(column), [column]);
  if (editMode && editing)
    return (
      <Box
        sx={{
          display: "flex",
          flexDirection: "column",
          gap: 1,
          p: 1,
          border: `1px dashed ${colors.ombrelGray[300]}`,
          borderRadius: 2,
        }}
      >
        <ColumnPicker columns={candidates} value={chosen} width={200} onChange={(n) => setChosen(n ?? "")} />
        <Box sx={{ display: "flex", gap: 0.5 }}>
          <Button variant="plain" onClick={() => setEditing(false)}>
            Cancel
          </Button>
          <Button variant="danger" onClick={() => (onRemove(), setEditing(false))}>
            Remove
          </Button>
          <Button disabled={chosen === column || chosen === ""} onClick={() => (onReplace(chosen), setEditing(false))}>
            Save
          </Button>
        </Box>
      </Box>
    );
  return (
    <Tile
      testId="what-if-alternative"
      label={label}
      value={editMode ? "Click to edit" : valueText(value)}
      column={column}
      selected={!editMode && selected}
      series="optimal"
      onClick={() => (editMode ? setEditing(true) : onSelect(value))}
    />
  );
}

/** Alternative values of one input column that the optimal stock and the forecast can be recomputed with. */
export function WhatIfPanel({ editMode }: { editMode: boolean }) {
  const {
    transactionSettings: s,
    referenceVal,
    setCustomColumnValues,
    updateTransactionSettings,
  } = useTransactionData();
  const { getColumnType } = useColumns();
  const { formulas, matrixFormulas } = useModelColumns();
  const [adjustable, setAdjustable] = useState<string[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const simulationColumn = s?.simulation_column ?? "";
  const options = s?.simulation_value_options ?? [];
  const actualRaw = useItemValue(simulationColumn || null, referenceVal);

  useEffect(() => {
    if (!s) return;
    let live = true;
    GetTransactionWhatIfAdjustmentColumns().then(
      (names) => live && setAdjustable(names ?? []),
      (err: unknown) => console.error("error loading what-if adjustment columns: ", err),
    );
    return () => {
      live = false;
    };
  }, [s]);
  useEffect(() => {
    if (!editMode) setAdding(null);
  }, [editMode]);
  useEffect(() => setSelected(null), [referenceVal]);

  const simulationCandidates = useMemo(
    () => adjustable.filter((n) => getColumnType(n) === "Number").map((name) => ({ name, type: "Number" })),
    [adjustable, getColumnType],
  );
  const alternativeCandidates = useMemo(
    () =>
      [...new Set([...formulas.keys(), ...matrixFormulas])]
        .filter((n) => n !== simulationColumn)
        .map((name) => ({ name, type: getColumnType(name) })),
    [formulas, matrixFormulas, simulationColumn, getColumnType],
  );
  if (!s) return null;
  if (!editMode && (simulationColumn === "" || options.length === 0)) return null;

  const writeOptions = (next: string[]) => void updateTransactionSettings({ simulation_value_options: next });
  const toActual = () => {
    setSelected(null);
    setCustomColumnValues({});
  };
  const labels = alternativeLabels(options.length);
  const actualKnown = actualRaw !== null && actualRaw !== undefined && actualRaw !== "";
  const showActual = actualKnown && ((options.length > 0 && !editMode) || (editMode && simulationColumn !== ""));

  return (
    <Box data-testid="what-if-panel" sx={{ display: "flex", flexDirection: "column", gap: 1, width: 220 }}>
      {editMode && (
        <ColumnPicker
          columns={simulationCandidates}
          value={simulationColumn}
          clearable
          width={220}
          testId="what-if-column"
          onChange={(name) => {
            void updateTransactionSettings({ simulation_column: name ?? "" });
            toActual();
          }}
        />
      )}
      {showActual && (
        <>
          <Tile
            testId="what-if-actual"
            label="Actual"
            value={valueText(Number(actualRaw) || 0)}
            column={simulationColumn}
            selected={selected === null}
            series="actual"
            onClick={toActual}
          />
          <Box sx={{ borderTop: `1px solid ${colors.ombrelGray[300]}` }} />
        </>
      )}
      {options.map((column, i) => (
        <AlternativeTile
          key={`${i}:${column}`}
          column={column}
          label={labels[i]}
          selected={selected === i}
          editMode={editMode}
          candidates={alternativeCandidates}
          onSelect={(value) => {
            if (selected === i) toActual();
            else {
              setSelected(i);
              setCustomColumnValues({ [simulationColumn]: value });
            }
          }}
          onReplace={(name) => writeOptions(options.map((o, j) => (j === i ? name : o)))}
          onRemove={() => {
            writeOptions(options.filter((_, j) => j !== i));
            if (selected === i) toActual();
          }}
        />
      ))}
      {editMode && options.length < 3 && (
        <>
          <IconButton
            aria-label="Add alternative"
            disabled={simulationColumn === ""}
            onClick={() => setAdding("")}
            sx={{ alignSelf: "flex-start" }}
          >
            <AddIcon />
          </IconButton>
          {adding !== null && (
            <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
              <ColumnPicker
                columns={alternativeCandidates}
                value={adding}
                width={220}
                onChange={(n) => setAdding(n ?? "")}
              />
              <Button
                disabled={adding === ""}
                onClick={() => {
                  writeOptions([...options, adding]);
                  setAdding(null);
                }}
              >
                Add
              </Button>
            </Box>
          )}
        </>
      )}
    </Box>
  );
}
