// The right-hand side of the simulation page: run button, categorization choice, KPI
// pages and the tile grid.

import { useEffect, useState, type ReactNode } from "react";
import { Box, IconButton, Menu, MenuItem, Select, TextField, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import CheckIcon from "@mui/icons-material/Check";
import MoreVertIcon from "@mui/icons-material/MoreVert";
import {
  DndContext,
  PointerSensor,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { useNavigate } from "react-router-dom";
import { Button } from "../../shared/components/Button";
import { Modal } from "../../shared/components/Modal";
import { useConfirm } from "../../shared/components/useConfirm";
import { randomUUID } from "../../format/uuid";
import { colors } from "../../shared/palette";
import { DraggableCell } from "../../shared/components/DraggableCell";
import { useEditMode } from "../../state/EditMode";
import { useColumns } from "../../state/Columns";
import { useCategorizations } from "../../state/Categorizations";
import {
  EMPTY,
  firstFreeSlot,
  putKpi,
  removeKpi,
  swapSlots,
  tileLayout,
  type SimKpi,
} from "../../domain/simulationKpis";
import { useSimulation } from "./SimulationProvider";
import { KpiTile } from "./KpiTile";
import { CategoryLegend } from "./CategoryLegend";

export interface KpiPanelProps {
  hasChanges: boolean;
  saving: boolean;
  saveAllowed: boolean;
  onSaveAndRun(): void;
}

export type RunState = "running" | "saving" | "run" | "complete";

/** The run button's state, in order of precedence. */
export function runState(running: boolean, saving: boolean, changes: boolean, current: boolean): RunState {
  if (running) return "running";
  if (saving) return "saving";
  if (changes || !current) return "run";
  return "complete";
}

const RUN_TEXT: Record<RunState, string> = {
  running: "Running Simulation",
  saving: "Saving...",
  run: "Run Simulation",
  complete: "Simulation Complete",
};

function Tab({
  index,
  label,
  shown,
  edit,
  onShow,
  onEdit,
  onCopy,
  onDelete,
}: {
  index: number;
  label: string;
  shown: boolean;
  edit: boolean;
  onShow(): void;
  onEdit(): void;
  onCopy(): void;
  onDelete(): void;
}) {
  const drag = useDraggable({ id: `tab-${index}`, data: { tab: index }, disabled: !edit });
  const drop = useDroppable({ id: `tabslot-${index}`, data: { tab: index } });
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <Box ref={drop.setNodeRef} sx={{ display: "flex", alignItems: "center" }}>
      <Box
        ref={drag.setNodeRef}
        {...(edit ? drag.listeners : {})}
        {...(edit ? drag.attributes : {})}
        onClick={onShow}
        data-testid={`kpi-page-${index}`}
        sx={{
          px: 1.5,
          py: 0.5,
          cursor: "pointer",
          fontSize: 14,
          fontWeight: shown ? 700 : 500,
          borderBottom: `2px solid ${shown ? colors.darkForest[900] : "transparent"}`,
          outline: drop.isOver ? `1px dashed ${colors.darkForest[500]}` : "none",
        }}
      >
        {label === "" ? String(index) : label}
      </Box>
      {edit && (
        <>
          <IconButton size="small" aria-label="KPI page menu" onClick={(e) => setAnchor(e.currentTarget)}>
            <MoreVertIcon sx={{ fontSize: 16 }} />
          </IconButton>
          <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)}>
            <MenuItem onClick={() => (setAnchor(null), onEdit())}>Edit</MenuItem>
            <MenuItem onClick={() => (setAnchor(null), onCopy())}>Copy</MenuItem>
            <MenuItem onClick={() => (setAnchor(null), onDelete())}>Delete</MenuItem>
          </Menu>
        </>
      )}
    </Box>
  );
}

export function KpiPanel({ hasChanges, saving, saveAllowed, onSaveAndRun }: KpiPanelProps) {
  const sim = useSimulation();
  const { editMode, setEditMode } = useEditMode();
  const { idColumn } = useColumns();
  const { active } = useCategorizations();
  const navigate = useNavigate();
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const [editingId, setEditingId] = useState<string | null>(null);
  const [pageDialog, setPageDialog] = useState<{ id: string | null; label: string } | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const confirmKpi = useConfirm({ title: "Delete KPI", confirmText: "Delete", declineText: "Cancel" });
  const confirmPage = useConfirm({ title: "Delete KPI page", confirmText: "Delete", declineText: "Cancel" });

  useEffect(() => {
    if (editMode) setEditingId(null);
  }, [editMode]);

  const settings = sim.simulationSettings;
  const setups = settings?.kpi_setups ?? [];
  const withKpis = setups.map((s, i) => [s, i] as const).filter(([s]) => (s.kpis ?? []).length > 0);
  // Outside edit mode a single setup with KPIs is the shown one.
  useEffect(() => {
    if (!editMode && withKpis.length === 1 && sim.shownKPISetupIndex !== withKpis[0][1])
      sim.setShownKPISetupIndex(withKpis[0][1]);
  }, [editMode, withKpis.length, withKpis[0]?.[1], sim.shownKPISetupIndex]);

  const running = sim.isAnySimulationKpiLoading;
  const state = runState(running, saving, hasChanges, sim.mostRecentDataIsLoaded);
  const runEnabled =
    saveAllowed && (!(sim.mostRecentDataIsLoaded || sim.isAnyKpiLoading || saving) || (hasChanges && !saving));
  const run = () => {
    if (hasChanges) onSaveAndRun();
    else sim.loadKpiData().catch((err: unknown) => console.error("error running the simulation", err));
  };
  const stop = () => sim.cancelAllSimNow().catch(() => undefined);

  const shownKpis = sim.shownKPISetup?.kpis ?? [];
  const layout = tileLayout(shownKpis, editMode);
  const store = (next: typeof settings) => {
    if (next) void sim.updateSimulationSettings(next);
  };

  const createAt = (slot: SimKpi) => {
    if (!settings) return;
    const kpi: SimKpi = {
      ...slot,
      id: randomUUID(),
      is_simulation: true,
      aggregation: "COUNT",
      column: idColumn?.name ?? "",
    };
    store(putKpi(settings, sim.shownKPISetupIndex, kpi));
    setEditingId(kpi.id);
    sim.loadSingleKpiData(kpi);
  };
  const change = (kpi: SimKpi) => {
    if (kpi.column === EMPTY) {
      if (editMode) createAt(kpi);
      return;
    }
    if (settings) store(putKpi(settings, sim.shownKPISetupIndex, kpi));
  };
  const remove = async (kpi: SimKpi) => {
    if (!(await confirmKpi.confirm("Are you sure you want to delete this KPI?")) || !settings) return;
    store(removeKpi(settings, sim.shownKPISetupIndex, kpi.id));
  };
  const copy = (kpi: SimKpi) => {
    if (!settings) return;
    const slot = firstFreeSlot(shownKpis);
    const c = { ...structuredClone(kpi), id: randomUUID(), ...slot };
    store(putKpi(settings, sim.shownKPISetupIndex, c));
    setEditingId(c.id);
  };

  const onDragEnd = (e: DragEndEvent) => {
    const from = e.active.data.current as { x?: number; y?: number; tab?: number } | undefined;
    const to = e.over?.data.current as { x?: number; y?: number; tab?: number } | undefined;
    if (!from || !to || !settings) return;
    if (from.tab !== undefined && to.tab !== undefined) {
      void sim.moveKPISetups(from.tab, to.tab);
      return;
    }
    if (from.x === undefined || to.x === undefined) return;
    const setup = setups[sim.shownKPISetupIndex];
    if (!setup) return;
    const kpis = swapSlots(setup.kpis ?? [], { x: from.x, y: from.y! }, { x: to.x, y: to.y! });
    store({ ...settings, kpi_setups: setups.map((s, i) => (i === sim.shownKPISetupIndex ? { ...s, kpis } : s)) });
  };

  const showInGrid = () => {
    const kpiColumns = [...new Set(shownKpis.filter((k) => k.is_simulation).map((k) => k.column))];
    navigate("/data", {
      state: {
        clickSlicer: {
          LogicOperator: "AND",
          Column: { Name: "", ColumnType: "" },
          CompareType: "NotEqual",
          Target: [],
          fromSimulation: true,
          simulationSetup: {
            adjustment_column_1: sim.adjustmentColumnToEdit?.name ?? "",
            adjustment_column_2: sim.secondaryAdjustmentColumnToEdit?.name ?? "",
            simulation_kpi_columns: kpiColumns,
          },
        },
        backLocation: "/simulation",
      },
    });
  };

  const anyKpis = withKpis.length > 0;
  const tabsShown = editMode || withKpis.length > 1;
  const tabList = setups.map((s, i) => [s, i] as const).filter(([s]) => editMode || (s.kpis ?? []).length > 0);
  const savePage = async () => {
    if (!pageDialog) return;
    if (pageDialog.id === null) await sim.addKPISetup(pageDialog.label);
    else await sim.editKPISetup(pageDialog.id, pageDialog.label);
    setPageDialog(null);
  };
  const deletePage = async (id: string) => {
    if (await confirmPage.confirm("Are you sure you want to delete this page?")) await sim.deleteKPISetup(id);
  };

  let body: ReactNode;
  if (!anyKpis && !editMode) {
    body = (
      <Box sx={{ display: "flex", justifyContent: "center", py: 6 }}>
        <Button variant="primary" onClick={() => void setEditMode(true)}>
          Click here to set up KPIs
        </Button>
      </Box>
    );
  } else if (!sim.selectedCategorization) {
    body = (
      <Typography sx={{ py: 6, textAlign: "center", color: "text.secondary" }}>
        {sim.categorizations.length === 0
          ? "You have no categorizations. Please create a categorization to use this view."
          : "Please select a categorization to use this view"}
      </Typography>
    );
  } else {
    body = (
      <Box sx={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 1.5 }}>
        {layout.flat().map((k) => (
          <DraggableCell
            key={`${k.x}-${k.y}`}
            dragId={`kpi-${k.x}-${k.y}`}
            dropPrefix="slot"
            x={k.x}
            y={k.y}
            enabled={editMode && k.column !== EMPTY}
          >
            <KpiTile
              kpi={k}
              editing={editMode || editingId === k.id}
              chosen={editingId === k.id}
              pageEdit={editMode}
              highlighted={highlighted}
              onEdit={(on) => setEditingId(on ? k.id : null)}
              onChange={change}
              onDelete={() => void remove(k)}
              onCopy={() => copy(k)}
            />
          </DraggableCell>
        ))}
      </Box>
    );
  }

  return (
    <Box data-testid="kpi-panel" sx={{ display: "flex", flexDirection: "column", gap: 1.5, minWidth: 0 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
        {setups.some((s) => (s.kpis ?? []).length > 0) && (
          <>
            <Button
              variant={state === "run" ? "primary" : "plain"}
              disabled={!runEnabled}
              tooltip={saving ? "Disabled while loading" : undefined}
              onClick={run}
              data-testid="run-simulation"
            >
              {state === "complete" && <CheckIcon sx={{ fontSize: 16, mr: 0.5, verticalAlign: "middle" }} />}
              {RUN_TEXT[state]}
            </Button>
            {running && (
              <Button variant="danger" onClick={() => void stop()} data-testid="stop-simulation">
                Stop
              </Button>
            )}
            {state === "complete" && (
              <Box
                component="button"
                onClick={showInGrid}
                data-testid="show-in-grid"
                sx={{
                  border: "none",
                  background: "none",
                  color: colors.darkForest[700],
                  textDecoration: "underline",
                  cursor: "pointer",
                  fontFamily: "inherit",
                }}
              >
                Show in Grid
              </Box>
            )}
          </>
        )}
        <Box sx={{ flex: 1 }} />
        <Select
          size="small"
          value={sim.selectedCategorization?.Name ?? ""}
          displayEmpty
          onChange={(e) => sim.setSelectedCategorization(String(e.target.value))}
          renderValue={(v) => (v ? String(v) : "Select categorization")}
          sx={{ minWidth: 200 }}
          data-testid="simulation-categorization"
        >
          {sim.categorizations.map((c) => (
            <MenuItem key={c.Name} value={c.Name}>
              {c.Name}
              {c.Name === active && (
                <Typography component="span" sx={{ ml: 1, fontSize: 11, color: "text.secondary" }}>
                  Active
                </Typography>
              )}
            </MenuItem>
          ))}
        </Select>
      </Box>

      <DndContext sensors={sensors} onDragEnd={onDragEnd}>
        {tabsShown && (
          <Box
            sx={{
              display: "flex",
              alignItems: "center",
              gap: 0.5,
              borderBottom: `1px solid ${colors.ombrelGray[200]}`,
            }}
          >
            {tabList.map(([s, i]) => (
              <Tab
                key={`${s.id}-${i}`}
                index={i}
                label={s.label}
                shown={i === sim.shownKPISetupIndex}
                edit={editMode}
                onShow={() => sim.setShownKPISetupIndex(i)}
                onEdit={() => setPageDialog({ id: s.id, label: s.label })}
                onCopy={() => void sim.copyKPISetup(s.id)}
                onDelete={() => void deletePage(s.id)}
              />
            ))}
            {editMode && setups.length < 8 && (
              <Tooltip title="Add KPI page">
                <IconButton
                  size="small"
                  aria-label="Add KPI page"
                  onClick={() => setPageDialog({ id: null, label: "" })}
                >
                  <AddIcon fontSize="small" />
                </IconButton>
              </Tooltip>
            )}
          </Box>
        )}
        {body}
      </DndContext>
      {sim.selectedCategorization && <CategoryLegend highlighted={highlighted} onHighlight={setHighlighted} />}

      <Modal
        open={pageDialog !== null}
        onClose={() => setPageDialog(null)}
        title={pageDialog?.id === null ? "Add KPI page" : "Edit KPI page"}
        closeText="Cancel"
        action={{ text: "Save", onClick: () => void savePage() }}
        secondaryAction={
          pageDialog?.id
            ? { text: "Delete", color: "danger", onClick: () => (void deletePage(pageDialog.id!), setPageDialog(null)) }
            : undefined
        }
        testId="kpi-page-dialog"
      >
        <Typography sx={{ fontSize: 13, fontWeight: 600 }}>
          Label{" "}
          <Typography component="span" sx={{ fontSize: 11, color: "text.secondary" }}>
            Optional
          </Typography>
        </Typography>
        <TextField
          size="small"
          fullWidth
          placeholder="Label"
          value={pageDialog?.label ?? ""}
          onChange={(e) => setPageDialog((d) => (d ? { ...d, label: e.target.value } : d))}
        />
      </Modal>
      {confirmKpi.dialog}
      {confirmPage.dialog}
    </Box>
  );
}
