import { Button as MuiButton, CircularProgress, IconButton, Tooltip } from "@mui/material";
import PercentIcon from "@mui/icons-material/Percent";
import SaveIcon from "@mui/icons-material/Save";

const pressedSx = (on: boolean) => ({
  border: "1px solid #ccc",
  borderRadius: 1,
  bgcolor: on ? "#e0e0e0" : "transparent",
});

/** Shows or hides decimals; pressed while they are shown. */
export function DecimalsButton({ on, onToggle, disabled }: { on: boolean; onToggle: () => void; disabled?: boolean }) {
  const title = on ? "Hide decimals" : "Show decimals";
  return (
    <Tooltip title={title}>
      <span>
        <IconButton
          size="small"
          aria-label={title}
          aria-pressed={on}
          onClick={onToggle}
          disabled={disabled}
          sx={pressedSx(on)}
        >
          <span style={{ fontSize: 12, fontWeight: 700 }}>.00</span>
        </IconButton>
      </span>
    </Tooltip>
  );
}

/** Shows percentages or values; pressed while percentages are shown. */
export function PercentageButton({
  on,
  onToggle,
  disabled,
}: {
  on: boolean;
  onToggle: () => void;
  disabled?: boolean;
}) {
  const title = on ? "Show values" : "Show percentage";
  return (
    <Tooltip title={title}>
      <span>
        <IconButton
          size="small"
          aria-label={title}
          aria-pressed={on}
          onClick={onToggle}
          disabled={disabled}
          sx={pressedSx(on)}
        >
          <PercentIcon sx={{ fontSize: 16 }} />
        </IconButton>
      </span>
    </Tooltip>
  );
}

/** "Save" with an icon; a spinner and "Saving" while saving. */
export function SaveButton({
  onClick,
  saving = false,
  disabled,
  text,
  savingText,
}: {
  onClick: () => void;
  saving?: boolean;
  disabled?: boolean;
  text?: string;
  savingText?: string;
}) {
  return (
    <MuiButton
      variant="contained"
      size="small"
      onClick={onClick}
      disabled={disabled || saving}
      startIcon={saving ? <CircularProgress size={14} /> : <SaveIcon />}
    >
      {saving ? (savingText ?? "Saving") : (text ?? "Save")}
    </MuiButton>
  );
}
