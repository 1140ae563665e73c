import { useEffect, useState } from "react";
import { Box, Tooltip } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import { ErrorBoundary } from "../../shared/components/ErrorBoundary";
import { useSettings } from "../../state/Settings";
import { useLoading } from "../../state/Loading";
import { GetCurrentProjectFilePath } from "../../bridge/app";
import { fileName } from "../../format/format";
import { useHasAccessKey } from "../../shared/feedback";
import type { app } from "../../bridge/records";
import type { SlotProps } from "./slots";

/** The settings that describe the last import. */
type ImportKey = Extract<keyof app.ProjectSettings, `Import${string}`>;

function Row({ label, value, tooltip }: { label: string; value?: string; tooltip?: string }) {
  const cell = <span>{value ?? ""}</span>;
  return (
    <Box component="tr">
      <Box component="th" sx={{ textAlign: "left", fontWeight: 600, pr: 3, py: 0.5, fontSize: 14 }}>
        {label}
      </Box>
      <Box component="td" sx={{ py: 0.5, fontSize: 14 }}>
        {tooltip ? <Tooltip title={tooltip}>{cell}</Tooltip> : cell}
      </Box>
    </Box>
  );
}

function Content() {
  const { settings } = useSettings();
  const { loadedFile } = useLoading();
  const [current, setCurrent] = useState("");
  useEffect(() => {
    GetCurrentProjectFilePath()
      .then(setCurrent)
      .catch((err: unknown) => console.error(err));
  }, [loadedFile]);
  const text = (key: ImportKey) => settings?.[key] ?? "";
  const imported = text("ImportedFilename");
  return (
    <Box component="table" data-testid="project-information" sx={{ borderCollapse: "collapse" }}>
      <tbody>
        <Row label="Date format" value={text("ImportDateFormat")} />
        <Row label="Decimal separator" value={text("ImportDecimalSeparator")} />
        <Row label="Encoding" value={text("ImportEncoding")} />
        <Row label="Field delimiter" value={text("ImportFieldDelimiter")} />
        <Row label="File type" value={text("ImportFileType")} />
        <Row label="Sheet name" value={text("ImportSheetName")} />
        <Row label="Text qualifier" value={text("ImportTextQualifier")} />
        <Row label="Thousand separator" value={text("ImportThousandSeparator")} />
        <Row label="Last import" value={text("ImportedDateTime")} />
        <Row label="Imported file" value={imported ? fileName(imported) : ""} tooltip={imported || undefined} />
        <Row label="Import file last modified" value={text("ImportedFileModifiedDateTime")} />
        <Row label="Current project file" value={current ? fileName(current) : ""} tooltip={current || undefined} />
      </tbody>
    </Box>
  );
}

export function ProjectInformationDialog({ open, onClose }: SlotProps) {
  const canComment = useHasAccessKey();
  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Project Information"
      closeText="Close"
      testId="project-information-dialog"
    >
      <ErrorBoundary name="project-information" canComment={canComment}>
        <Content />
      </ErrorBoundary>
    </Modal>
  );
}
