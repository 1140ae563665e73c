// The edit-columns page: rename, retype, remove and add the project's imported columns and
// change the data-format options; saving re-imports the project's own data with the new setup.

import { Box, CircularProgress } from "@mui/material";
import { Button } from "../../shared/components/Button";
import { useSettings } from "../../state/Settings";
import { DataSetupBody } from "./DataSetupBody";
import { useDataSetup } from "./useDataSetup";

const nothing = () => {};

export function EditColumnsView() {
  const { settings } = useSettings();
  const setup = useDataSetup(settings, nothing, true);
  const { loaded, options, saving } = setup;

  if (!loaded || !options) {
    return (
      <Box sx={{ p: 3 }} data-testid="view-edit-columns">
        <CircularProgress size={28} />
      </Box>
    );
  }
  const disabled = saving || !setup.columnsChanged || setup.blocked;

  return (
    <Box sx={{ p: 2, position: "relative" }} data-testid="view-edit-columns">
      <Box sx={{ display: "flex", justifyContent: "flex-end", mb: 2 }}>
        <Button onClick={() => void setup.confirmAndSave()} disabled={disabled}>
          {saving ? (
            <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <CircularProgress size={14} color="inherit" /> Saving
            </Box>
          ) : (
            "Save"
          )}
        </Button>
      </Box>
      <DataSetupBody setup={setup} showFormat={options.file_type === "CSV"} testId="edit-columns" />
    </Box>
  );
}
