// The "Replaces" line of a simulation column: the column it stands in for, choosing
// another one, and making the simulation column permanent.

import { useState } from "react";
import { Box, IconButton, Tooltip, Typography } from "@mui/material";
import EditIcon from "@mui/icons-material/Edit";
import HelpOutlineIcon from "@mui/icons-material/HelpOutline";
import { ReplaceWithSimulationColumn } from "../../bridge/app";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { Button } from "../../shared/components/Button";
import { useConfirm } from "../../shared/components/useConfirm";
import { errorText } from "../../format/format";
import { toast } from "../../shared/toast";
import { useLoading } from "../../state/Loading";
import { useSlicers } from "../../state/Slicers";
import { useSettings } from "../../state/Settings";
import { useEditMode } from "../../state/EditMode";
import { adjustmentCandidates, renameOriginalColumn } from "../../domain/simulationSettings";
import type { AdjColumn, SimSettings } from "../../domain/simulationKpis";
import { useSimModel } from "./ModelStore";
import { useSimulation } from "./SimulationProvider";

export interface ReplacesLineProps {
  adj: AdjColumn;
  other: AdjColumn | undefined;
  /** Always show the select (renaming mode). */
  selectOpen?: boolean;
  /** Offer making the column permanent. */
  canApply: boolean;
  hasChanges: boolean;
}

export function ReplacesLine({ adj, other, selectOpen, canApply, hasChanges }: ReplacesLineProps) {
  const model = useSimModel();
  const sim = useSimulation();
  const { editMode } = useEditMode();
  const [choosing, setChoosing] = useState(false);
  const loading = useLoading();
  const { deleteCriteriaWithColumn } = useSlicers();
  const { loadSettings } = useSettings();
  const { confirm, dialog } = useConfirm({
    title: `Apply ${adj.name} to ${adj.orig_name}`,
    confirmText: "Apply",
    declineText: "Cancel",
  });

  const candidates = adjustmentCandidates(
    adj.name,
    model.calculatedColumns,
    model.matrixFormulas.map((m) => m.Name),
  )
    .filter((n) => !other || n.toLowerCase() !== other.orig_name.toLowerCase())
    .sort((a, b) => a.localeCompare(b));

  const choose = async (column: string | null) => {
    setChoosing(false);
    if (!column || column === adj.orig_name || !sim.simulationSettings) return;
    try {
      await sim.updateSimulationSettings(
        renameOriginalColumn(sim.simulationSettings, adj.name, column) as unknown as SimSettings,
      );
      const matrix = model.matrixFormulas.find((m) => m.Name === adj.name);
      if (matrix && matrix.ReplacesColumn !== column)
        await model.updateMatrixFormula({ ...matrix, ReplacesColumn: column });
      sim.markStale();
    } catch (err) {
      console.error("error changing replaced column: ", err);
      toast.error(errorText(err, `Could not make ${adj.name} replace ${column}`));
    }
  };

  const apply = async () => {
    const o = adj.orig_name;
    const n = adj.name;
    const ok = await confirm(
      <>
        {`${n} will be renamed to ${o} and used everywhere ${o} is used. The current ${o} is deleted and ${n} is removed from simulation. `}
        <br />
        <br />
        {`To simulate ${o} again, create a new simulation column.`}
      </>,
    );
    if (!ok) return;
    loading.add();
    loading.setText("Replacing column");
    try {
      await ReplaceWithSimulationColumn(n);
      deleteCriteriaWithColumn(n);
      await Promise.all([model.loadCalculatedColumns(), model.loadMatrixFormulas(), loadSettings()]);
      sim.markStale();
      await model.validateDependencies();
      toast.success(`${o} now uses the formula from ${n}`);
    } catch (err) {
      console.error("error replacing column with simulation column: ", err);
      toast.error(errorText(err, `Could not replace ${o}`), { duration: 25000 });
    } finally {
      loading.setText("");
      loading.done();
    }
  };

  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, flexWrap: "wrap" }}>
      <Typography sx={{ fontSize: 13, color: "text.secondary" }} data-testid="replaces-line">
        Replaces{" "}
        <Box component="b" sx={{ color: "text.primary" }}>
          {adj.orig_name}
        </Box>
      </Typography>
      <IconButton size="small" aria-label="Change replaced column" onClick={() => setChoosing((v) => !v)}>
        <EditIcon sx={{ fontSize: 15 }} />
      </IconButton>
      <Tooltip title={`${adj.name} replaces ${adj.orig_name} in simulation calculations`}>
        <HelpOutlineIcon sx={{ fontSize: 15, color: "text.secondary" }} />
      </Tooltip>
      {canApply && !editMode && (
        <Button
          sx={{ ml: "auto", py: 0.25, px: 1.5, fontSize: 12 }}
          disabled={hasChanges}
          tooltip={hasChanges ? "Save or revert your changes first" : `Make ${adj.name} the real ${adj.orig_name}`}
          onClick={() => void apply()}
          data-testid="apply-simulation-column"
        >
          Apply
        </Button>
      )}
      {(choosing || selectOpen) && (
        <Box sx={{ width: "100%", mt: 0.5 }}>
          <SearchSelect<string>
            options={candidates.map((c) => ({ label: c, value: c }))}
            value={null}
            placeholder="Column to replace…"
            onChange={(v) => void choose(v)}
            width="100%"
            testId="replace-select"
          />
        </Box>
      )}
      {dialog}
    </Box>
  );
}
