import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Box, IconButton, Tooltip, Typography } from "@mui/material";
import CloseIcon from "@mui/icons-material/Close";
import FolderOpenIcon from "@mui/icons-material/FolderOpen";
import NoteAddIcon from "@mui/icons-material/NoteAdd";
import InsertDriveFileIcon from "@mui/icons-material/InsertDriveFile";
import {
  ClearSessionRecentFiles,
  FileDropHandler,
  GetSessionRecentProjectPaths,
  LoadProjectFile,
  OpenImportHandler,
  OpenTulxFile,
  RemoveSessionRecentFile,
  TriggerOpenFromSkyloModal,
} from "../bridge/app";
import { DROP_TARGET_ATTRIBUTE, EventsOn, OnFileDrop, OnFileDropOff, PageEvent } from "../bridge/events";
import { BetaBadge, CloudMark } from "../shared/components/Marks";
import { errorText, fileName } from "../format/format";
import { isAvailable } from "../domain/features";
import { toast } from "../shared/toast";
import { colors } from "../shared/palette";

const dropTarget = { [DROP_TARGET_ATTRIBUTE]: "" };

function report(what: string) {
  return (err: unknown) => toast.error(errorText(err, what));
}

function BigButton({
  onClick,
  children,
  testId,
  disabled = false,
}: {
  onClick: () => void;
  children: ReactNode;
  testId: string;
  disabled?: boolean;
}) {
  return (
    <Box
      component="button"
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      sx={{
        width: 180,
        height: 180,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 1,
        borderRadius: 3,
        border: `1px solid ${colors.sageGarden[900]}`,
        background: "#fff",
        cursor: "pointer",
        fontFamily: "inherit",
        fontSize: 16,
        fontWeight: 600,
        color: "#1A1A1A",
        "&:hover": { background: colors.sageGarden[200] },
        "&:disabled": { cursor: "default", opacity: 0.45, background: "#fff" },
      }}
    >
      {children}
    </Box>
  );
}

function Hint({ children }: { children: ReactNode }) {
  return (
    <Box component="span" sx={{ fontSize: 12, fontWeight: 400, color: colors.ombrelGray[700] }}>
      {children}
    </Box>
  );
}

/** The page shown while no project is open. */
export function StartPage() {
  const [recent, setRecent] = useState<string[]>([]);
  const [dragging, setDragging] = useState(false);

  const latest = useRef(0);
  const loadRecent = useCallback(async () => {
    const request = ++latest.current;
    try {
      const paths = (await GetSessionRecentProjectPaths()) ?? [];
      if (request === latest.current) setRecent([...paths].reverse());
    } catch (err) {
      console.error("error loading the recent projects", err);
    }
  }, []);

  // The first page of a start may ask before the backend has read its session: ask
  // again when it says it has started.
  useEffect(() => {
    void loadRecent();
    return EventsOn(PageEvent.StartupComplete, () => void loadRecent());
  }, [loadRecent]);

  useEffect(() => {
    OnFileDrop((x, y, paths) => {
      setDragging(false);
      FileDropHandler(x, y, paths).catch(report("Failed to open the dropped file"));
    }, true);
    return () => OnFileDropOff();
  }, []);

  return (
    <Box data-testid="start-page" sx={{ display: "flex", gap: 6, p: 6, height: "100%", boxSizing: "border-box" }}>
      <Box sx={{ width: 320, flex: "0 0 320px" }} data-testid="recent-projects">
        <Box sx={{ display: "flex", alignItems: "baseline", justifyContent: "space-between", mb: 1 }}>
          <Typography sx={{ fontWeight: 700, fontSize: 16 }}>Recent projects</Typography>
          <Box
            component="button"
            type="button"
            onClick={() => {
              ClearSessionRecentFiles()
                .catch(report("Failed to clear the recent projects"))
                .finally(() => void loadRecent());
            }}
            sx={{
              border: "none",
              background: "none",
              cursor: "pointer",
              fontFamily: "inherit",
              fontSize: 13,
              textDecoration: "underline",
              color: colors.darkForest[800],
            }}
          >
            Clear
          </Box>
        </Box>
        <Box component="ul" sx={{ listStyle: "none", m: 0, p: 0 }}>
          {recent.map((path) => (
            <Box
              component="li"
              key={path}
              data-testid="recent-project"
              sx={{ display: "flex", alignItems: "center", gap: 0.5 }}
            >
              <Tooltip title={path} placement="right">
                <Box
                  component="button"
                  type="button"
                  onClick={() => LoadProjectFile(path).catch(report("Failed to open the project"))}
                  sx={{
                    flex: 1,
                    display: "flex",
                    alignItems: "center",
                    gap: 1,
                    textAlign: "left",
                    border: "none",
                    background: "none",
                    py: 0.75,
                    px: 1,
                    borderRadius: 1,
                    cursor: "pointer",
                    fontFamily: "inherit",
                    fontSize: 14,
                    overflow: "hidden",
                    "&:hover": { background: colors.sageGarden[300] },
                  }}
                >
                  <InsertDriveFileIcon sx={{ fontSize: 16, color: colors.darkForest[700] }} />
                  <Box component="span" sx={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                    {fileName(path)}
                  </Box>
                </Box>
              </Tooltip>
              <IconButton
                size="small"
                aria-label={`Remove ${fileName(path)} from the recent projects`}
                onClick={() => {
                  RemoveSessionRecentFile(path)
                    .catch(report("Failed to remove the project from the list"))
                    .finally(() => void loadRecent());
                }}
              >
                <CloseIcon sx={{ fontSize: 14 }} />
              </IconButton>
            </Box>
          ))}
        </Box>
      </Box>
      <Box
        {...dropTarget}
        data-testid="start-main"
        onDragEnter={() => setDragging(true)}
        onDragOver={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        sx={{
          position: "relative",
          flex: 1,
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
          gap: 3,
        }}
      >
        <Box sx={{ display: "flex", gap: 3 }}>
          <BigButton
            testId="open-from-cloud"
            disabled={!isAvailable("openFromCloud")}
            onClick={() => TriggerOpenFromSkyloModal().catch(report("Failed to open from Skylo"))}
          >
            <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
              <span>Open from</span> <BetaBadge />
            </Box>
            <CloudMark height={20} />
          </BigButton>
          <BigButton testId="open-project" onClick={() => OpenTulxFile().catch(report("Failed to open the project"))}>
            <FolderOpenIcon sx={{ fontSize: 40, color: colors.darkForest[700] }} />
            <span>Open project</span>
            <Hint>.tulx</Hint>
          </BigButton>
          <BigButton
            testId="new-project"
            disabled={!isAvailable("importFile")}
            onClick={() => OpenImportHandler().catch(report("Failed to start the import"))}
          >
            <NoteAddIcon sx={{ fontSize: 40, color: colors.darkForest[700] }} />
            <span>New project</span>
            <Hint>.xlsx/.csv</Hint>
          </BigButton>
        </Box>
        <Typography sx={{ fontStyle: "italic", color: colors.ombrelGray[700] }}>Or drag a file to open</Typography>
        {dragging && (
          <Box
            {...dropTarget}
            data-testid="drop-overlay"
            onDragLeave={() => setDragging(false)}
            onDragEnd={() => setDragging(false)}
            onMouseOut={() => setDragging(false)}
            onDrop={(e) => {
              e.preventDefault();
              setDragging(false);
              // A browser does not tell the page where a dropped file lives.
              if (document.documentElement.dataset.host === "browser") {
                toast.info("Dropped files open in the desktop window; here use Open project or New project.");
              }
            }}
            onDragOver={(e) => e.preventDefault()}
            sx={{
              position: "absolute",
              inset: 0,
              border: `3px dashed ${colors.darkForest[500]}`,
              borderRadius: 3,
              background: "rgba(246, 247, 243, 0.9)",
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
            }}
          >
            <InsertDriveFileIcon sx={{ fontSize: 64, color: colors.darkForest[700] }} />
          </Box>
        )}
      </Box>
    </Box>
  );
}
