import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { Box, MenuItem, Select, TextField, Typography } from "@mui/material";
import FolderIcon from "@mui/icons-material/Folder";
import InsertDriveFileOutlinedIcon from "@mui/icons-material/InsertDriveFileOutlined";
import ArrowUpwardIcon from "@mui/icons-material/ArrowUpward";
import { Modal } from "../shared/components/Modal";
import { errorText, sizeText } from "../format/format";
import {
  HostDialogResult,
  HostListFolder,
  joinPath,
  matchesFilter,
  splitPath,
  withFilterExtension,
  type FolderListing,
  type HostDialogRequest,
} from "./hostApi";
import { colors } from "../shared/palette";
import { useConfirm } from "../shared/components/useConfirm";
import { useLatestRequest } from "../shared/latestRequest";

/** The browser host's open and save dialog: a path field and a folder listing served by the host. */
export function FileDialog({ request }: { request: HostDialogRequest }) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState("");
  const [name, setName] = useState(request.default_filename);
  const [filterIndex, setFilterIndex] = useState(0);
  const [pathField, setPathField] = useState("");
  const [answered, setAnswered] = useState(false);

  // The newest listing asked for: only its answer is shown, and Open waits for it.
  const requests = useLatestRequest();
  const asked = useRef<{ path: string; listing: Promise<FolderListing | null> } | null>(null);
  // A listing's path goes into the path field unless someone is typing there: the field has
  // the focus (a path about to be typed would be added to it), or a path was typed since the
  // user last went to a folder (the start folder's listing may come after the typing began).
  const typedPath = useRef(false);
  const pathInput = useRef<HTMLInputElement>(null);

  const list = useCallback(
    async (path: string) => {
      const isLatest = requests.start();
      const listing = HostListFolder(path).then(
        (l) => {
          if (!isLatest()) return l;
          // At once, so that the field shows it before the next key or click can come.
          flushSync(() => {
            setListing(l);
            if (!typedPath.current && document.activeElement !== pathInput.current) setPathField(l.path);
            setError("");
          });
          return l;
        },
        (err: unknown) => {
          if (isLatest()) setError(errorText(err, "Cannot list the folder"));
          return null;
        },
      );
      asked.current = { path, listing };
      // A listing overtaken by a newer one counts as done: the newer one decides.
      return (await listing) !== null || !isLatest();
    },
    [requests],
  );
  /** Goes to a folder the user chose: its listing's path may replace what was typed. */
  const go = (path: string) => {
    typedPath.current = false;
    return list(path);
  };

  useEffect(() => {
    setName(request.default_filename);
    setAnswered(false);
    void list(request.default_directory).then((ok) => {
      if (!ok && request.default_directory !== "") void list("");
    });
  }, [request.id, request.default_directory, request.default_filename, list]);

  const filter = request.filters[filterIndex];
  const entries = useMemo(
    () => (listing?.entries ?? []).filter((e) => e.dir || !filter || matchesFilter(e.name, filter.pattern)),
    [listing, filter],
  );

  const answer = (path: string) => {
    if (answered) return;
    setAnswered(true);
    HostDialogResult(request.id, path).catch((err: unknown) => {
      setAnswered(false);
      setError(errorText(err, "The dialog could not be answered"));
    });
  };

  const isSave = request.kind === "save";
  const replace = useConfirm({ title: "Replace file", confirmText: "Replace", declineText: "Cancel" });

  // A save gets the filter's extension when the name has none; onto an existing file it
  // asks first, as a desktop dialog does.
  const take = async (typed: string) => {
    const path = isSave ? withFilterExtension(typed, filter?.pattern) : typed;
    if (isSave) {
      const { folder, name: file } = splitPath(path);
      const exists = await (async () => {
        try {
          const l = folder === listing?.path ? listing : await HostListFolder(folder);
          return l.entries.some((e) => !e.dir && e.name === file);
        } catch {
          return false; // an unreadable folder: the backend reports what writing there does
        }
      })();
      if (exists && !(await replace.confirm(`A file named "${file}" already exists. Do you want to replace it?`)))
        return;
    }
    answer(path);
  };

  const choose = async () => {
    const typed = pathField.trim();
    // The folder on its way (typed and asked for a moment ago) is the one shown once it comes.
    const pending = asked.current;
    const waited = pending !== null && (typed === "" || typed === pending.path);
    const shown = waited ? await pending.listing : listing;
    // A typed folder is opened (the field may keep it as typed, "/home/u/sub/" for its listing's
    // "/home/u/sub"); a typed file path is taken as it is.
    if (typed !== "" && !(shown && (waited || typed === shown.path))) {
      if (await go(typed)) return;
      await take(typed);
      return;
    }
    if (!shown || name.trim() === "") return;
    await take(joinPath(shown.path, name.trim()));
  };

  return (
    <Modal
      open
      size="3xl"
      testId="host-file-dialog"
      title={request.title || (isSave ? "Save" : "Open")}
      onClose={() => answer("")}
      closeText="Cancel"
      action={{ text: isSave ? "Save" : "Open", onClick: () => void choose(), disabled: answered }}
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
        <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
          <Box
            component="button"
            type="button"
            aria-label="Parent folder"
            title="Parent folder"
            disabled={!listing?.parent}
            onClick={() => listing?.parent && void go(listing.parent)}
            sx={{
              border: `1px solid ${colors.ombrelGray[300]}`,
              background: "#fff",
              borderRadius: 1,
              cursor: "pointer",
              p: 0.5,
              display: "flex",
            }}
          >
            <ArrowUpwardIcon fontSize="small" />
          </Box>
          <TextField
            size="small"
            fullWidth
            label="Path"
            value={pathField}
            inputRef={pathInput}
            onChange={(e) => {
              typedPath.current = true;
              setPathField(e.target.value);
            }}
            slotProps={{ htmlInput: { "data-testid": "host-file-dialog-path" }, inputLabel: { shrink: true } }}
          />
        </Box>
        {error && <Typography sx={{ color: "#dc2626", fontSize: 13 }}>{error}</Typography>}
        <Box
          role="listbox"
          aria-label="Folder contents"
          data-testid="host-file-dialog-list"
          data-outside-click-ignore
          sx={{ height: 320, overflowY: "auto", border: `1px solid ${colors.ombrelGray[200]}`, borderRadius: 1 }}
        >
          {entries.map((e) => (
            <Box
              key={e.name}
              role="option"
              aria-selected={!e.dir && e.name === name}
              data-entry={e.name}
              onClick={() => (e.dir ? void go(joinPath(listing!.path, e.name)) : setName(e.name))}
              onDoubleClick={() => {
                if (!e.dir && listing) void take(joinPath(listing.path, e.name));
              }}
              sx={{
                display: "flex",
                alignItems: "center",
                gap: 1,
                px: 1,
                py: 0.5,
                fontSize: 13,
                cursor: "pointer",
                background: !e.dir && e.name === name ? colors.almondineMist[500] : "transparent",
                "&:hover": { background: colors.sageGarden[300] },
              }}
            >
              {e.dir ? (
                <FolderIcon sx={{ fontSize: 18, color: colors.ombrelDarkYellow[600] }} />
              ) : (
                <InsertDriveFileOutlinedIcon sx={{ fontSize: 18 }} />
              )}
              <Box sx={{ flex: 1 }}>{e.name}</Box>
              {!e.dir && <Box sx={{ color: colors.ombrelGray[600] }}>{sizeText(e.size)}</Box>}
            </Box>
          ))}
        </Box>
        <Box sx={{ display: "flex", gap: 1 }}>
          <TextField
            size="small"
            fullWidth
            label="File name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            slotProps={{ htmlInput: { "data-testid": "host-file-dialog-name" }, inputLabel: { shrink: true } }}
          />
          {request.filters.length > 0 && (
            <Select
              size="small"
              value={filterIndex}
              onChange={(e) => setFilterIndex(Number(e.target.value))}
              sx={{ minWidth: 200 }}
            >
              {request.filters.map((f, i) => (
                <MenuItem key={i} value={i}>
                  {f.display_name} ({f.pattern})
                </MenuItem>
              ))}
            </Select>
          )}
        </Box>
      </Box>
      {replace.dialog}
    </Modal>
  );
}
