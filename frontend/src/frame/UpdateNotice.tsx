import { Box } from "@mui/material";
import SystemUpdateAltIcon from "@mui/icons-material/SystemUpdateAlt";
import { useVersion } from "../state/Version";
import { EventsEmit, PageEvent } from "../bridge/events";
import { colors } from "../shared/palette";

/** "New version available!" while an update is on offer; a click opens the update dialog. */
export function UpdateNotice() {
  const { availableUpdate } = useVersion();
  if (!availableUpdate) return null;
  const version = availableUpdate.version || "the latest version";
  return (
    <Box
      component="button"
      type="button"
      title={`Click to update to ${version}`}
      onClick={() => EventsEmit(PageEvent.GetLatestVersion)}
      sx={{
        display: "inline-flex",
        alignItems: "center",
        gap: 0.5,
        border: "none",
        background: colors.tangerine[100],
        borderRadius: "6px",
        px: 1,
        py: 0.5,
        cursor: "pointer",
        fontFamily: "inherit",
        fontSize: 13,
      }}
    >
      <SystemUpdateAltIcon sx={{ fontSize: 16 }} />
      New version available!
    </Box>
  );
}
