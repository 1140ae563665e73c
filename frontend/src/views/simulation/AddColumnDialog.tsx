// The "Add Simulation Column" dialog and its form, which also serves the empty-state
// card of a section: a formula or matrix simulation column, created new or chosen from
// the existing ones.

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
import { errorText } from "../../format/format";
import { toast } from "../../shared/toast";
import { useColumns } from "../../state/Columns";
import { useLoading } from "../../state/Loading";
import { useSettings } from "../../state/Settings";
import { useCategorizations } from "../../state/Categorizations";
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

type Kind = "formula" | "matrix";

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

function NewFormulaFields({ secondary, onDone }: FormProps) {
  const model = useSimModel();
  const loading = useLoading();
  const add = useAddAdjustment(secondary);
  const taken = useTakenNames();
  const [column, setColumn] = useState<string | null>(null);
  const [name, setName] = useState("");

  const calcNames = model.calculatedColumns.map((c) => c.Name).sort((a, b) => a.localeCompare(b));
  const inUse = nameInUse(name, taken);
  const createRefused = !column || name.trim() === "" || name === column || inUse;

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

  return (
    <>
      <Field
        label="Column"
        help={
          <>
            Select the formula column you want to adjust. <br />A copy of it will be created, and the selected column
            will be replaced with that copy when calculating simulation data.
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
      <NameField
        label="Name"
        placeholder="Name"
        value={name}
        onChange={setName}
        inUse={inUse && "A column with that name already exists"}
        testId="new-name"
      />
      <ActionButton disabled={createRefused} working={false} label="Create" onClick={create} />
    </>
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

function NewMatrixFields({ secondary, onDone, onBusy }: FormProps) {
  const model = useSimModel();
  const sim = useSimulation();
  const { settings } = useSettings();
  const add = useAddAdjustment(secondary);
  const taken = useTakenNames();
  const matrixColumns = useMatrixColumns();
  const buckets = bucketsOf(settings?.ConnectedLumexSetup);
  const connected = settings?.ConnectedBucket ?? "";
  const offersDouble = buckets.length > 0;
  const [kind, setKind] = useState<"single" | "double">(offersDouble ? "double" : "single");
  const [name, setName] = useState("");
  const [horizontal, setHorizontal] = useState<string | null>(null);
  const [vertical, setVertical] = useState<string | null>(null);
  const [replaced, setReplaced] = useState<string | null>(null);
  const [mainColumn, setMainColumn] = useState<string | null>(null);
  const [relation, setRelation] = useState<string | null>(null);
  const [relationColumn, setRelationColumn] = useState<string | null>(null);
  const [relationColumns, setRelationColumns] = useState<string[]>([]);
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

  const calcAndMatrix = useReplaceableNames();
  const inUse = nameInUse(name, taken);
  const complete =
    name.trim() !== "" &&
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
      await model.createMatrixFormula(await build());
      await add(name, replaced!);
      sim.markStale();
      onDone();
    } catch (err) {
      console.error("error creating the matrix formula", err);
    } finally {
      setWorking(false);
      onBusy?.(false);
    }
  };

  const noSetup = kind === "double" && !offersDouble;
  const replaceField = (
    <ReplaceField
      options={calcAndMatrix}
      value={replaced}
      onChange={chooseReplaced}
      help="The selected column will be replaced with the created simulation column when calculating simulation data."
      testId="matrix-replaced"
    />
  );

  return (
    <>
      {offersDouble && (
        <ToggleButtonGroup exclusive size="small" value={kind} onChange={(_e, v) => v && setKind(v)}>
          <ToggleButton value="single">Single Dataset</ToggleButton>
          <ToggleButton value="double">Double Dataset</ToggleButton>
        </ToggleButtonGroup>
      )}
      <NameField
        label="Column Name"
        placeholder="Enter column name…"
        value={name}
        onChange={setName}
        inUse={inUse && "Name already in use"}
        testId="matrix-name"
      />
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
          {replaceField}
        </>
      ) : noSetup ? (
        <Typography sx={{ fontSize: 13 }}>
          No LUMEX setup configured. Connect a LUMEX setup to use End2End matrix formulas.
        </Typography>
      ) : (
        <>
          {replaceField}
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
            <Field label={`${relations.find((b) => b.bucket === relation)?.bucket_name || relation} Category Column`}>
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
      <ActionButton disabled={!complete} working={working} label="Create" onClick={submit} />
    </>
  );
}

function KindButtons({ kind, onKind }: { kind: Kind; onKind(k: Kind): void }) {
  return (
    <ToggleButtonGroup exclusive size="small" value={kind} onChange={(_e, v) => v && onKind(v)}>
      <ToggleButton value="formula">Formula</ToggleButton>
      <ToggleButton value="matrix">Matrix Formula</ToggleButton>
    </ToggleButtonGroup>
  );
}

/** The column an existing formula column or matrix formula stands in for, chosen from the unused ones. */
const EXISTING: Record<
  Kind,
  {
    label: string;
    help: string;
    placeholder: string;
    first: string;
    allUsed: string;
    none: string;
    replaceHelp: string;
  }
> = {
  formula: {
    label: "Formula Column",
    help: "Select an existing formula column to use for simulation. No new column is created — the formula is used as it is.",
    placeholder: "Select formula column…",
    first: "Select a formula column first",
    allUsed: "Every formula column is already used for simulation",
    none: "Every formula column is already used for simulation",
    replaceHelp:
      "The selected formula or matrix formula column will be replaced with the formula column above when calculating simulation data.",
  },
  matrix: {
    label: "Matrix Formula",
    help: "Select an existing matrix formula to use for simulation. No new matrix formula is created — the existing one is used as it is.",
    placeholder: "Select matrix formula…",
    first: "Select a matrix formula first",
    allUsed: "Every matrix formula is already used for simulation",
    none: "No matrix formulas exist yet",
    replaceHelp: "The selected column will be replaced with the matrix formula above when calculating simulation data.",
  },
};

function ExistingFields({ kind, secondary, onDone, onBusy }: FormProps & { kind: Kind }) {
  const model = useSimModel();
  const sim = useSimulation();
  const add = useAddAdjustment(secondary);
  const replaceable = useReplaceableNames();
  const [chosen, setChosen] = useState<string | null>(null);
  const [replaced, setReplaced] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const texts = EXISTING[kind];

  const names =
    kind === "formula" ? model.calculatedColumns.map((c) => c.Name) : model.matrixFormulas.map((m) => m.Name);
  const adjNames = new Set((sim.simulationSettings?.adjustment_columns ?? []).map((a) => a.name.toLowerCase()));
  const unused = names.filter((n) => !adjNames.has(n.toLowerCase())).sort((a, b) => a.localeCompare(b));
  const replaceOptions = !chosen
    ? []
    : kind === "formula"
      ? adjustmentCandidates(
          chosen,
          model.calculatedColumns,
          model.matrixFormulas.map((m) => m.Name),
        ).sort((a, b) => a.localeCompare(b))
      : replaceable.filter((n) => n !== chosen);

  const submit = async () => {
    if (!chosen || !replaced) return;
    setWorking(true);
    onBusy?.(true);
    try {
      const matrix = kind === "matrix" ? model.matrixFormulas.find((m) => m.Name === chosen) : undefined;
      if (matrix && matrix.ReplacesColumn !== replaced)
        await model.updateMatrixFormula({ ...matrix, ReplacesColumn: replaced });
      await add(chosen, replaced);
      sim.markStale();
      onDone();
    } catch (err) {
      console.error("error adding the simulation column", err);
    } finally {
      setWorking(false);
      onBusy?.(false);
    }
  };

  return (
    <>
      <Field label={texts.label} help={texts.help}>
        {unused.length === 0 ? (
          <Typography sx={{ fontSize: 13, color: "text.secondary" }}>
            {names.length === 0 ? texts.none : texts.allUsed}
          </Typography>
        ) : (
          <SearchSelect<string>
            options={opts(unused)}
            value={chosen}
            placeholder={texts.placeholder}
            onChange={(v) => {
              setChosen(v);
              setReplaced(null);
            }}
            width="100%"
            testId="existing-column"
          />
        )}
      </Field>
      <ReplaceField
        options={replaceOptions}
        value={replaced}
        onChange={setReplaced}
        help={texts.replaceHelp}
        disabled={!chosen}
        placeholder={chosen ? "Select column…" : texts.first}
        testId="existing-replaced"
      />
      <ActionButton disabled={!chosen || !replaced} working={working} label="Add" onClick={submit} />
    </>
  );
}

/** The new column's name; `inUse` is the text shown while another column has it. */
function NameField(props: {
  label: string;
  placeholder: string;
  value: string;
  onChange(v: string): void;
  inUse: string | false;
  testId: string;
}) {
  return (
    <Field label={props.label}>
      <TextField
        size="small"
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        error={props.inUse !== false}
        helperText={props.inUse || undefined}
        slotProps={{ htmlInput: { "data-testid": props.testId } }}
      />
    </Field>
  );
}

/** Every formula column and matrix formula, sorted: what a simulation column may stand in for. */
function useReplaceableNames(): string[] {
  const { calculatedColumns, matrixFormulas } = useSimModel();
  return useMemo(
    () =>
      [...calculatedColumns.map((c) => c.Name), ...matrixFormulas.map((m) => m.Name)].sort((a, b) =>
        a.localeCompare(b),
      ),
    [calculatedColumns, matrixFormulas],
  );
}

function ReplaceField(props: {
  options: string[];
  value: string | null;
  onChange(v: string | null): void;
  help: string;
  disabled?: boolean;
  placeholder?: string;
  testId?: string;
}) {
  return (
    <Field label="Column to Replace in Simulation" help={props.help}>
      <SearchSelect<string>
        options={opts(props.options)}
        value={props.value}
        disabled={props.disabled}
        placeholder={props.placeholder ?? "Select column…"}
        onChange={props.onChange}
        width="100%"
        testId={props.testId}
      />
    </Field>
  );
}

function ActionButton(props: {
  disabled: boolean;
  working: boolean;
  label: "Create" | "Add";
  onClick(): Promise<void>;
}) {
  const busyLabel = props.label === "Create" ? "Creating…" : "Adding…";
  return (
    <Box>
      <Button
        variant="primary"
        disabled={props.disabled || props.working}
        onClick={() => void props.onClick()}
        data-testid="form-action"
      >
        {props.working && <CircularProgress size={12} sx={{ mr: 1, color: "inherit" }} />}
        {props.working ? busyLabel : props.label}
      </Button>
    </Box>
  );
}

/** Formula or matrix formula, new or existing: the one form of the dialog and the empty card. */
export function AddColumnForm(props: FormProps) {
  const [kind, setKind] = useState<Kind>("formula");
  const [source, setSource] = useState<"new" | "existing">("new");
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
      <KindButtons kind={kind} onKind={setKind} />
      <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }} data-testid={`${kind}-form`}>
        <ToggleButtonGroup exclusive size="small" value={source} onChange={(_e, v) => v && setSource(v)}>
          <ToggleButton value="new">Create new</ToggleButton>
          <ToggleButton value="existing">Use existing</ToggleButton>
        </ToggleButtonGroup>
        {source === "existing" ? (
          <ExistingFields key={kind} kind={kind} {...props} />
        ) : kind === "formula" ? (
          <NewFormulaFields {...props} />
        ) : (
          <NewMatrixFields {...props} />
        )}
      </Box>
    </Box>
  );
}

export function AddColumnDialog({ open, secondary, onClose }: { open: boolean; secondary: boolean; onClose(): void }) {
  return (
    <Modal open={open} onClose={onClose} title="Add Simulation Column" size="2xl" hideFooter testId="add-column-dialog">
      <AddColumnForm secondary={secondary} onDone={onClose} />
    </Modal>
  );
}
