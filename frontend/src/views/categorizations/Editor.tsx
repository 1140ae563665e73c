import { Box, Typography } from "@mui/material";

/** Edit mode's view of the shown categorization; stands in until the editor is built. */
export function CategorizationEditor() {
  return (
    <Box data-testid="categorization-editor" sx={{ p: 3 }}>
      <Typography sx={{ fontSize: 14 }}>This part of Ombrel Vexlor is not available yet.</Typography>
    </Box>
  );
}
