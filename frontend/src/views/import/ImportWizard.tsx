// The dialog that turns a data file into a new project: preview, delimiter and encoding or sheet,
// column types and formats, then the save with its retry after a refusal.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Box, CircularProgress, Typography } from "@mui/material";
import { GetDataFromCSV, GetDataFromXLSX, RecalculateAllData, SaveTulxFromImport } from "../../bridge/app";
import { listenAll, PageEvent } from "../../bridge/events";
import type { dataimport } from "../../bridge/records";
import { Modal } from "../../shared/components/Modal";
import { BusyVeil } from "../../shared/components/misc";
import { useConfirm } from "../../shared/components/useConfirm";
import { errorText } from "../../shared/format";
import { useLatestRequest } from "../../shared/latestRequest";
import { useLatest } from "../../shared/hooks";
import { toast } from "../../shared/toast";
import { useConfiguratorMode } from "../../frame/providers/ConfiguratorMode";
import { useLoading } from "../../frame/providers/Loading";
import { fillAggregations } from "../columns/aggregations";
import { DataFormatPanel } from "../columns/DataFormatPanel";
import { DELIMITERS, ENCODINGS, IMPORT_TYPES } from "../columns/options";
import { RetryDialog, type Refusal } from "../columns/RetryDialog";
import { PlainSelect, typeOptions } from "../columns/Select";
import { SetupHeading, SetupMessages } from "../columns/SetupMessages";
import {
  guessCsvFormat,
  guessedDateFormat,
  importColumns,
  setType,
  stageMessages,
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
  /** Types known before the file is read (change mode: the current import columns). */
  initialTypes?: TypeMap;
  /** Replaces the new-project save (change mode). Resolves when saved; rejects with the error. */
  onSave?: (request: SaveRequest) => Promise<void>;
  /** Drawn beside the panels (change mode: the missing columns). */
  aside?: React.ReactNode;
}

export interface SaveRequest {
  path: string;
  options: dataimport.ImportSettings;
  aggregate: boolean;
  aggregations: Record<string, string>;
  useDefaults: boolean;
}

const PREVIEW_ROWS = 100;
const CANCELLED = "import cancelled";
const NO_REFUSAL: Refusal = { repeated: null, failures: null, failedRows: [] };

export function ImportWizard(props: ImportWizardProps) {
  const { path, mode, sheets, onClose } = props;
  const navigate = useNavigate();
  const configurator = useConfiguratorMode();
  const loading = useLoading();
  const requests = useLatestRequest();
  const [options, setOptions] = useState(props.initialSettings);
  const csv = options.file_type === "CSV";
  const oneSheet = !csv && sheets.length === 1;
  const [stage, setStage] = useState<1 | 2>(oneSheet ? 2 : 1);
  const [preview, setPreview] = useState<string[][]>([]);
  const [reading, setReading] = useState(false);
  const [types, setTypes] = useState<TypeMap>(props.initialTypes ?? []);
  const [saving, setSaving] = useState(false);
  const [aggregate, setAggregate] = useState(false);
  const [aggregations, setAggregations] = useState<Record<string, string>>({});
  const [refusal, setRefusal] = useState<Refusal>(NO_REFUSAL);
  const [retryOpen, setRetryOpen] = useState(false);
  const [token, setToken] = useState("");
  const [refused, setRefused] = useState(false);
  const leave = useConfirm({ title: "Unsaved changes", confirmText: "Exit without saving", declineText: "Cancel" });

  const header = useMemo(() => preview[0] ?? [], [preview]);
  const rows = preview.slice(1);
  const columns = useMemo(() => importColumns(types, header), [types, header]);
  const typed = useMemo(() => columns.map((c) => ({ name: c.Name, type: c.ColumnType })), [columns]);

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
        setTypes(next);
        if (format) setOptions((o) => ({ ...o, date_format: format }));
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

  // Refusals of the save arrive as events before the call fails.
  const typedRef = useLatest(typed);
  useEffect(
    () =>
      listenAll([
        [
          PageEvent.ColumnTypeConversionFailed,
          (failures, failedRows, t) => {
            setToken(String(t ?? ""));
            setRefusal((r) => ({
              ...r,
              failures: (failures ?? {}) as Record<string, string[]>,
              failedRows: Array.isArray(failedRows) ? (failedRows as string[][]) : [],
            }));
            setRefused(true);
            setRetryOpen(true);
          },
        ],
        [
          PageEvent.IDColumnContainsDuplicateValues,
          (counts, t) => {
            setToken(String(t ?? ""));
            setRefusal((r) => ({ ...r, repeated: (counts ?? {}) as Record<string, number> }));
            setAggregate(true);
            setAggregations((a) => fillAggregations(typedRef.current, a));
            setRefused(true);
            setRetryOpen(true);
          },
        ],
      ]),
    [typedRef],
  );

  const save = useCallback(
    async (useDefaults: boolean, agg = aggregate) => {
      const request: SaveRequest = {
        path,
        options: withColumns(options, columns),
        aggregate: agg,
        aggregations: agg ? aggregations : {},
        useDefaults,
      };
      setRefusal(NO_REFUSAL);
      setRetryOpen(false);
      setSaving(true);
      try {
        if (props.onSave) {
          await props.onSave(request);
        } else {
          await SaveTulxFromImport(path, request.options, request.aggregate, request.aggregations, useDefaults, token);
          toast.success("Data imported successfully");
          navigate("/data");
        }
        onClose();
      } catch (err) {
        const text = errorText(err, "Failed to import the data");
        if (text !== CANCELLED) toast.error(text);
      } finally {
        setSaving(false);
      }
    },
    [aggregate, aggregations, columns, navigate, onClose, options, path, props, token],
  );

  const close = async () => {
    if (!(await leave.confirm("Are you sure you want to leave data import without saving?"))) return;
    // Only a change of the open project's data can have touched it.
    if (refused && mode === "change") {
      loading.add();
      loading.setText("Reverting changes");
      try {
        await RecalculateAllData();
      } catch (err) {
        toast.error(errorText(err, "Failed to revert the changes"));
      } finally {
        loading.done();
      }
    }
    onClose();
  };

  const { messages, blocking } = stageMessages(columns, rows.length > 0);
  const changeType = (name: string, type: string) => {
    setTypes((t) => setType(t, name, type));
    if (aggregate) {
      setAggregations((a) =>
        fillAggregations(
          typed.map((c) => (c.name === name ? { name, type } : c)),
          a,
        ),
      );
    }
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
      : { text: "Save", onClick: () => void save(false), disabled: blocking || reading || saving || retryOpen };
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
        disableClose={retryOpen || leave.isOpen}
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
            {props.aside}
          </Box>
          {stage === 2 && <SetupMessages messages={messages} testId="import-messages" />}
          <SetupHeading blocking={stage === 2 && blocking}>Data preview</SetupHeading>
          {reading ? (
            <CircularProgress size={28} />
          ) : (
            <PreviewTable header={header} rows={rows} typed={stage === 2} types={types} onType={changeType} />
          )}
          {saving && <BusyVeil testId="import-saving" />}
        </Box>
      </Modal>
      <RetryDialog
        open={retryOpen}
        refusal={refusal}
        header={header}
        columns={typed}
        aggregations={aggregations}
        onAggregationChange={(c, fn) => setAggregations((a) => ({ ...a, [c]: fn }))}
        onTypeChange={changeType}
        dateFormat={options.date_format}
        onDateFormatChange={(date_format) => setOptions((o) => ({ ...o, date_format }))}
        onSave={(useDefaults) => void save(useDefaults)}
        onCancel={() => {
          setRetryOpen(false);
          setAggregations({});
          setAggregate(false);
        }}
      />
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
}

function PreviewTable({ header, rows, typed, types, onType }: PreviewTableProps) {
  const typeOf = (n: string) => types.find(([name]) => name === n)?.[1] ?? "Text";
  const cell = { border: "1px solid #e5e7eb", px: 1, py: 0.5, whiteSpace: "nowrap" as const, fontSize: 13 };
  return (
    <Box sx={{ overflow: "auto", maxHeight: "50vh" }}>
      <Box component="table" sx={{ borderCollapse: "collapse" }} data-testid="import-preview">
        <thead>
          <tr>
            {header.map((h, i) => (
              <Box component="th" key={i} sx={{ ...cell, textAlign: "left", background: "#f3f4f6" }}>
                {h}
              </Box>
            ))}
          </tr>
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
