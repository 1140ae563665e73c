// What the edit-columns page and the data-setup dialog show of a column setup: the data format,
// the missing columns, the messages and the column editor.

import { Box, CircularProgress } from "@mui/material";
import { BusyVeil } from "../../shared/components/misc";
import { ColumnEditor } from "../columns/ColumnEditor";
import { DataFormatPanel } from "../columns/DataFormatPanel";
import { MissingColumnsView } from "../columns/MissingColumns";
import { SetupHeading, SetupMessages } from "../columns/SetupMessages";
import type { DataSetup } from "./useDataSetup";

export interface DataSetupBodyProps {
  setup: DataSetup;
  /** Draws the data-format panel (with delimiter and encoding for a delimited file). */
  showFormat: boolean;
  testId: string;
}

export function DataSetupBody({ setup, showFormat, testId }: DataSetupBodyProps) {
  const { loaded, options } = setup;
  if (!loaded || !options) return <CircularProgress size={28} />;
  return (
    <Box sx={{ position: "relative" }}>
      <Box sx={{ display: "flex", gap: 2, alignItems: "flex-start" }}>
        <Box sx={{ flex: 1 }}>
          {showFormat && <DataFormatPanel options={options} onChange={setup.setOptions} showFileChoices />}
        </Box>
        {setup.missing.length > 0 && <MissingColumnsView columns={setup.missing} dependencies={loaded.uses} />}
      </Box>
      <SetupMessages messages={setup.messages} testId={`${testId}-messages`} />
      <SetupHeading blocking={setup.blocked}>Columns</SetupHeading>
      <ColumnEditor
        columns={setup.columns}
        onChange={setup.setColumns}
        examples={setup.examples}
        hasRows={loaded.rows.length > 0}
        columnUse={setup.columnUse}
      />
      {setup.saving && <BusyVeil testId={`${testId}-saving`} />}
      {setup.dialogs}
    </Box>
  );
}
