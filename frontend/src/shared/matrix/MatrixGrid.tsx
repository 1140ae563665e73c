import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { Box, Tooltip, Typography } from "@mui/material";
import DragIndicatorIcon from "@mui/icons-material/DragIndicator";
import { closestCenter, DndContext, PointerSensor, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { arrayMove, SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import type { legacy } from "../../bridge/records";
import { cellKey, cellValue, fillPairs, setCell, setCells, type BulkKind, type MatrixCell } from "./cells";
import { notANumberText } from "../../format/localNumbers";
import { useNumberFormat } from "../numberFormat";
import { useNumberEntry } from "../components/NumberField";
import { NumberScope, useNumberScope } from "../components/numberScope";

export type { BulkKind } from "./cells";

export interface MatrixGridProps {
  /** The matrix's columns. */
  mains: readonly string[];
  /** The matrix's rows (without the "No Value" row). */
  foreigns: readonly string[];
  cells: readonly MatrixCell[];
  onCellsChange?: (cells: MatrixCell[]) => void;
  /** Adds a fixed last row for the empty foreign category, labelled "No Value". */
  noValueRow?: boolean;
  /** Rows can be dragged; the new order is reported. */
  onRowsReorder?: (rows: string[]) => void;
  headerColor?: (main: string) => legacy.XmlColor | undefined;
  /** Background of a cell by its value (label groups). */
  cellColor?: (value: string) => string | undefined;
  readOnly?: boolean;
  testId?: string;
  /** Columns left out by the slicers: dimmed, and skipped by row and matrix fills. */
  greyed?: (main: string) => boolean;
  /** Shown in a cell instead of its value (an active label group); null leaves the input. */
  cellLabel?: (value: string) => { text: string; background: string; color: string } | null;
}

const NO_VALUE = "No Value";
const CELL_W = 96;
/** The inner frame of the cells a fill would write. */
const FILL_MARK = "inset 0 0 0 2px #f59e0b";

const columnLabel = (main: string) => (main === "" ? NO_VALUE : main);

function rgb(c: legacy.XmlColor): string {
  return `rgb(${c.Red}, ${c.Green}, ${c.Blue})`;
}

function textOn(c: legacy.XmlColor): string {
  return 0.299 * c.Red + 0.587 * c.Green + 0.114 * c.Blue > 186 ? "black" : "white";
}

const headStyle: CSSProperties = {
  padding: "4px 8px",
  fontSize: 12,
  fontWeight: 600,
  border: "1px solid #e0e0e0",
  background: "#f3f4f6",
  cursor: "pointer",
  whiteSpace: "nowrap",
  overflow: "hidden",
  textOverflow: "ellipsis",
  maxWidth: 180,
};

interface RowProps {
  row: string;
  label: string;
  mains: readonly string[];
  cells: readonly MatrixCell[];
  selected: ReadonlySet<string>;
  readOnly: boolean;
  sortable: boolean;
  cellColor?: (value: string) => string | undefined;
  onCellClick: (main: string, foreign: string, toggle: boolean) => void;
  onCellInput: (main: string, foreign: string, value: string) => void;
  onLabelClick: () => void;
  /** Pointer handlers of the label (the fill preview). */
  labelHover?: { onMouseEnter?: () => void; onMouseLeave?: () => void };
  labelTooltip: string;
  /** Cells a fill from the pointed-at header would write. */
  fillTargets?: ReadonlySet<string> | null;
  bulkField?: ReactNode;
  greyed?: (main: string) => boolean;
  cellLabel?: MatrixGridProps["cellLabel"];
  onCellFocus?: (main: string, foreign: string) => void;
  /** A cell's text starts over from its value when this changes (a fill wrote it). */
  resetOf?: (key: string) => string;
}

const REFUSED_MARK = "inset 0 0 0 2px #dc2626";

/** One row of a matrix: its label (a bulk-edit trigger) and one input per column. */
export function MatrixGridRow(props: RowProps) {
  const { row, label, mains, cells, selected, readOnly, sortable, cellColor } = props;
  const s = useSortable({ id: row, disabled: !sortable });
  const style: CSSProperties = { transform: CSS.Transform.toString(s.transform), transition: s.transition };
  return (
    <tr ref={s.setNodeRef} style={style} data-testid={`matrix-row-${label}`}>
      <th style={{ ...headStyle, textAlign: "left" }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
          {sortable && (
            <Box component="span" {...s.attributes} {...s.listeners} sx={{ cursor: "grab", display: "flex" }}>
              <DragIndicatorIcon sx={{ fontSize: 16, color: "#9ca3af" }} />
            </Box>
          )}
          {props.bulkField ?? (
            <Tooltip title={readOnly ? "" : props.labelTooltip}>
              <span onClick={readOnly ? undefined : props.onLabelClick} {...props.labelHover} title={label}>
                {label}
              </span>
            </Tooltip>
          )}
        </Box>
      </th>
      {mains.map((m) => {
        const value = cellValue(cells, m, row);
        const key = cellKey(m, row);
        const isSel = selected.has(key);
        const dim = props.greyed?.(m) ?? false;
        const shownLabel = props.cellLabel?.(value);
        const target = props.fillTargets?.has(key) ?? false;
        if (shownLabel) {
          return (
            <td key={m} style={{ border: "1px solid #e0e0e0", padding: 0, opacity: dim ? 0.4 : 1 }}>
              <div
                data-testid={`cell-${key}`}
                data-fill-target={target ? "true" : undefined}
                style={{
                  boxShadow: target ? FILL_MARK : undefined,
                  width: CELL_W,
                  padding: "6px 8px",
                  fontSize: 12,
                  textAlign: "center",
                  background: shownLabel.background,
                  color: shownLabel.color,
                }}
              >
                {shownLabel.text}
              </div>
            </td>
          );
        }
        return (
          <td key={m} style={{ border: "1px solid #e0e0e0", padding: 0, opacity: dim ? 0.4 : 1 }}>
            <CellInput
              label={`${columnLabel(m)} / ${label}`}
              testId={`cell-${key}`}
              value={value}
              reset={props.resetOf?.(key) ?? ""}
              readOnly={readOnly}
              target={target}
              selected={isSel}
              background={cellColor?.(value) ?? (isSel ? "#e6f6fb" : "white")}
              onFocus={() => props.onCellFocus?.(m, row)}
              onMouseDown={(e) => props.onCellClick(m, row, e.ctrlKey || e.metaKey)}
              onValue={(plain) => props.onCellInput(m, row, plain)}
            />
          </td>
        );
      })}
    </tr>
  );
}

/** One cell's value, typed in the project's number format and stored when the cell is left or Enter pressed. */
function CellInput(props: {
  label: string;
  testId: string;
  value: string;
  reset: string;
  readOnly: boolean;
  target: boolean;
  selected: boolean;
  background: string;
  onFocus: () => void;
  onMouseDown: (e: React.MouseEvent) => void;
  onValue: (plain: string) => void;
}) {
  const entry = useNumberEntry({ value: props.value, emptyValue: "", onValue: props.onValue, reset: props.reset });
  const refused = entry.refusal !== "";
  return (
    <input
      aria-label={props.label}
      aria-invalid={refused}
      data-testid={props.testId}
      data-fill-target={props.target ? "true" : undefined}
      value={entry.text}
      placeholder="—"
      readOnly={props.readOnly}
      onFocus={(e) => {
        e.target.select();
        props.onFocus();
      }}
      onMouseDown={props.onMouseDown}
      onChange={(e) => entry.change(e.target.value)}
      onBlur={entry.onBlur}
      onKeyDown={entry.onKeyDown}
      style={{
        width: CELL_W,
        border: "none",
        padding: "6px 8px",
        fontSize: 13,
        textAlign: "right",
        outline: props.selected ? "2px solid #4bb6d8" : "none",
        outlineOffset: -2,
        boxShadow: refused ? REFUSED_MARK : props.target ? FILL_MARK : undefined,
        background: props.background,
      }}
    />
  );
}

/** The value a fill writes: written on Enter or when the field is left; Escape closes it without writing. */
function BulkField({ onApply, onEnd }: { onApply: (v: string) => void; onEnd: () => void }) {
  // the dialog's Escape, given after the field was left, closes the fill too
  const entry = useNumberEntry({ value: "", emptyValue: "", onValue: onApply, onAbandon: onEnd });
  const refused = entry.refusal !== "";
  return (
    <input
      autoFocus
      aria-label="Fill value"
      aria-invalid={refused}
      data-testid="matrix-bulk-input"
      value={entry.text}
      placeholder="Value"
      onChange={(e) => entry.change(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          // ends the fill only, writing nothing, even when the field is left as it goes
          e.preventDefault();
          e.stopPropagation();
          entry.abandon();
          onEnd();
          return;
        }
        if (e.key !== "Enter") return;
        let done = false;
        flushSync(() => {
          done = entry.commit();
        });
        if (done) onEnd();
      }}
      // a refused value keeps the field open, marked
      onBlur={() => entry.commit() && onEnd()}
      style={{
        width: CELL_W - 16,
        fontSize: 12,
        padding: "2px 4px",
        outline: refused ? "2px solid #dc2626" : undefined,
      }}
    />
  );
}

/** A matrix of editable values: selection, bulk fill by matrix, column or row, draggable rows. */
export function MatrixGrid(props: MatrixGridProps) {
  const { mains, foreigns, cells, noValueRow = false, readOnly = false, headerColor, cellColor, testId } = props;
  const isGreyed = (m: string) => props.greyed?.(m) ?? false;
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [bulk, setBulk] = useState<{ kind: BulkKind; key: string } | null>(null);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const rows = noValueRow ? [...foreigns, ""] : [...foreigns];
  // Values are typed in the project's number format and stored as plain numbers; text that
  // is no number stays in its cell, marked, and holds the save back.
  const format = useNumberFormat();
  const entries = useNumberScope();
  // Cells written by a fill or by typing into a selection start their text over from the
  // value; cells from outside (a revert, another formula) all do.
  const [resets, setResets] = useState<ReadonlyMap<string, number>>(new Map());
  const [generation, setGeneration] = useState(0);
  const resetOf = (key: string) => `${generation}:${resets.get(key) ?? 0}`;
  const sent = useRef(cells);
  useEffect(() => {
    if (cells === sent.current) return;
    sent.current = cells;
    setGeneration((g) => g + 1);
  }, [cells]);
  const change = (next: MatrixCell[], written: readonly string[]) => {
    sent.current = next;
    setResets((r) => {
      const out = new Map(r);
      for (const k of written) out.set(k, (out.get(k) ?? 0) + 1);
      return out;
    });
    props.onCellsChange?.(next);
  };

  // A cell pressed with the pointer is selected by its press; the focus that follows leaves the
  // selection alone. Focus by keyboard into a cell outside the selection ends the selection.
  const pressed = useRef<string | null>(null);
  const onCellFocus = (main: string, foreign: string) => {
    const key = cellKey(main, foreign);
    if (pressed.current === key) return;
    setSelected((sel) => (sel.has(key) ? sel : new Set()));
  };

  const onCellClick = (main: string, foreign: string, toggle: boolean) => {
    const key = cellKey(main, foreign);
    pressed.current = key;
    setSelected((sel) => {
      if (toggle) {
        const next = new Set(sel);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }
      return sel.has(key) ? sel : new Set([key]);
    });
  };

  const onCellInput = (main: string, foreign: string, value: string) => {
    const key = cellKey(main, foreign);
    if (selected.size > 1 && selected.has(key)) {
      const pairs = rows.flatMap((f) => mains.filter((m) => selected.has(cellKey(m, f))).map((m) => [m, f] as const));
      const others = pairs.map(([m, f]) => cellKey(m, f)).filter((k) => k !== key);
      change(setCells(cells, pairs, value), others);
    } else {
      change(setCell(cells, main, foreign, value), []);
    }
  };

  const applyBulk = (kind: BulkKind, key: string, value: string) => {
    const pairs = fillPairs(kind, key, mains, rows, isGreyed);
    change(
      setCells(cells, pairs, value),
      pairs.map(([m, f]) => cellKey(m, f)),
    );
  };

  // Pointing at a header shows what its fill would write; an open fill field keeps showing it.
  const [hover, setHover] = useState<{ kind: BulkKind; key: string } | null>(null);
  const startBulk = (kind: BulkKind, key: string) => {
    setHover(null);
    setBulk({ kind, key });
  };
  const hoverProps = (kind: BulkKind, key: string): RowProps["labelHover"] =>
    readOnly
      ? {}
      : {
          onMouseEnter: () => setHover({ kind, key }),
          onMouseLeave: () => setHover((h) => (h && h.kind === kind && h.key === key ? null : h)),
        };
  const shown = bulk ?? hover;
  const rowsKey = rows.join("\u0000");
  const mainsKey = mains.join("\u0000");
  const fillTargets = useMemo(
    () =>
      shown ? new Set(fillPairs(shown.kind, shown.key, mains, rows, isGreyed).map(([m, f]) => cellKey(m, f))) : null,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shown?.kind, shown?.key, rowsKey, mainsKey, props.greyed],
  );

  const bulkField = (kind: BulkKind, key: string) =>
    bulk && bulk.kind === kind && bulk.key === key ? (
      <BulkField onApply={(v) => applyBulk(kind, key, v)} onEnd={() => setBulk(null)} />
    ) : undefined;

  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = foreigns.indexOf(String(e.active.id));
    const to = foreigns.indexOf(String(e.over.id));
    if (from < 0 || to < 0) return;
    props.onRowsReorder?.(arrayMove([...foreigns], from, to));
  };

  return (
    <NumberScope scope={entries}>
      <Box
        data-testid={testId ?? "matrix-grid"}
        sx={{ overflow: "auto", maxHeight: "60vh" }}
        onClick={() => {
          pressed.current = null;
        }}
      >
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
          <table style={{ borderCollapse: "collapse" }}>
            <thead>
              <tr>
                <th style={headStyle}>
                  {bulkField("all", "") ?? (
                    <Tooltip title={readOnly ? "" : "Click to fill entire matrix"}>
                      <span
                        data-testid="matrix-corner"
                        onClick={readOnly ? undefined : () => startBulk("all", "")}
                        {...hoverProps("all", "")}
                      >
                        ⊞
                      </span>
                    </Tooltip>
                  )}
                </th>
                {mains.map((m) => {
                  const c = headerColor?.(m);
                  return (
                    <th
                      key={m}
                      style={{
                        ...headStyle,
                        width: CELL_W,
                        ...(c ? { background: rgb(c), color: textOn(c) } : {}),
                        opacity: isGreyed(m) ? 0.4 : 1,
                      }}
                    >
                      {bulkField("col", m) ?? (
                        <Tooltip title={readOnly ? "" : "Click to fill entire column"}>
                          <span
                            data-testid={`matrix-col-${m}`}
                            title={m}
                            onClick={readOnly ? undefined : () => startBulk("col", m)}
                            {...hoverProps("col", m)}
                          >
                            {columnLabel(m)}
                          </span>
                        </Tooltip>
                      )}
                    </th>
                  );
                })}
              </tr>
            </thead>
            <tbody>
              <SortableContext items={[...foreigns]} strategy={verticalListSortingStrategy}>
                {rows.map((f) => {
                  const isNoValue = noValueRow && f === "";
                  const kind: BulkKind = isNoValue ? "nomatch" : "row";
                  return (
                    <MatrixGridRow
                      key={isNoValue ? "\u0000no-value" : f}
                      row={f}
                      label={f === "" ? NO_VALUE : f}
                      mains={mains}
                      cells={cells}
                      selected={selected}
                      readOnly={readOnly}
                      sortable={!readOnly && !isNoValue && props.onRowsReorder !== undefined}
                      cellColor={cellColor}
                      onCellClick={onCellClick}
                      onCellInput={onCellInput}
                      onLabelClick={() => startBulk(kind, f)}
                      labelHover={hoverProps(kind, f)}
                      fillTargets={fillTargets}
                      greyed={props.greyed}
                      cellLabel={props.cellLabel}
                      onCellFocus={onCellFocus}
                      resetOf={resetOf}
                      labelTooltip="Click to fill entire row"
                      bulkField={bulkField(kind, f)}
                    />
                  );
                })}
              </SortableContext>
            </tbody>
          </table>
        </DndContext>
      </Box>
      {entries.refused && (
        <Typography role="alert" data-testid="matrix-refusal" sx={{ color: "error.main", fontSize: 13, mt: 0.5 }}>
          {notANumberText(format)}
        </Typography>
      )}
    </NumberScope>
  );
}
