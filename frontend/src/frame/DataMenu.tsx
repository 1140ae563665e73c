import { Box } from "@mui/material";
import HistoryIcon from "@mui/icons-material/History";
import UploadFileIcon from "@mui/icons-material/UploadFile";
import SwapHorizIcon from "@mui/icons-material/SwapHoriz";
import type { ReactNode } from "react";
import { Dropdown } from "../shared/components/Dropdown";
import { BetaBadge, CloudMark } from "../shared/components/Marks";
import { useSettings } from "../state/Settings";
import { ChangeDataFileMenuHandler, ImportFromConnectedBucket, UpdateDataFromFileMenuHandler } from "../bridge/app";
import { EventsEmit, PageEvent } from "../bridge/events";
import { errorText, parseDateText, relativeTime } from "../format/format";
import { toast } from "../shared/toast";
import { colors } from "../shared/palette";
import { isAvailable, type FeatureName } from "../domain/features";

function Entry({
  onClick,
  children,
  testId,
  feature,
}: {
  onClick: () => void;
  children: ReactNode;
  testId?: string;
  feature: FeatureName;
}) {
  return (
    <Box
      component="button"
      type="button"
      data-testid={testId}
      disabled={!isAvailable(feature)}
      onClick={onClick}
      sx={{
        display: "flex",
        flexDirection: "column",
        alignItems: "flex-start",
        gap: 0.25,
        width: "100%",
        border: "none",
        background: "transparent",
        textAlign: "left",
        px: 2,
        py: 1,
        cursor: "pointer",
        fontFamily: "inherit",
        fontSize: 14,
        "&:hover": { background: colors.sageGarden[200] },
        "&:disabled": { cursor: "default", opacity: 0.45, background: "transparent" },
      }}
    >
      {children}
    </Box>
  );
}

/** The data menu: when the data was imported and how to refresh it. */
export function DataMenu() {
  const { settings } = useSettings();
  const imported = settings?.ImportedDateTime ?? "";
  if (!imported) return null;
  const when = parseDateText(imported);
  const connected = (settings?.ConnectedBucket ?? "") !== "";
  return (
    <Dropdown
      testId="data-menu"
      label={
        <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.5 }}>
          <HistoryIcon sx={{ fontSize: 18 }} />
          Updated {when ? relativeTime(when) : imported}
        </Box>
      }
    >
      {(close) => (
        <Box sx={{ width: 320 }}>
          {connected ? (
            <Entry
              feature="updateFromCloud"
              onClick={() => {
                ImportFromConnectedBucket()
                  .catch((err: unknown) =>
                    toast.error(`Failed to import data from Skylo: ${errorText(err, "unknown error")}`),
                  )
                  .finally(close);
              }}
            >
              <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                Import data from Skylo <BetaBadge /> <CloudMark height={14} />
              </Box>
              <Box sx={{ fontSize: 12, color: colors.ombrelGray[700] }}>
                This will update your project with the latest data from Skylo.
              </Box>
            </Entry>
          ) : (
            <Entry
              feature="connect"
              onClick={() => {
                EventsEmit(PageEvent.ShowConnectModal);
                close();
              }}
            >
              <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                Connect to datasource in Skylo <BetaBadge /> <CloudMark height={14} />
              </Box>
              <Box sx={{ fontSize: 12, color: colors.ombrelGray[700] }}>
                This will allow you to update your project with the latest data from Skylo, without leaving Ombrel
                Vexlor.
              </Box>
            </Entry>
          )}
          <Entry
            feature="updateDataFromFile"
            onClick={() => {
              UpdateDataFromFileMenuHandler().catch((err: unknown) => console.error(err));
              close();
            }}
          >
            <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <UploadFileIcon sx={{ fontSize: 18 }} /> Update data from file
            </Box>
          </Entry>
          <Entry
            feature="changeDataFile"
            onClick={() => {
              ChangeDataFileMenuHandler().catch((err: unknown) => console.error(err));
              close();
            }}
          >
            <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <SwapHorizIcon sx={{ fontSize: 18 }} /> Change data file
            </Box>
          </Entry>
        </Box>
      )}
    </Dropdown>
  );
}
