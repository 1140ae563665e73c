// The dialog that turns a data file into a new project: preview, delimiter and encoding or sheet,
// column types and formats, then the save with its retry after a refusal.

import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Box, CircularProgress, Tooltip, Typography } from "@mui/material";
import { GetDataFromCSV, GetDataFromXLSX, SaveTulxFromImport } from "../../bridge/app";
import type { dataimport } from "../../bridge/records";
import { Modal } from "../../shared/components/Modal";
import { BusyVeil } from "../../shared/components/misc";
import { useConfirm } from "../../shared/components/useConfirm";
import { errorText } from "../../format/format";
import { useLatestRequest } from "../../shared/latestRequest";
import { useLatest } from "../../shared/hooks";
import { toast } from "../../shared/toast";
import { useConfiguratorMode } from "../../state/ConfiguratorMode";
import { ERROR_RED } from "../../shared/palette";
import { DataFormatPanel } from "../columns/DataFormatPanel";
import { columnUseOf, dependencyTooltip } from "../columns/dependencyTooltip";
import { MissingColumnsView } from "../columns/MissingColumns";
import { DELIMITERS, ENCODINGS, IMPORT_TYPES, otherSeparator } from "../columns/options";
import { PlainSelect, typeOptions } from "../columns/Select";
import { SetupHeading, SetupMessages } from "../columns/SetupMessages";
import { useRetry } from "../columns/useRetry";
import { useRevertRefused } from "../columns/useRevert";
import { retypedUsedColumns, useChangeMissing, type CurrentSetup } from "./changeMissing";
import {
  guessCsvFormat,
  guessedDateFormat,
  importColumns,
  proposedSeparators,
  setType,
  stageMessages,
  typedDateFormat,
  withColumns,
  withGuessedTypes,
  type TypeMap,
} from "./wizardState";

export type ImportMode = "new" | "change";

export interface ImportWizardProps {
  path: string;
  time: string;
  /** "new" builds a project; "change" replaces the open project's data file through `onSave`. */
  mode: ImportMode;
  initialSettings: dataimport.ImportSettings;
  sheets: string[];
  onClose: () => void;
  /** Change mode: the project's current columns, whose types are known before the file is read. */
  current?: CurrentSetup;
  /** Replaces the new-project save (change mode). Resolves when saved; rejects with the error. */
  onSave?: (request: SaveRequest) => Promise<void>;
}

export interface SaveRequest {
  path: string;
  options: dataimport.ImportSettings;
  aggregate: boolean;
  aggregations: Record<string, string>;
  useDefaults: boolean;
  /** Change mode: the current columns the new data takes away. */
  missing: string[];
}

const PREVIEW_ROWS = 100;
const CANCELLED = "import cancelled";
const MISSING_PENDING = "Comparing the file's columns with the project's columns";

export function ImportWizard(props: ImportWizardProps) {
  const { path, mode, sheets, onClose } = props;
  const navigate = useNavigate();
  const configurator = useConfiguratorMode();
  const revert = useRevertRefused();
  const requests = useLatestRequest();
  const [options, setOptions] = useState(props.initialSettings);
  const csv = options.file_type === "CSV";
  const oneSheet = !csv && sheets.length === 1;
  const [stage, setStage] = useState<1 | 2>(oneSheet ? 2 : 1);
  const [preview, setPreview] = useState<string[][]>([]);
  const [reading, setReading] = useState(false);
  const [types, setTypes] = useState<TypeMap>(props.current?.columns ?? []);
  const [saving, setSaving] = useState(false);
  const leave = useConfirm({ title: "Unsaved changes", confirmText: "Exit without saving", declineText: "Cancel" });

  const header = useMemo(() => preview[0] ?? [], [preview]);
  const rows = preview.slice(1);
  const columns = useMemo(() => importColumns(types, header), [types, header]);
  const typed = useMemo(() => columns.map((c) => ({ name: c.Name, type: c.ColumnType })), [columns]);
  const retry = useRetry(typed);
  const { columns: missing, pending: missingPending } = useChangeMissing(props.current, header, types);

  // A new delimited file first has its encoding and delimiter guessed.
  const [guessed, setGuessed] = useState(!(csv && mode === "new"));
  const guessedPreview = useRef<{ field_delimiter: string; encoding: string; table: string[][] } | null>(null);
  useEffect(() => {
    if (guessed) return;
    setReading(true);
    const read = (d: string, e: string) => GetDataFromCSV(path, d, e, PREVIEW_ROWS).then((t) => t ?? []);
    void guessCsvFormat(read, options.field_delimiter, options.encoding).then(({ preview: table, ...guess }) => {
      guessedPreview.current = table ? { ...guess, table } : null;
      setOptions((o) => ({ ...o, ...guess }));
      setGuessed(true);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, with the options it opened with
  }, []);

  // The preview follows the file, delimiter, encoding and sheet.
  const { field_delimiter, encoding, sheet_name } = options;
  const typesRef = useLatest(types);
  useEffect(() => {
    if (!guessed || (!csv && !sheet_name)) return;
    const isLatest = requests.start();
    setReading(true);
    const known = guessedPreview.current;
    guessedPreview.current = null;
    const read =
      known && known.field_delimiter === field_delimiter && known.encoding === encoding
        ? Promise.resolve(known.table)
        : csv
          ? GetDataFromCSV(path, field_delimiter, encoding, PREVIEW_ROWS)
          : GetDataFromXLSX(path, sheet_name, PREVIEW_ROWS);
    read
      .then((data) => {
        if (!isLatest()) return;
        const table = (data ?? []).map((r) => r ?? []);
        setPreview(table);
        const next = withGuessedTypes(typesRef.current, table);
        const format = guessedDateFormat(typesRef.current, next, table);
        // The separators a delimited file's numbers show, as the date format its dates show.
        const separators = csv ? proposedSeparators(next, table) : null;
        setTypes(next);
        if (format) setOptions((o) => ({ ...o, date_format: format }));
        if (separators) setOptions((o) => ({ ...o, ...separators }));
      })
      .catch((err: unknown) => {
        if (!isLatest()) return;
        const text = errorText(err, "Failed to read the file");
        toast.error(csv ? `${text}\nTry another delimiter/encoding.` : text);
      })
      .finally(() => {
        if (isLatest()) setReading(false);
      });
  }, [guessed, csv, path, field_delimiter, encoding, sheet_name, requests, typesRef]);

  const { onSave } = props;
  const save = async (useDefaults: boolean) => {
    const request: SaveRequest = {
      path,
      options: withColumns(options, columns),
      aggregate: retry.aggregate,
      aggregations: retry.aggregations,
      useDefaults,
      missing,
    };
    setSaving(true);
    try {
      if (onSave) {
        await retry.run(() => onSave(request));
      } else {
        await retry.run(() =>
          SaveTulxFromImport(path, request.options, request.aggregate, request.aggregations, useDefaults, retry.token),
        );
        toast.success("Data imported successfully");
        navigate("/data");
      }
      onClose();
    } catch (err) {
      if (errorText(err, "") !== CANCELLED) retry.showFailure(err, "Failed to import the data");
    } finally {
      setSaving(false);
    }
  };

  const close = async () => {
    if (!(await leave.confirm("Are you sure you want to leave data import without saving?"))) return;
    // Only a change of the open project's data can have touched it.
    if (retry.refused && mode === "change") await revert();
    onClose();
  };

  const { messages, blocking } = stageMessages(columns, rows.length > 0);
  const changeType = (name: string, type: string) => {
    const next = setType(types, name, type);
    setTypes(next);
    // A column typed Date or Number by hand is read in the format its values show, as a guessed
    // one is.
    const format = type === "Date" ? typedDateFormat(next, preview, options.date_format) : null;
    if (format) setOptions((o) => ({ ...o, date_format: format }));
    const separators = type === "Number" && csv ? proposedSeparators(next, preview) : null;
    if (separators) setOptions((o) => ({ ...o, ...separators }));
  };

  const title = (
    <Box sx={{ display: "flex", alignItems: "baseline", gap: 2 }}>
      <span style={{ flex: 1 }}>
        {mode === "new" ? "Ombrel Vexlor Data import" : "Change Data file"} {options.filename}
      </span>
      <Typography component="span" sx={{ fontSize: 13, color: "text.secondary" }} data-testid="import-stage">
        {`Stage ${stage}/2`}
      </Typography>
    </Box>
  );

  const action =
    stage === 1
      ? { text: "Next", onClick: () => setStage(2), disabled: reading }
      : {
          text: "Save",
          onClick: () => void save(false),
          // Change mode saves with the missing columns, known once the backend has compared them.
          disabled: blocking || reading || saving || retry.open || missingPending,
          tooltip: missingPending ? MISSING_PENDING : undefined,
        };
  const secondary = stage === 2 ? { text: "Previous", onClick: () => setStage(1), disabled: oneSheet } : undefined;

  return (
    <>
      <Modal
        open
        onClose={() => void close()}
        title={title}
        size="screen"
        action={action}
        secondaryAction={secondary}
        closeText="Cancel"
        testId="import-dialog"
        disableClose={retry.open || leave.isOpen}
      >
        <Box sx={{ position: "relative" }}>
          <Box sx={{ display: "flex", gap: 2, alignItems: "flex-start" }}>
            <Box sx={{ flex: 1 }}>
              {stage === 1 ? (
                csv ? (
                  <Box>
                    <Typography sx={{ fontSize: 14, mb: 1.5 }}>
                      Select delimiter and encoding used in the data file. Below you can see the imported text.
                    </Typography>
                    <Box sx={{ display: "flex", gap: 1.5 }}>
                      <PlainSelect
                        label="Delimiter"
                        value={options.field_delimiter}
                        options={DELIMITERS}
                        onChange={(v) => setOptions({ ...options, field_delimiter: v })}
                        testId="import-delimiter"
                      />
                      <PlainSelect
                        label="Encoding"
                        value={options.encoding}
                        options={ENCODINGS}
                        onChange={(v) => setOptions({ ...options, encoding: v })}
                        testId="import-encoding"
                      />
                    </Box>
                  </Box>
                ) : (
                  <Box>
                    <Typography sx={{ fontSize: 14, mb: 1.5 }}>Select sheet name.</Typography>
                    <PlainSelect
                      label="Sheet name"
                      value={options.sheet_name}
                      options={sheets.map((s) => ({ label: s, value: s }))}
                      onChange={(v) => setOptions({ ...options, sheet_name: v })}
                      testId="import-sheet"
                      width={240}
                    />
                  </Box>
                )
              ) : (
                <Box>
                  <Typography sx={{ fontSize: 14 }}>Edit columns in the table below.</Typography>
                  <Typography sx={{ fontSize: 13, color: "text.secondary", mb: 1.5 }}>
                    The possible column types are: ID, Number, Text or Date.
                  </Typography>
                  <DataFormatPanel options={options} onChange={setOptions} showFileChoices={configurator} />
                </Box>
              )}
            </Box>
            {props.current && missing.length > 0 && (
              <MissingColumnsView columns={missing} dependencies={props.current.uses} />
            )}
          </Box>
          {stage === 2 && <SetupMessages messages={messages} testId="import-messages" />}
          <SetupHeading blocking={stage === 2 && blocking}>Data preview</SetupHeading>
          {reading ? (
            <CircularProgress size={28} />
          ) : (
            <PreviewTable
              header={header}
              rows={rows}
              typed={stage === 2}
              types={types}
              onType={(name, type) => {
                changeType(name, type);
                retry.typeChanged(name, type);
              }}
              current={props.current}
            />
          )}
          {saving && <BusyVeil testId="import-saving" />}
        </Box>
      </Modal>
      {retry.dialog({
        onTypeChange: changeType,
        onSave: (d) => void save(d),
        dateFormat: options.date_format,
        onDateFormatChange: (date_format) => setOptions((o) => ({ ...o, date_format })),
        ...(csv && {
          decimalSeparator: options.decimal_separator,
          onDecimalSeparatorChange: (decimal_separator: string) =>
            setOptions((o) => ({ ...o, decimal_separator, thousand_separator: otherSeparator(decimal_separator) })),
        }),
      })}
      {leave.dialog}
    </>
  );
}

interface PreviewTableProps {
  header: readonly string[];
  rows: readonly (readonly string[])[];
  typed: boolean;
  types: TypeMap;
  onType: (name: string, type: string) => void;
  current?: CurrentSetup;
}

function PreviewTable({ header, rows, typed, types, onType, current }: PreviewTableProps) {
  const typeOf = (n: string) => types.find(([name]) => name === n)?.[1] ?? "Text";
  const retyped = new Set(current ? retypedUsedColumns(current, header, types) : []);
  const cell = { border: "1px solid #e5e7eb", px: 1, py: 0.5, whiteSpace: "nowrap" as const, fontSize: 13 };
  // A used column that changes type loses its dependants: its header turns red and says why.
  const headerCell = (h: string, i: number) => {
    const loadedType = current?.columns.find(([n]) => n === h)?.[1];
    const warn = current !== undefined && retyped.has(h) && loadedType !== undefined;
    const th = (
      <Box
        component="th"
        key={i}
        data-retyped={warn ? "" : undefined}
        sx={{ ...cell, textAlign: "left", background: "#f3f4f6", color: warn ? ERROR_RED : undefined }}
      >
        {h}
      </Box>
    );
    if (!warn) return th;
    return (
      <Tooltip key={i} title={dependencyTooltip(h, loadedType, columnUseOf(current.uses[h]))}>
        {th}
      </Tooltip>
    );
  };
  return (
    <Box sx={{ overflow: "auto", maxHeight: "50vh" }}>
      <Box component="table" sx={{ borderCollapse: "collapse" }} data-testid="import-preview">
        <thead>
          <tr>{header.map(headerCell)}</tr>
          {typed && (
            <tr>
              {header.map((h, i) => (
                <Box component="th" key={i} sx={cell}>
                  <PlainSelect
                    value={typeOf(h)}
                    options={typeOptions(IMPORT_TYPES)}
                    onChange={(t) => onType(h, t)}
                    width={110}
                    testId={`type-${h}`}
                  />
                </Box>
              ))}
            </tr>
          )}
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>
              {header.map((_, j) => (
                <Box component="td" key={j} sx={cell}>
                  {r[j] ?? ""}
                </Box>
              ))}
            </tr>
          ))}
        </tbody>
      </Box>
    </Box>
  );
}
