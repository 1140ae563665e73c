import { useCallback, useEffect, useMemo, useState } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import {
  Box,
  CircularProgress,
  Tab,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  Tabs,
  Typography,
} from "@mui/material";
import {
  GetFilter,
  GetFilterPreviewData,
  GetFilterPreviewDataCount,
  RecalculateAllData,
  UpdateFilter,
} from "../../bridge/app";
import { Button } from "../../shared/components/Button";
import { Modal } from "../../shared/components/Modal";
import { useConfirm } from "../../shared/components/useConfirm";
import { compareColumns, errorText, formatCell, formatNumber } from "../../format/format";
import { toast } from "../../shared/toast";
import { VirtualGrid, usePagedRows, type GridColumn } from "../../shared/grid";
import { useColumns } from "../../state/Columns";
import { useLoading } from "../../state/Loading";
import {
  asCriteria,
  criterionEquals,
  firstIsOr,
  hasUnreadableNumber,
  plainNumberTargets,
  withFirstAnd,
  type Criterion,
} from "../../domain/criteria";
import { useProjectNumberFormat } from "../../state/Settings";
import { OrFirstNotice } from "../../shared/components/OrFirstNotice";
import type { app } from "../../bridge/records";
import { CriterionEditor, criterionOf, draftOf, emptyDraft, type EditorDraft } from "./CriterionEditor";
import { saveHeld, useNumberScope } from "../../shared/components/numberScope";

type View = "list" | "new" | "edit";
type Count = number | { error: string } | null;
const TITLES: Record<View, string> = {
  list: "Advanced Filters",
  new: "New advanced filter",
  edit: "Edit advanced filter",
};
const UNSAVED =
  "You have unsaved changes. Are you sure you want to close without saving? All unsaved changes will be lost.";

function Preview({ criteria, excluded }: { criteria: Criterion[]; excluded: boolean }) {
  const loader = useMemo(
    () => (offset: number, limit: number) => GetFilterPreviewData(criteria, excluded, limit, offset, "", "asc", true),
    [criteria, excluded],
  );
  const onFirstError = useCallback((err: unknown) => toast.error(errorText(err, "Failed to load the preview")), []);
  const pages = usePagedRows<app.DataHolder>(loader, { firstPageSize: 100, onFirstError });
  const cols = useMemo(() => [...(pages.first?.columns ?? [])].sort(compareColumns), [pages.first]);
  const model = useMemo<GridColumn[]>(
    () => [
      { id: "__row", pinned: true, width: 56, header: "", cell: (_r, i) => i + 1 },
      ...cols.map<GridColumn>((c) => ({
        id: c.name,
        header: c.name,
        headerTitle: c.name,
        width: 140,
        align: c.type === "Number" ? "right" : "left",
        cell: (r) => (r ? formatCell(r[c.name], c.type, false) : null),
      })),
    ],
    [cols],
  );
  return (
    <Box sx={{ height: 320 }}>
      <VirtualGrid
        columns={model}
        rowCount={pages.first?.row_count ?? 0}
        rowAt={pages.rowAt}
        onRangeChange={pages.ensureRange}
        version={pages.version}
        resetKey={pages.generation}
        testId="filter-preview"
      />
    </Box>
  );
}

/** The pre-filter: its criteria, previews of the rows it keeps and removes, and an editor. */
export function AdvancedFilterDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  // the Number field: a refused text holds the save back, a typed number lifts what its absence holds
  const entries = useNumberScope();
  const { importColumns } = useColumns();
  const loading = useLoading();
  const [criteria, setCriteria] = useState<Criterion[]>([]);
  const [reading, setReading] = useState(false);
  const [selected, setSelected] = useState<number | null>(null);
  const [view, setView] = useState<View>("list");
  const [changed, setChanged] = useState(false);
  const [tab, setTab] = useState<"included" | "excluded">("included");
  // a count, null while it is asked, or why it cannot be taken
  const [counts, setCounts] = useState<{ included: Count; excluded: Count }>({
    included: null,
    excluded: null,
  });
  const [draft, setDraft] = useState<EditorDraft>(emptyDraft);
  const [veiled, setVeiled] = useState(false);

  const readRequests = useLatestRequest();
  const read = useCallback(async () => {
    const isLatest = readRequests.start();
    setReading(true);
    try {
      const list = asCriteria(await GetFilter());
      if (isLatest()) setCriteria(list);
    } catch (err) {
      if (isLatest()) toast.error(errorText(err, "Failed to read the filter"));
    } finally {
      if (isLatest()) setReading(false);
    }
  }, [readRequests]);

  useEffect(() => {
    if (!open) return;
    setView("list");
    setSelected(null);
    setChanged(false);
    setTab("included");
    setVeiled(false);
    void read();
  }, [open, read]);

  // Both counts follow the criteria; only the latest answers count.
  const countRequests = useLatestRequest();
  useEffect(() => {
    if (!open) return;
    const isLatest = countRequests.start();
    setCounts({ included: null, excluded: null });
    for (const excluded of [false, true]) {
      GetFilterPreviewDataCount(criteria, excluded)
        .then((n) => {
          if (isLatest()) setCounts((c) => ({ ...c, [excluded ? "excluded" : "included"]: Number(n ?? 0) }));
        })
        .catch((err: unknown) => {
          console.error("error counting the preview", err);
          const error = errorText(err, "The rows could not be counted");
          if (isLatest()) setCounts((c) => ({ ...c, [excluded ? "excluded" : "included"]: { error } }));
        });
    }
  }, [open, criteria, countRequests]);

  const typeOf = (name: string) => importColumns.find((c) => c.name === name)?.type ?? "";
  const edited = view === "edit" && selected !== null ? criteria[selected] : undefined;
  const current = draft.column ? criterionOf(draft, typeOf(draft.column)) : null;
  const dirty =
    view === "new"
      ? draft !== emptyDraft
      : edited !== undefined && current !== null && !criterionEquals(current, edited);
  // A criterion without targets would remove nothing (the backend leaves it out), and a
  // Number field holding text that is no number gives none: neither is saved.
  const saveDisabled = saveHeld(
    !draft.column ||
      draft.targets.length === 0 ||
      hasUnreadableNumber(typeOf(draft.column), draft.targets) ||
      (view === "edit" && !dirty),
    entries,
  );

  const write = async (list: Criterion[]) => {
    try {
      await UpdateFilter(withFirstAnd(list));
      setChanged(true);
      return true;
    } catch (err) {
      toast.error(errorText(err, "Failed to save the filter"));
      return false;
    }
  };

  const save = async () => {
    if (saveDisabled || current === null) return;
    const list = view === "new" ? [...criteria, current] : criteria.map((c, i) => (i === selected ? current : c));
    if (!(await write(list))) return;
    await read();
    setView("list");
  };

  const deleteConfirm = useConfirm({ title: "Delete criterion", confirmText: "Delete", declineText: "Cancel" });
  const remove = async () => {
    if (selected === null) return;
    if (!(await deleteConfirm.confirm("Are you sure you want to delete the selected criterion?"))) return;
    const at = selected;
    if (!(await write(criteria.filter((_, i) => i !== at)))) return;
    setView("list");
    setSelected(null);
    await read();
  };

  const closeConfirm = useConfirm({
    title: "Unsaved changes",
    confirmText: "Close without saving",
    declineText: "Cancel",
    secondaryAction: saveDisabled ? undefined : { text: "Save & close", onClick: () => void save() },
  });

  const close = async () => {
    if (view !== "list") {
      if (dirty) {
        if (await closeConfirm.confirm(UNSAVED)) setView("list");
      } else setView("list");
      return;
    }
    if (!changed) {
      onClose();
      return;
    }
    setVeiled(true);
    loading.add();
    loading.setText("Processing data");
    try {
      await RecalculateAllData();
    } catch (err) {
      console.error("error recalculating after the filter changed", err);
      toast.error(errorText(err, "Could not process the data with the new filter"), { duration: 25000 });
    }
    onClose();
    loading.done();
  };

  // The criterion edited first in the list is AND, whatever was stored.
  const editsFirst = view === "new" ? criteria.length === 0 : selected === 0;
  // A number stored as typed in the project's format opens as the plain number it reads as.
  const numberFormat = useProjectNumberFormat();
  const startEdit = (v: View) => {
    if (v === "edit" && selected !== null) {
      const d = { ...draftOf(criteria[selected]), ...(selected === 0 ? { logic: "AND" } : {}) };
      if (numberFormat !== null && typeOf(d.column) === "Number")
        d.targets = plainNumberTargets(d.targets, numberFormat);
      setDraft(d);
    } else setDraft(emptyDraft);
    setView(v);
  };

  const count = (n: Count) =>
    n === null ? <CircularProgress size={10} /> : typeof n === "number" ? formatNumber(n, false) : "!";
  const countErrors = [
    ...new Set([counts.included, counts.excluded].flatMap((n) => (n && typeof n === "object" ? [n.error] : []))),
  ];

  return (
    <Modal
      open={open}
      onClose={() => void close()}
      title={TITLES[view]}
      size="6xl"
      closeText="Close"
      disableClose={veiled}
      action={view === "list" ? undefined : { text: "Save", onClick: () => void save(), disabled: saveDisabled }}
      secondaryAction={view === "edit" ? { text: "Delete", onClick: () => void remove(), color: "danger" } : undefined}
      testId="advanced-filter-dialog"
      numbers={entries}
    >
      <Box sx={{ position: "relative", opacity: veiled ? 0.4 : 1, pointerEvents: veiled ? "none" : "auto" }}>
        {view === "list" ? (
          <>
            <Typography sx={{ fontSize: 13, mb: 1 }}>
              Pre-filtering removes the filtered items. <br />
              This means that if you a filter on <i>Item Group</i> being equal to <i>A</i>, then it will <b>remove</b>{" "}
              all rows where <i>Item Group</i> is equal to <i>A</i>.
            </Typography>
            {!reading && firstIsOr(criteria) && <OrFirstNotice />}
            <Box sx={{ display: "flex", gap: 2 }}>
              <Box sx={{ flex: 1 }}>
                {reading ? (
                  <CircularProgress size={20} data-testid="filter-reading" />
                ) : (
                  <Table size="small" data-testid="filter-table">
                    <TableHead>
                      <TableRow>
                        <TableCell>Logic</TableCell>
                        <TableCell>Column</TableCell>
                        <TableCell>Compare type</TableCell>
                        <TableCell>Target values</TableCell>
                      </TableRow>
                    </TableHead>
                    <TableBody>
                      {criteria.map((c, i) => (
                        <TableRow
                          key={i}
                          hover
                          selected={selected === i}
                          onClick={() => setSelected(i)}
                          sx={{ cursor: "pointer" }}
                        >
                          <TableCell>{c.LogicOperator}</TableCell>
                          <TableCell>{c.Column?.Name}</TableCell>
                          <TableCell>{c.CompareType}</TableCell>
                          <TableCell>{`{${(c.Target ?? []).join(", ")}}`}</TableCell>
                        </TableRow>
                      ))}
                    </TableBody>
                  </Table>
                )}
              </Box>
              <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
                <Button onClick={() => startEdit("new")}>New</Button>
                {selected !== null && (
                  <>
                    <Button onClick={() => startEdit("edit")}>Edit</Button>
                    <Button onClick={() => void remove()}>Delete</Button>
                  </>
                )}
              </Box>
            </Box>
            <Tabs value={tab} onChange={(_e, v) => setTab(v)} sx={{ mt: 2 }}>
              <Tab
                value="included"
                label={<span data-testid="included-tab">Included data ({count(counts.included)})</span>}
              />
              <Tab
                value="excluded"
                label={<span data-testid="excluded-tab">Excluded data ({count(counts.excluded)})</span>}
              />
            </Tabs>
            {countErrors.map((e) => (
              <Typography key={e} data-testid="filter-count-error" sx={{ fontSize: 13, color: "error.main", mt: 1 }}>
                {e}
              </Typography>
            ))}
            {!reading && <Preview criteria={criteria} excluded={tab === "excluded"} />}
          </>
        ) : (
          <CriterionEditor draft={draft} first={editsFirst} onChange={setDraft} />
        )}
      </Box>
      {deleteConfirm.dialog}
      {closeConfirm.dialog}
    </Modal>
  );
}
