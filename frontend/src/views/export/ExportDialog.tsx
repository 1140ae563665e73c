// Export of the project's rows to an Excel workbook or a delimited file.

import { useState } from "react";
import { Box, Checkbox, FormControlLabel, Link, Tab, Tabs, TextField, Typography } from "@mui/material";
import { ExportCSV, ExportCSVWithLimitSlicer, ExportExcel, ExportExcelWithLimitSlicer } from "../../bridge/app";
import { Modal } from "../../shared/components/Modal";
import { errorText } from "../../format/format";
import { toast } from "../../shared/toast";
import { useColumns } from "../../state/Columns";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { ErrorBoundary } from "../../shared/components/ErrorBoundary";
import { DELIMITERS, ENCODINGS } from "../columns/options";
import { PlainSelect } from "../columns/Select";
import { excluded, initialIncluded, matching, type NamedColumn } from "./exportColumns";

export interface ExportDialogProps {
  open: boolean;
  onClose: () => void;
}

type Format = "Excel" | "CSV";

export function ExportDialog({ open, onClose }: ExportDialogProps) {
  const { settings } = useSettings();
  // The initial choices come from the project's settings: wait for them.
  if (!open || !settings) return null;
  return <ExportDialogBody onClose={onClose} />;
}

function ExportDialogBody({ onClose }: { onClose: () => void }) {
  const { settings, highlightedColumn } = useSettings();
  const { columns, getColumnType } = useColumns();
  const { slicers, limitSlicer } = useSlicers();
  const [format, setFormat] = useState<Format>("Excel");
  const [delimiter, setDelimiter] = useState(settings?.ImportFieldDelimiter || ";");
  const [encoding, setEncoding] = useState(settings?.ImportEncoding || "UTF-8");
  const [included, setIncluded] = useState<NamedColumn[]>(() =>
    initialIncluded(
      settings?.ShownColumnsSetting ?? [],
      highlightedColumn ? { name: highlightedColumn, type: getColumnType(highlightedColumn) } : null,
    ),
  );
  const [applySlicers, setApplySlicers] = useState(true);
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState(false);

  const out = excluded(columns, included);
  const shownOut = matching(out, search);
  const shownIn = matching(included, search);

  const run = async () => {
    const names = included.map((c) => c.name);
    const criteria = applySlicers ? slicers : [];
    setBusy(true);
    try {
      if (format === "Excel") {
        if (applySlicers && limitSlicer) await ExportExcelWithLimitSlicer(names, criteria, limitSlicer);
        else await ExportExcel(names, criteria);
      } else if (applySlicers && limitSlicer) {
        await ExportCSVWithLimitSlicer(delimiter, encoding, names, criteria, limitSlicer);
      } else {
        await ExportCSV(delimiter, encoding, names, criteria);
      }
      // The file is written after the call returns: the dialog host tells its outcome (export_done, export_failed).
      onClose();
    } catch (err) {
      toast.error(errorText(err, "Failed to export the data"));
    } finally {
      setBusy(false);
    }
  };

  const list = (
    title: string,
    items: NamedColumn[],
    total: number,
    link: string,
    onLink: () => void,
    onItem: (c: NamedColumn) => void,
  ) => (
    <Box sx={{ flex: 1, minWidth: 0 }} data-testid={`export-${title.toLowerCase()}`}>
      <Box sx={{ display: "flex", alignItems: "baseline", gap: 1, mb: 0.5 }}>
        <Typography sx={{ fontWeight: 600, fontSize: 14 }}>{title}</Typography>
        <Typography
          sx={{ fontSize: 12, color: "text.secondary", flex: 1 }}
        >{`Showing ${items.length} of ${total}`}</Typography>
        <Link component="button" type="button" onClick={onLink} sx={{ fontSize: 12 }}>
          {link}
        </Link>
      </Box>
      <Box sx={{ border: "1px solid #e5e7eb", borderRadius: 1, height: 280, overflowY: "auto" }}>
        {items.map((c) => (
          <Box
            key={c.name}
            role="button"
            data-column={c.name}
            onClick={() => onItem(c)}
            sx={{ px: 1, py: 0.5, fontSize: 13, cursor: "pointer", "&:hover": { background: "#f3f4f6" } }}
          >
            {c.name}
          </Box>
        ))}
      </Box>
    </Box>
  );

  return (
    <Modal
      open
      onClose={onClose}
      title="Export data"
      size="3xl"
      action={{ text: "Export", onClick: () => void run(), disabled: included.length === 0 || busy }}
      closeText="Cancel"
      testId="export-dialog"
    >
      <ErrorBoundary>
        <Tabs value={format} onChange={(_e, v: Format) => setFormat(v)} sx={{ mb: 1.5 }}>
          <Tab label="Excel" value="Excel" />
          <Tab label="CSV" value="CSV" />
        </Tabs>
        {format === "CSV" && (
          <Box sx={{ display: "flex", gap: 1.5, mb: 1.5 }}>
            <PlainSelect
              label="Delimiter"
              value={delimiter}
              options={DELIMITERS}
              onChange={setDelimiter}
              testId="export-delimiter"
            />
            <PlainSelect
              label="Encoding"
              value={encoding}
              options={ENCODINGS}
              onChange={setEncoding}
              testId="export-encoding"
            />
          </Box>
        )}
        <TextField
          autoFocus
          size="small"
          label="Search"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          sx={{ mb: 1.5, width: 280 }}
        />
        <Typography sx={{ fontWeight: 700, fontSize: 15, mb: 1 }}>Exported columns</Typography>
        <Box sx={{ display: "flex", gap: 2 }}>
          {list(
            "Excluded",
            shownOut,
            out.length,
            "Select all",
            () => setIncluded([...included, ...shownOut]),
            (c) => setIncluded([...included, c]),
          )}
          {list(
            "Included",
            shownIn,
            included.length,
            "Deselect all",
            () => setIncluded([]),
            (c) => setIncluded(included.filter((x) => x.name !== c.name)),
          )}
        </Box>
        <FormControlLabel
          sx={{ mt: 1 }}
          control={<Checkbox checked={applySlicers} onChange={(e) => setApplySlicers(e.target.checked)} />}
          label="Apply current slicers to exported data"
        />
      </ErrorBoundary>
    </Modal>
  );
}
