// The simulation page: two sections for the simulation columns being edited on the
// left, the KPI panel on the right; keeps the edited sections and saves them in order.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Box, CircularProgress, IconButton, Paper, Tooltip, Typography } from "@mui/material";
import CloseIcon from "@mui/icons-material/Close";
import ExpandLessIcon from "@mui/icons-material/ExpandLess";
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import { ZoomControl } from "../../shared/components/ZoomControl";
import { NumberScope, useNumberScope } from "../../shared/components/numberScope";
import { useEditMode } from "../../state/EditMode";
import { sectionFromColumn, type Section } from "../../domain/simulationSections";
import type { AdjColumn } from "../../domain/simulationKpis";
import { useSimModel } from "./ModelStore";
import { useSimulation } from "./SimulationProvider";
import { FormulaSection } from "./FormulaSection";
import { SwapButton } from "./ColumnDrawer";
import { EmptySection } from "./EmptySection";
import { KpiPanel } from "./KpiPanel";
import { MatrixSection, type MatrixEditorState } from "./MatrixSection";
import { pageChanges, pageSaveRefused, saveSides, sideChanges, type SideState } from "./saveChain";

type Slot = "primary" | "secondary";

/** The edited state of one formula section, refilled when its simulation column changes. */
function useSectionState(adj: AdjColumn | undefined) {
  const model = useSimModel();
  const stored = adj ? model.calculatedColumns.find((c) => c.Name === adj.name) : undefined;
  const [section, setSection] = useState<Section | null>(null);
  const filledFor = useRef<string | null>(null);
  useEffect(() => {
    if (model.processingColumn) return;
    if (!adj || !stored) {
      filledFor.current = null;
      setSection(null);
      return;
    }
    if (filledFor.current === adj.name) return;
    filledFor.current = adj.name;
    setSection(sectionFromColumn(stored));
  }, [adj?.name, stored, model.processingColumn]);
  const revert = useCallback(() => {
    if (stored) setSection(sectionFromColumn(stored));
  }, [stored]);
  const update = useCallback((f: (s: Section) => Section) => setSection((s) => (s ? f(s) : s)), []);
  return { stored, section, update, revert };
}

function SectionCard({
  adj,
  expanded,
  onToggle,
  changes,
  collapsedLeading,
  children,
}: {
  adj: AdjColumn;
  expanded: boolean;
  onToggle(): void;
  changes: boolean;
  collapsedLeading: ReactNode;
  children: ReactNode;
}) {
  return (
    <Paper variant="outlined" sx={{ p: 2, borderRadius: 2, position: "relative" }}>
      <Box sx={{ position: "absolute", top: 8, right: 8 }}>
        <Tooltip title={`${expanded ? "Collapse" : "Expand"} ${adj.name}`}>
          <IconButton size="small" aria-label={`${expanded ? "Collapse" : "Expand"} ${adj.name}`} onClick={onToggle}>
            {expanded ? <ExpandLessIcon fontSize="small" /> : <ExpandMoreIcon fontSize="small" />}
          </IconButton>
        </Tooltip>
      </Box>
      {expanded ? (
        <Box sx={{ pr: 4 }}>{children}</Box>
      ) : (
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, pr: 4 }}>
          {collapsedLeading}
          <Typography sx={{ fontSize: 22, fontWeight: 700 }}>{adj.name}</Typography>
          {changes && (
            <Box title="Unsaved changes" sx={{ width: 10, height: 10, borderRadius: "50%", background: "#f59e0b" }} />
          )}
        </Box>
      )}
    </Paper>
  );
}

export default function SimulationView() {
  const sim = useSimulation();
  const model = useSimModel();
  const { editMode } = useEditMode();
  const zoomRef = useRef<HTMLDivElement | null>(null);
  const primaryAdj = sim.adjustmentColumnToEdit;
  const secondaryAdj = sim.secondaryAdjustmentColumnToEdit;
  const p = useSectionState(primaryAdj);
  const s = useSectionState(secondaryAdj);
  const [expanded, setExpanded] = useState<Record<Slot, boolean>>({ primary: true, secondary: true });
  const [saving, setSaving] = useState(false);
  const [pendingRun, setPendingRun] = useState(false);
  const [matrix, setMatrix] = useState<Record<Slot, MatrixEditorState | null>>({ primary: null, secondary: null });

  const isMatrixSide = (adj: AdjColumn | undefined) =>
    !!adj && (!model.calculatedColumns.some((c) => c.Name === adj.name) || model.isMatrixFormula(adj.name));

  const side = (slot: Slot, adj: AdjColumn | undefined, st: ReturnType<typeof useSectionState>): SideState => ({
    empty: !adj,
    matrix: isMatrixSide(adj),
    section: st.section,
    stored: st.stored,
    matrixChanges: matrix[slot]?.changes ?? false,
    saveMatrix: matrix[slot]?.save,
  });
  const primarySide = side("primary", primaryAdj, p);
  const secondarySide = side("secondary", secondaryAdj, s);
  // a Number field's refused text holds every save back; a number typed and not yet left counts as a change
  const entries = useNumberScope();
  const hasChanges = pageChanges(primarySide, secondarySide) || entries.pending;
  const refused = pageSaveRefused(primarySide, secondarySide) || entries.refused;

  const save = useCallback(
    async (run: boolean) => {
      if (saving) return;
      setSaving(true);
      try {
        await saveSides(primarySide, secondarySide, run, {
          setProcessing: model.setProcessingColumn,
          rename: (c, n) => model.renameCalculatedColumn(c, n),
          update: (c) => model.updateCalculatedColumn(c),
          recalculate: (c) => model.recalculateCalculatedColumn(c),
          reloadCalculatedColumns: () => model.loadCalculatedColumns(),
          markPendingRun: () => setPendingRun(true),
          run: () => sim.loadKpiData(),
        });
      } catch (err) {
        console.error("error saving the simulation columns", err);
      } finally {
        setSaving(false);
      }
    },
    [saving, primarySide, secondarySide, model, sim],
  );

  // A pending run starts once the settings carry the edited names.
  useEffect(() => {
    if (!pendingRun) return;
    const primaryName = p.section?.element.Name ?? primaryAdj?.name;
    const secondaryName = secondarySide.matrix ? secondaryAdj?.name : s.section?.element.Name;
    if (primaryAdj?.name !== primaryName) return;
    if (secondaryAdj && secondaryAdj.name !== secondaryName) return;
    setPendingRun(false);
    sim.loadKpiData().catch((err: unknown) => console.error("error running the simulation", err));
  }, [pendingRun, primaryAdj?.name, secondaryAdj?.name, p.section, s.section, secondarySide.matrix, sim]);

  const onMatrixState = useCallback(
    (slot: Slot) => (st: MatrixEditorState | null) => setMatrix((m) => ({ ...m, [slot]: st })),
    [],
  );
  const onPrimaryMatrix = useRef(onMatrixState("primary")).current;
  const onSecondaryMatrix = useRef(onMatrixState("secondary")).current;

  const bothShown = !!primaryAdj && !!secondaryAdj;
  const renderSection = (slot: Slot, adj: AdjColumn | undefined, other: AdjColumn | undefined) => {
    const secondary = slot === "secondary";
    if (!adj) {
      if (secondary && !primaryAdj) return null;
      return <EmptySection secondary={secondary} other={other} />;
    }
    const st = secondary ? s : p;
    const sideState = secondary ? secondarySide : primarySide;
    const changes = sideChanges(sideState);
    const clearSecondary = () => void sim.setSecondaryAdjustmentColumnToEdit(null);
    const leading = (
      <Box sx={{ display: "flex", alignItems: "center" }}>
        {secondary && (
          <Tooltip title="Remove secondary column">
            <IconButton size="small" aria-label="Remove secondary column" onClick={clearSecondary}>
              <CloseIcon fontSize="small" />
            </IconButton>
          </Tooltip>
        )}
        <SwapButton secondary={secondary} current={adj} other={other} />
      </Box>
    );
    const total = secondary ? sim.secondaryAdjustableColumnKpiTotal : sim.adjustableColumnKpiTotal;
    const totalLoading = secondary ? sim.secondaryAdjustableColumnKpiLoading : sim.adjustableColumnKpiLoading;
    let body: ReactNode;
    if (sideState.matrix) {
      body = (
        <MatrixSection
          adj={adj}
          other={other}
          secondary={secondary}
          leading={leading}
          onState={secondary ? onSecondaryMatrix : onPrimaryMatrix}
          pageHasChanges={hasChanges}
          refused={entries.refused}
          saving={saving}
          onSave={() => void save(false)}
        />
      );
    } else if (!st.section) {
      body = <CircularProgress size={20} />;
    } else {
      body = (
        <FormulaSection
          adj={adj}
          other={other}
          section={st.section}
          setSection={st.update}
          stored={st.stored}
          hasChanges={changes}
          saving={saving}
          canSave={!refused && hasChanges && !saving}
          onSave={() => void save(false)}
          onRevert={st.revert}
          bothShown={bothShown}
          secondary={secondary}
          leading={leading}
          kpiTotal={total}
          kpiLoading={totalLoading}
        />
      );
    }
    return (
      <SectionCard
        adj={adj}
        expanded={expanded[slot]}
        onToggle={() => setExpanded((e) => ({ ...e, [slot]: !e[slot] }))}
        changes={changes}
        collapsedLeading={leading}
      >
        {body}
      </SectionCard>
    );
  };

  const anyMatrix = isMatrixSide(primaryAdj) || isMatrixSide(secondaryAdj);
  const wide = editMode || !anyMatrix;
  const view = (
    <Box data-testid="view-simulation" sx={{ position: "relative", height: "100%", overflow: "auto" }}>
      <Box
        ref={zoomRef}
        sx={{
          display: "grid",
          gridTemplateColumns: wide ? "minmax(340px, 460px) 1fr" : "1fr 2fr",
          gap: 2,
          p: 2,
          alignItems: "start",
        }}
      >
        <Box sx={{ position: "relative", display: "flex", flexDirection: "column", gap: 2 }}>
          {renderSection("primary", primaryAdj, secondaryAdj)}
          {renderSection("secondary", secondaryAdj, primaryAdj)}
          {model.processingColumn && (
            <Box
              data-testid="processing-veil"
              sx={{ position: "absolute", inset: 0, background: "rgba(255,255,255,0.5)", zIndex: 2 }}
            />
          )}
        </Box>
        <KpiPanel
          hasChanges={hasChanges}
          saving={saving || model.processingColumn || model.processingMatrix}
          saveAllowed={!refused}
          onSaveAndRun={() => void save(true)}
        />
      </Box>
      <Box sx={{ position: "fixed", right: 16, bottom: 12, background: "#fff", borderRadius: 2, px: 1, boxShadow: 1 }}>
        <ZoomControl target={zoomRef} />
      </Box>
    </Box>
  );
  return <NumberScope scope={entries}>{view}</NumberScope>;
}
