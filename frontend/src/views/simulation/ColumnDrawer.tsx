// Choosing the simulation column of a slot: the swap button, the drawer of columns
// grouped by original column, and their menu (remove, delete, copy).

import { useState } from "react";
import { Box, Drawer, IconButton, ListItemButton, Menu, MenuItem, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import SwapHorizIcon from "@mui/icons-material/SwapHoriz";
import MoreVertIcon from "@mui/icons-material/MoreVert";
import { Button } from "../../shared/components/Button";
import { useConfirm } from "../../shared/components/useConfirm";
import { colors } from "../../shared/palette";
import { removeAdjustmentColumn } from "../../domain/simulationSettings";
import { drawerGroups, drawerHasChoices } from "../../domain/simulationColumns";
import type { AdjColumn, SimSettings } from "../../domain/simulationKpis";
import { useSimModel } from "./ModelStore";
import { useSimulation } from "./SimulationProvider";
import { AddColumnDialog } from "./AddColumnDialog";

function Entry({
  adj,
  secondary,
  chosen,
  exists,
  onChoose,
  onDone,
}: {
  adj: AdjColumn;
  secondary: boolean;
  chosen: boolean;
  exists: boolean;
  onChoose(): void;
  onDone(): void;
}) {
  const sim = useSimulation();
  const model = useSimModel();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const isMatrix = model.isMatrixFormula(adj.name);
  const { confirm, dialog } = useConfirm({ title: `Delete ${adj.name}`, confirmText: "Delete", declineText: "Cancel" });

  const removeFromSimulation = async () => {
    setAnchor(null);
    if (!sim.simulationSettings) return;
    await sim.updateSimulationSettings(
      removeAdjustmentColumn(sim.simulationSettings, adj.name) as unknown as SimSettings,
    );
    sim.markStale();
  };

  const remove = async () => {
    setAnchor(null);
    const ok = await confirm(
      <>
        {`Are you sure you want to delete ${adj.name}? `}
        <br />
        {`The ${isMatrix ? "matrix formula" : "formula"} itself is deleted, not just its use in simulation.`}
      </>,
    );
    if (!ok) return;
    try {
      if (isMatrix) await model.deleteMatrixFormula(adj.name);
      else {
        const c = model.calculatedColumns.find((x) => x.Name === adj.name);
        if (c) await model.deleteCalculatedColumn(c);
      }
    } catch (err) {
      console.error("error deleting the simulation column", err);
    }
  };

  const copy = async () => {
    setAnchor(null);
    try {
      let copyName: string;
      if (isMatrix) copyName = (await model.duplicateMatrixFormula(adj.name)).Name;
      else {
        const c = model.calculatedColumns.find((x) => x.Name === adj.name);
        if (!c) return;
        copyName = (await model.duplicateCalculatedColumn(c)).Name;
      }
      const s = sim.simulationSettings;
      if (!s) return;
      const entry: AdjColumn = { ...structuredClone(adj), name: copyName };
      const slot = secondary ? "secondary_adjustment_column_to_edit" : "primary_adjustment_column_to_edit";
      await sim.updateSimulationSettings({
        ...s,
        adjustment_columns: [...(s.adjustment_columns ?? []), entry],
        [slot]: copyName,
      });
      sim.markStale();
      onDone();
    } catch (err) {
      console.error("error copying the simulation column", err);
    }
  };

  return (
    <Box sx={{ display: "flex", alignItems: "center" }}>
      <ListItemButton
        disabled={!exists}
        selected={chosen}
        onClick={onChoose}
        sx={{ borderRadius: 1, py: 0.5 }}
        data-testid={`drawer-entry-${adj.name}`}
      >
        <Box>
          <Typography
            sx={{
              fontSize: 14,
              fontWeight: chosen ? 700 : 500,
              fontStyle: exists ? "normal" : "italic",
              color: exists ? "text.primary" : "text.disabled",
            }}
          >
            {adj.name}
          </Typography>
          {!exists && <Typography sx={{ fontSize: 11, color: "text.disabled" }}>Column no longer exists</Typography>}
        </Box>
      </ListItemButton>
      <IconButton size="small" aria-label={`Menu of ${adj.name}`} onClick={(e) => setAnchor(e.currentTarget)}>
        <MoreVertIcon fontSize="small" />
      </IconButton>
      <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)} sx={{ zIndex: 1500 }}>
        <MenuItem onClick={() => void removeFromSimulation()}> Remove from simulation</MenuItem>
        {exists && <MenuItem onClick={() => void remove()}>Delete</MenuItem>}
        {exists && <MenuItem onClick={() => void copy()}>Copy</MenuItem>}
      </Menu>
      {dialog}
    </Box>
  );
}

export interface SwapButtonProps {
  secondary: boolean;
  /** The adjustment column of this slot, if any. */
  current: AdjColumn | undefined;
  /** The adjustment column of the other slot, if any. */
  other: AdjColumn | undefined;
}

/** The swap or add button of a section header, with the drawer and dialog it opens. */
export function SwapButton({ secondary, current, other }: SwapButtonProps) {
  const sim = useSimulation();
  const model = useSimModel();
  const [drawer, setDrawer] = useState(false);
  const [dialog, setDialog] = useState(false);
  const adjustments = sim.simulationSettings?.adjustment_columns ?? [];
  const otherOrig = other?.orig_name;
  const emptySlot = secondary && !current;
  const modelEmpty = model.calculatedColumns.length === 0 && model.matrixFormulas.length === 0;
  const exists = (name: string) => model.isCalculatedColumn(name) || model.isMatrixFormula(name);

  const open = () => {
    if (drawerHasChoices(adjustments, otherOrig)) setDrawer(true);
    else setDialog(true);
  };
  const choose = (a: AdjColumn) => {
    void (secondary ? sim.setSecondaryAdjustmentColumnToEdit(a) : sim.setAdjustmentColumnToEdit(a));
    setDrawer(false);
  };

  return (
    <>
      <Tooltip title={emptySlot ? "Add column" : "Swap column"}>
        <IconButton
          size="small"
          onClick={open}
          aria-label={emptySlot ? "Add column" : "Swap column"}
          data-testid={`swap-${secondary ? "secondary" : "primary"}`}
        >
          {emptySlot ? <AddIcon fontSize="small" /> : <SwapHorizIcon fontSize="small" />}
        </IconButton>
      </Tooltip>
      <Drawer
        anchor="left"
        open={drawer}
        onClose={() => setDrawer(false)}
        slotProps={{
          paper: { sx: { top: 119, height: "calc(100% - 119px)", width: "24rem", p: 2 } },
          backdrop: { sx: { top: 119, background: "rgba(255,255,255,0.5)" } },
        }}
        data-testid="column-drawer"
      >
        <Button onClick={() => setDialog(true)} sx={{ mb: 2 }}>
          <AddIcon sx={{ fontSize: 16, mr: 0.5, verticalAlign: "middle" }} />
          Add Simulation Column
        </Button>
        {drawerGroups(adjustments, otherOrig).map(([orig, list]) => (
          <Box key={orig} sx={{ mb: 2 }}>
            <Typography
              sx={{ fontSize: 12, fontWeight: 700, color: colors.ombrelGray[700], textTransform: "uppercase", mb: 0.5 }}
            >
              {orig}
            </Typography>
            {list
              .filter((a) => exists(a.name) || !modelEmpty)
              .map((a) => (
                <Entry
                  key={a.name}
                  adj={a}
                  secondary={secondary}
                  chosen={a.name === current?.name}
                  exists={exists(a.name)}
                  onChoose={() => choose(a)}
                  onDone={() => setDrawer(false)}
                />
              ))}
          </Box>
        ))}
      </Drawer>
      <AddColumnDialog
        open={dialog}
        secondary={secondary}
        onClose={() => {
          setDialog(false);
          setDrawer(false);
        }}
      />
    </>
  );
}
