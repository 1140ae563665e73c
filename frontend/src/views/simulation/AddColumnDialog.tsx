// The "Add Simulation Column" dialog and its forms; the forms also serve the empty
// state card of a section.

import { useEffect, useMemo, useState } from "react";
import { Box, CircularProgress, TextField, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from "@mui/material";
import HelpOutlineIcon from "@mui/icons-material/HelpOutline";
import {
  GetColumnAvgByGroup,
  GetColumnDistinctValueCount,
  GetDistinctColumnValues,
  GetLumexBucketColumns,
  GetLumexBucketDistinctColumnValues,
  GetLumexColumnDistinctValueCount,
} from "../../bridge/app";
import type { app } from "../../bridge/records";
import { Modal } from "../../shared/components/Modal";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { errorText } from "../../shared/format";
import { toast } from "../../shared/toast";
import { useColumns } from "../../frame/providers/Columns";
import { useLoading } from "../../frame/providers/Loading";
import { useSettings } from "../../frame/providers/Settings";
import { useCategorizations } from "../../frame/providers/Categorizations";
import { adjustmentCandidates, addAdjustmentColumn } from "../../domain/simulationSettings";
import {
  categoryColumns,
  connectedFirst,
  copyName,
  doubleDatasetCells,
  nameInUse,
} from "../../domain/simulationColumns";
import type { SimSettings } from "../../domain/simulationKpis";
import { zeroCells } from "../../shared/matrix";
import { useSimModel, type MatrixFormula } from "./ModelStore";
import { useSimulation } from "./SimulationProvider";

export type Kind = "formula" | "matrix";

function Help({ text }: { text: React.ReactNode }) {
  return (
    <Tooltip title={text}>
      <HelpOutlineIcon sx={{ fontSize: 15, color: "text.secondary", ml: 0.5, verticalAlign: "middle" }} />
    </Tooltip>
  );
}

function Field({ label, help, children }: { label: string; help?: React.ReactNode; children: React.ReactNode }) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 0.5 }}>
      <Typography sx={{ fontSize: 13, fontWeight: 600 }}>
        {label}
        {help && <Help text={help} />}
      </Typography>
      {children}
    </Box>
  );
}

const opts = (list: string[]) => list.map((v) => ({ label: v, value: v }));

/** Adds the adjustment column for the slot and makes it the slot's column. */
export function useAddAdjustment(secondary: boolean) {
  const sim = useSimulation();
  return async (name: string, orig: string) => {
    const s = sim.simulationSettings;
    if (!s) return;
    await sim.updateSimulationSettings(addAdjustmentColumn(s, name, orig, secondary) as unknown as SimSettings);
    sim.markStale();
  };
}

/** The names a new column may not take. */
function useTakenNames(): string[] {
  const { columns } = useColumns();
  const { calculatedColumns } = useSimModel();
  const { list } = useCategorizations();
  return [...calculatedColumns.map((c) => c.Name), ...columns.map((c) => c.name), ...list.map((c) => c.Name)];
}

export interface FormProps {
  secondary: boolean;
  /** Called once the dialog (and drawer) should close. */
  onDone(): void;
  /** Shows the busy veil of the empty card while working. */
  onBusy?(busy: boolean): void;
}

export function FormulaForm({ secondary, onDone }: FormProps) {
  const model = useSimModel();
  const loading = useLoading();
  const sim = useSimulation();
  const add = useAddAdjustment(secondary);
  const taken = useTakenNames();
  const [source, setSource] = useState<"new" | "existing">("new");
  const [column, setColumn] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [replaced, setReplaced] = useState<string | null>(null);

  const calcNames = model.calculatedColumns.map((c) => c.Name).sort((a, b) => a.localeCompare(b));
  const adjNames = new Set((sim.simulationSettings?.adjustment_columns ?? []).map((a) => a.name.toLowerCase()));
  const unused = calcNames.filter((n) => !adjNames.has(n.toLowerCase()));
  const inUse = nameInUse(name, taken);
  const createRefused = !column || name.trim() === "" || name === column || inUse;
  const replaceOptions = column
    ? adjustmentCandidates(
        column,
        model.calculatedColumns,
        model.matrixFormulas.map((m) => m.Name),
      ).sort((a, b) => a.localeCompare(b))
    : [];

  const switchSource = (s: "new" | "existing") => {
    setSource(s);
    setColumn(null);
    setName("");
    setReplaced(null);
  };

  const create = async () => {
    const src = model.calculatedColumns.find((c) => c.Name === column);
    if (!src || createRefused) return;
    onDone();
    loading.add();
    loading.setText(`Creating simulation column ${name}`);
    try {
      const made = await model.createCalculatedColumn({ ...structuredClone(src), Name: name, TemplateName: "" });
      await model.recalculateCalculatedColumn(made);
      await add(name, src.Name);
    } catch (err) {
      console.error("error creating simulation column: ", err);
      toast.error(errorText(err, `Could not create ${name}`), { duration: 25000 });
    } finally {
      loading.setText("");
      loading.done();
    }
  };

  const addExisting = async () => {
    if (!column || !replaced) return;
    onDone();
    await add(column, replaced);
  };

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }} data-testid="formula-form">
      <ToggleButtonGroup exclusive size="small" value={source} onChange={(_e, v) => v && switchSource(v)}>
        <ToggleButton value="new">Create new</ToggleButton>
        <ToggleButton value="existing">Use existing</ToggleButton>
      </ToggleButtonGroup>
      {source === "new" ? (
        <>
          <Field
            label="Column"
            help={
              <>
                Select the formula column you want to adjust. <br />A copy of it will be created, and the selected
                column will be replaced with that copy when calculating simulation data.
              </>
            }
          >
            <SearchSelect<string>
              options={opts(calcNames)}
              value={column}
              onChange={(v) => {
                setColumn(v);
                if (v) setName(copyName(v));
              }}
              width="100%"
              testId="copy-source"
            />
          </Field>
          <Field label="Name">
            <TextField
              size="small"
              placeholder="Name"
              value={name}
              onChange={(e) => setName(e.target.value)}
              error={inUse}
              helperText={inUse ? "A column with that name already exists" : undefined}
              slotProps={{ htmlInput: { "data-testid": "new-name" } }}
            />
          </Field>
          <Box>
            <Button variant="primary" disabled={createRefused} onClick={() => void create()} data-testid="form-action">
              Create
            </Button>
          </Box>
        </>
      ) : (
        <>
          <Field
            label="Formula Column"
            help="Select an existing formula column to use for simulation. No new column is created — the formula is used as it is."
          >
            {unused.length === 0 ? (
              <Typography sx={{ fontSize: 13, color: "text.secondary" }}>
                Every formula column is already used for simulation
              </Typography>
            ) : (
              <SearchSelect<string>
                options={opts(unused)}
                value={column}
                placeholder="Select formula column…"
                onChange={(v) => {
                  setColumn(v);
                  setReplaced(null);
                }}
                width="100%"
              />
            )}
          </Field>
          <Field
            label="Column to Replace in Simulation"
            help="The selected formula or matrix formula column will be replaced with the formula column above when calculating simulation data."
          >
            <SearchSelect<string>
              options={opts(replaceOptions)}
              value={replaced}
              disabled={!column}
              placeholder={column ? "Select column…" : "Select a formula column first"}
              onChange={setReplaced}
              width="100%"
            />
          </Field>
          <Box>
            <Button
              variant="primary"
              disabled={!column || !replaced}
              onClick={() => void addExisting()}
              data-testid="form-action"
            >
              Add
            </Button>
          </Box>
        </>
      )}
    </Box>
  );
}

/** State-table columns a matrix may be indexed by: Text or categorization results with at most 100 values. */
function useMatrixColumns(): string[] {
  const { columns } = useColumns();
  const [list, setList] = useState<string[]>([]);
  const key = JSON.stringify(categoryColumns(columns).map((c) => c.name));
  useEffect(() => {
    let live = true;
    const names = JSON.parse(key) as string[];
    Promise.all(names.map((n) => GetColumnDistinctValueCount(n).catch(() => 101)))
      .then((counts) => {
        if (live) setList(names.filter((_, i) => counts[i] <= 100));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [key]);
  return list;
}

function bucketsOf(setup: app.LumexSetupData | undefined | null): app.LumexColumnData[] {
  return setup?.columns ?? [];
}

export function MatrixForm({ secondary, onDone, onBusy }: FormProps) {
  const model = useSimModel();
  const sim = useSimulation();
  const { settings } = useSettings();
  const add = useAddAdjustment(secondary);
  const taken = useTakenNames();
  const matrixColumns = useMatrixColumns();
  const buckets = bucketsOf(settings?.ConnectedLumexSetup);
  const connected = settings?.ConnectedBucket ?? "";
  const offersDouble = buckets.length > 0;
  const [source, setSource] = useState<"new" | "existing">("new");
  const [kind, setKind] = useState<"single" | "double">(offersDouble ? "double" : "single");
  const [name, setName] = useState("");
  const [horizontal, setHorizontal] = useState<string | null>(null);
  const [vertical, setVertical] = useState<string | null>(null);
  const [replaced, setReplaced] = useState<string | null>(null);
  const [mainColumn, setMainColumn] = useState<string | null>(null);
  const [relation, setRelation] = useState<string | null>(null);
  const [relationColumn, setRelationColumn] = useState<string | null>(null);
  const [relationColumns, setRelationColumns] = useState<string[]>([]);
  const [existing, setExisting] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  const relations = buckets.filter((b) => b.bucket !== connected);
  useEffect(() => {
    if (relation === null && relations.length > 0) setRelation(relations[0].bucket);
  }, [relation, relations]);

  useEffect(() => {
    let live = true;
    setRelationColumn(null);
    setRelationColumns([]);
    if (!relation) return;
    GetLumexBucketColumns(relation)
      .then(async (cols) => {
        const text = (cols ?? []).filter((c) => c.type.toUpperCase() === "TEXT").map((c) => c.name);
        const counts = await Promise.all(
          text.map((c) => GetLumexColumnDistinctValueCount(relation, c).catch(() => 101)),
        );
        if (live) setRelationColumns(text.filter((_, i) => counts[i] <= 100));
      })
      .catch((err: unknown) => console.error("error reading the relation's columns", err));
    return () => {
      live = false;
    };
  }, [relation]);

  const chooseReplaced = (v: string | null) => {
    setReplaced(v);
    if (!v || kind !== "double") return;
    const calc = model.calculatedColumns.find((c) => c.Name === v);
    const matrix = model.matrixFormulas.find((m) => m.Name === v);
    const byConnected = buckets.find((b) => b.bucket === connected)?.categorizationColumn;
    const main = calc?.Column?.Name || matrix?.MainBucketColumn || byConnected || null;
    setMainColumn(main);
  };

  const calcAndMatrix = useMemo(
    () =>
      [...model.calculatedColumns.map((c) => c.Name), ...model.matrixFormulas.map((m) => m.Name)].sort((a, b) =>
        a.localeCompare(b),
      ),
    [model.calculatedColumns, model.matrixFormulas],
  );
  const adjNames = new Set((sim.simulationSettings?.adjustment_columns ?? []).map((a) => a.name.toLowerCase()));
  const unusedMatrix = model.matrixFormulas.map((m) => m.Name).filter((n) => !adjNames.has(n.toLowerCase()));
  const inUse = nameInUse(name, taken);
  const complete =
    source === "existing"
      ? !!existing && !!replaced
      : name.trim() !== "" &&
        !inUse &&
        !!replaced &&
        (kind === "single"
          ? !!horizontal && !!vertical && horizontal !== vertical
          : !!mainColumn && !!relation && !!relationColumn);

  const build = async (): Promise<MatrixFormula> => {
    if (kind === "single") {
      const [h, v] = await Promise.all([GetDistinctColumnValues(horizontal!), GetDistinctColumnValues(vertical!)]);
      return {
        Name: name,
        Type: "SingleDataset",
        ReplacesColumn: replaced!,
        ForeignBucketID: "",
        ForeignBucketColumn: vertical!,
        MainBucketColumn: horizontal!,
        ForeignPriority: [],
        Cells: zeroCells((h ?? []).map(String), (v ?? []).map(String)),
        UseOwnDrilldown: false,
        LabelGroups: [],
      };
    }
    const [rel, main, avg] = await Promise.all([
      GetLumexBucketDistinctColumnValues(relation!, relationColumn!),
      GetDistinctColumnValues(mainColumn!),
      replaced ? GetColumnAvgByGroup(mainColumn!, replaced) : Promise.resolve(null),
    ]);
    const relValues = rel ?? [];
    const mains = (main ?? []).map(String);
    const averaged = doubleDatasetCells(mains, relValues, avg);
    return {
      Name: name,
      Type: "End2End",
      ReplacesColumn: replaced!,
      ForeignBucketID: relation!,
      ForeignBucketColumn: relationColumn!,
      MainBucketColumn: mainColumn!,
      ForeignPriority: relValues,
      Cells: averaged.length > 0 ? averaged : zeroCells(mains, [...relValues, ""]),
      UseOwnDrilldown: connectedFirst(
        buckets.map((b) => b.bucket),
        connected,
        relation!,
      ),
      LabelGroups: [],
    };
  };

  const submit = async () => {
    if (!complete) return;
    setWorking(true);
    onBusy?.(true);
    try {
      if (source === "existing") {
        const m = model.matrixFormulas.find((x) => x.Name === existing);
        if (m && m.ReplacesColumn !== replaced) await model.updateMatrixFormula({ ...m, ReplacesColumn: replaced! });
        await add(existing!, replaced!);
      } else {
        await model.createMatrixFormula(await build());
        await add(name, replaced!);
      }
      sim.markStale();
      onDone();
    } catch (err) {
      console.error("error creating the matrix formula", err);
    } finally {
      setWorking(false);
      onBusy?.(false);
    }
  };

  const action = source === "new" ? (working ? "Creating…" : "Create") : working ? "Adding…" : "Add";
  const noSetup = kind === "double" && !offersDouble;

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }} data-testid="matrix-form">
      <ToggleButtonGroup exclusive size="small" value={source} onChange={(_e, v) => v && setSource(v)}>
        <ToggleButton value="new">Create new</ToggleButton>
        <ToggleButton value="existing">Use existing</ToggleButton>
      </ToggleButtonGroup>
      {source === "new" ? (
        <>
          {offersDouble && (
            <ToggleButtonGroup exclusive size="small" value={kind} onChange={(_e, v) => v && setKind(v)}>
              <ToggleButton value="single">Single Dataset</ToggleButton>
              <ToggleButton value="double">Double Dataset</ToggleButton>
            </ToggleButtonGroup>
          )}
          <Field label="Column Name">
            <TextField
              size="small"
              placeholder="Enter column name…"
              value={name}
              onChange={(e) => setName(e.target.value)}
              error={inUse}
              helperText={inUse ? "Name already in use" : undefined}
              slotProps={{ htmlInput: { "data-testid": "matrix-name" } }}
            />
          </Field>
          {kind === "single" ? (
            <>
              <Field label="Horizontal Column">
                <SearchSelect<string>
                  options={opts(matrixColumns.filter((c) => c !== vertical))}
                  value={horizontal}
                  placeholder="Select column…"
                  onChange={setHorizontal}
                  width="100%"
                  testId="matrix-horizontal"
                />
              </Field>
              <Field label="Vertical Column">
                <SearchSelect<string>
                  options={opts(matrixColumns.filter((c) => c !== horizontal))}
                  value={vertical}
                  placeholder="Select column…"
                  onChange={setVertical}
                  width="100%"
                  testId="matrix-vertical"
                />
              </Field>
              <Field
                label="Column to Replace in Simulation"
                help="The selected column will be replaced with the created Simulation column when calculating simulation data."
              >
                <SearchSelect<string>
                  options={opts(calcAndMatrix)}
                  value={replaced}
                  placeholder="Select column…"
                  onChange={chooseReplaced}
                  width="100%"
                  testId="matrix-replaced"
                />
              </Field>
            </>
          ) : noSetup ? (
            <Typography sx={{ fontSize: 13 }}>
              No LUMEX setup configured. Connect a LUMEX setup to use End2End matrix formulas.
            </Typography>
          ) : (
            <>
              <Field
                label="Column to Replace in Simulation"
                help="The selected column will be replaced with the created simulation column when calculating simulation data."
              >
                <SearchSelect<string>
                  options={opts(calcAndMatrix)}
                  value={replaced}
                  placeholder="Select column…"
                  onChange={chooseReplaced}
                  width="100%"
                />
              </Field>
              <Field label="Main Category Column">
                <SearchSelect<string>
                  options={opts(matrixColumns)}
                  value={mainColumn}
                  placeholder="Select column…"
                  onChange={setMainColumn}
                  width="100%"
                />
              </Field>
              <Field label="Relation Datasource">
                <SearchSelect<string>
                  options={relations.map((b) => ({ label: b.bucket_name || b.bucket, value: b.bucket }))}
                  value={relation}
                  placeholder="Select relation datasource..."
                  onChange={setRelation}
                  width="100%"
                />
              </Field>
              {relation && (
                <Field
                  label={`${relations.find((b) => b.bucket === relation)?.bucket_name || relation} Category Column`}
                >
                  <SearchSelect<string>
                    options={opts(relationColumns)}
                    value={relationColumn}
                    placeholder="Select column…"
                    onChange={setRelationColumn}
                    width="100%"
                  />
                </Field>
              )}
            </>
          )}
        </>
      ) : (
        <>
          <Field
            label="Matrix Formula"
            help="Select an existing matrix formula to use for simulation. No new matrix formula is created — the existing one is used as it is."
          >
            {unusedMatrix.length === 0 ? (
              <Typography sx={{ fontSize: 13, color: "text.secondary" }}>
                {model.matrixFormulas.length === 0
                  ? "No matrix formulas exist yet"
                  : "Every matrix formula is already used for simulation"}
              </Typography>
            ) : (
              <SearchSelect<string>
                options={opts(unusedMatrix)}
                value={existing}
                placeholder="Select matrix formula…"
                onChange={setExisting}
                width="100%"
              />
            )}
          </Field>
          <Field
            label="Column to Replace in Simulation"
            help="The selected column will be replaced with the matrix formula above when calculating simulation data."
          >
            <SearchSelect<string>
              options={opts(calcAndMatrix.filter((n) => n !== existing))}
              value={replaced}
              placeholder="Select column…"
              onChange={setReplaced}
              width="100%"
            />
          </Field>
        </>
      )}
      <Box>
        <Button
          variant="primary"
          disabled={!complete || working}
          onClick={() => void submit()}
          data-testid="form-action"
        >
          {working && <CircularProgress size={12} sx={{ mr: 1, color: "inherit" }} />}
          {action}
        </Button>
      </Box>
    </Box>
  );
}

export function KindButtons({ kind, onKind }: { kind: Kind; onKind(k: Kind): void }) {
  return (
    <ToggleButtonGroup exclusive size="small" value={kind} onChange={(_e, v) => v && onKind(v)}>
      <ToggleButton value="formula">Formula</ToggleButton>
      <ToggleButton value="matrix">Matrix Formula</ToggleButton>
    </ToggleButtonGroup>
  );
}

export function AddColumnDialog({ open, secondary, onClose }: { open: boolean; secondary: boolean; onClose(): void }) {
  const [kind, setKind] = useState<Kind>("formula");
  return (
    <Modal open={open} onClose={onClose} title="Add Simulation Column" size="2xl" hideFooter testId="add-column-dialog">
      <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
        <KindButtons kind={kind} onKind={setKind} />
        {kind === "formula" ? (
          <FormulaForm secondary={secondary} onDone={onClose} />
        ) : (
          <MatrixForm secondary={secondary} onDone={onClose} />
        )}
      </Box>
    </Modal>
  );
}
