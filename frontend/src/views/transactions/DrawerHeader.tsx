import { useCallback, useEffect, useState } from "react";
import { Autocomplete, Box, IconButton, Popover, TextField, Typography } from "@mui/material";
import ChevronLeftIcon from "@mui/icons-material/ChevronLeft";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import { GetFilteredDistinctColumnValues, GetLumexAccessible, ImportLumexDataFromSkylo } from "../../bridge/app";
import { listenAll, PageEvent } from "../../bridge/events";
import { useColumns } from "../../state/Columns";
import { useData } from "../../state/Data";
import { useSettings } from "../../state/Settings";
import { Button } from "../../shared/components/Button";
import { BetaBadge, CloudMark } from "../../shared/components/Marks";
import { EditToggle } from "../../shared/components/misc";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { relativeTime } from "../../format/format";
import { useKey } from "../../shared/hooks";
import { toast } from "../../shared/toast";
import { badgeGradient, badgeTextColor, neighbours, rgbText } from "../../domain/transactionItem";
import { useTransactionData, type DrawerView } from "../../state/TransactionData";
import { useActiveCategorization, useItemValue } from "./useActiveCategory";

/** Whether end-to-end data can be reached: asked once, then every access check's answer. */
export function useLumexAccessible(): boolean {
  const [ok, setOk] = useState(false);
  useEffect(() => {
    let live = true;
    GetLumexAccessible().then(
      (v) => live && setOk(!!v),
      () => live && setOk(false),
    );
    const off = listenAll([[PageEvent.LumexAccessChecked, (v) => setOk(!!v)]]);
    return () => {
      live = false;
      off();
    };
  }, []);
  return ok;
}

function CategoryBadge() {
  const { referenceVal } = useTransactionData();
  const active = useActiveCategorization();
  const value = useItemValue(active.name, referenceVal);
  if (!active.name || value === null || value === undefined) return null;
  const c = active.colorOf(String(value)) ?? { r: 200, g: 200, b: 200 };
  const [from, to] = badgeGradient(c);
  return (
    <Box
      data-testid="category-badge"
      sx={{
        px: 1.5,
        py: 0.5,
        borderRadius: 1,
        fontWeight: 700,
        background: `linear-gradient(${rgbText(from)}, ${rgbText(to)})`,
        color: badgeTextColor(c),
      }}
    >
      {String(value)}
    </Box>
  );
}

function ItemSelector() {
  const { referenceVal, setReferenceVal } = useTransactionData();
  const { idColumn } = useColumns();
  const [options, setOptions] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  useEffect(() => {
    if (!idColumn || typed === "") {
      setOptions([]);
      return;
    }
    let live = true;
    GetFilteredDistinctColumnValues(idColumn.name, typed, 100).then(
      (list) => live && setOptions((list ?? []).map((v) => String(v ?? ""))),
      (err: unknown) => console.error("error searching items", err),
    );
    return () => {
      live = false;
    };
  }, [typed, idColumn]);
  return (
    <Autocomplete
      size="small"
      sx={{ width: 240 }}
      options={options}
      value={null}
      inputValue={typed}
      filterOptions={(o) => o}
      onInputChange={(_e, v, reason) => reason !== "reset" && setTyped(v)}
      onChange={(_e, v) => {
        if (v !== null) setReferenceVal(v);
        setTyped("");
      }}
      noOptionsText="Begin typing to search"
      slotProps={{ popper: { sx: { zIndex: 1500 } } }}
      renderInput={(p) => (
        <TextField
          {...p}
          placeholder={idColumn?.name ?? ""}
          inputProps={{ ...p.inputProps, "data-testid": "item-search" }}
        />
      )}
      key={referenceVal ?? ""}
    />
  );
}

function LumexImportStatus({ importedAt }: { importedAt: string }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const at = new Date(importedAt);
  const run = async () => {
    try {
      await ImportLumexDataFromSkylo();
    } catch {
      toast.error("Failed to import End2End data from Skylo");
    }
    setAnchor(null);
  };
  return (
    <>
      <Button variant="plain" onClick={(e) => setAnchor(e.currentTarget as HTMLElement)}>
        {` Updated ${Number.isNaN(at.getTime()) ? "" : relativeTime(at)}`}
      </Button>
      <Popover open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)} sx={{ zIndex: 1500 }}>
        <Box sx={{ p: 2, maxWidth: 320, display: "flex", flexDirection: "column", gap: 1 }}>
          <Button onClick={() => void run()}>
            <CloudMark /> Import End2End data from Skylo <BetaBadge />
          </Button>
          <Typography sx={{ fontSize: 13 }}>
            This will update your project with the latest End2End data from Skylo.
          </Typography>
        </Box>
      </Popover>
    </>
  );
}

export interface DrawerHeaderProps {
  view: DrawerView;
  editMode: boolean;
  onToggleEdit(): void;
}

/** Badge, item search, navigation among the grid's rows, import and edit switch. */
export function DrawerHeader({ view, editMode, onToggleEdit }: DrawerHeaderProps) {
  const { referenceVal, setReferenceVal, hasLumexData } = useTransactionData();
  const { idColumn, textColumns } = useColumns();
  const { data } = useData();
  const { settings, updateInfoViewSettings } = useSettings();
  const accessible = useLumexAccessible();
  const { prev, next } = neighbours(data?.rows, idColumn?.name ?? "", referenceVal);
  const go = useCallback((id: string | null) => id !== null && setReferenceVal(id), [setReferenceVal]);
  useKey("ArrowLeft", (e) => {
    if (isTyping(e)) return;
    go(prev);
  });
  useKey("ArrowRight", (e) => {
    if (isTyping(e)) return;
    go(next);
  });
  const importedAt = settings?.E2EImportedDateTime ?? "";
  const imported = accessible && hasLumexData && importedAt !== "";
  const info = settings?.InfoViewSettings;
  const textOptions = [...textColumns]
    .sort((a, b) => a.name.localeCompare(b.name))
    .map((c) => ({ label: c.name, value: c.name }));

  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, flexWrap: "wrap", py: 1 }}>
      <CategoryBadge />
      <ItemSelector />
      {editMode && (
        <SearchSelect
          options={textOptions}
          value={info?.description_column || null}
          placeholder="Description column"
          onChange={(v) =>
            void updateInfoViewSettings({
              ...(info ?? {}),
              description_column: v ?? "",
            })
          }
        />
      )}
      <IconButton aria-label="Previous item" disabled={prev === null} onClick={() => go(prev)}>
        <ChevronLeftIcon />
      </IconButton>
      <IconButton aria-label="Next item" disabled={next === null} onClick={() => go(next)}>
        <ChevronRightIcon />
      </IconButton>
      <Box sx={{ flex: 1 }} />
      {!imported && (
        <Button
          onClick={() =>
            void ImportLumexDataFromSkylo().catch((err: unknown) => console.error("error importing End2End data", err))
          }
        >
          <CloudMark /> Import End2End data <BetaBadge />
        </Button>
      )}
      {imported && view !== "info" && <LumexImportStatus importedAt={importedAt} />}
      <EditToggle on={editMode} onToggle={onToggleEdit} />
    </Box>
  );
}

/** Arrow keys inside a text box move the caret, not the item. */
function isTyping(e: KeyboardEvent): boolean {
  const t = e.target as HTMLElement | null;
  return !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
}
