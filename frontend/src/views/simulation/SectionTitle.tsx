// The name of a simulation column in its section header, with renaming.

import { Box, IconButton, TextField, Typography } from "@mui/material";
import EditIcon from "@mui/icons-material/Edit";
import CheckIcon from "@mui/icons-material/Check";
import { useEditMode } from "../../state/EditMode";

export interface SectionTitleProps {
  name: string;
  secondary: boolean;
  renaming: boolean;
  setRenaming(on: boolean): void;
  invalid: boolean;
  onName(name: string): void;
}

export function SectionTitle({ name, secondary, renaming, setRenaming, invalid, onName }: SectionTitleProps) {
  const { editMode } = useEditMode();
  if (renaming) {
    return (
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
        <TextField
          size="small"
          autoFocus
          placeholder="Column name"
          value={name}
          error={invalid}
          helperText={invalid ? "A column with that name already exists" : undefined}
          onChange={(e) => onName(e.target.value)}
        />
        <IconButton size="small" aria-label="Close renaming" onClick={() => setRenaming(false)}>
          <CheckIcon fontSize="small" />
        </IconButton>
      </Box>
    );
  }
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, minWidth: 0 }}>
      <Typography
        noWrap
        title={name}
        sx={{ fontSize: 22, fontWeight: 700, color: secondary ? "text.secondary" : "text.primary" }}
        data-testid="section-name"
      >
        {name}
      </Typography>
      {!editMode && (
        <IconButton size="small" aria-label="Rename" onClick={() => setRenaming(true)}>
          <EditIcon sx={{ fontSize: 16 }} />
        </IconButton>
      )}
    </Box>
  );
}
