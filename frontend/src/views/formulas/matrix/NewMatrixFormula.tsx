import { useEffect, useMemo, useState } from "react";
import { Box, FormControlLabel, Radio, RadioGroup, TextField, Typography } from "@mui/material";
import { GetDistinctColumnValues } from "../../../bridge/app";
import { useCategorizations } from "../../../state/Categorizations";
import { useColumns } from "../../../state/Columns";
import { useFormulaColumns } from "../../../state/FormulaColumns";
import { useMatrixFormulas, type MatrixFormula } from "../../../state/MatrixFormulas";
import { useSettings } from "../../../state/Settings";
import { Button } from "../../../shared/components/Button";
import { SearchSelect } from "../../../shared/components/SearchSelect";
import { zeroCells } from "../../../shared/matrix";
import { acceptsName } from "../useNameCheck";
import {
  categoriesOf,
  ownDrilldown,
  relatedSources,
  sourceLabel,
  useCategoryColumns,
  MAX_CATEGORIES,
} from "./categories";

const opts = (names: readonly string[]) => names.map((n) => ({ label: n, value: n }));

/** The form of a new matrix formula. */
export function NewMatrixFormula({ onBack, onCreated }: { onBack: () => void; onCreated: (name: string) => void }) {
  const store = useMatrixFormulas();
  const { columns } = useColumns();
  const { calculatedColumns } = useFormulaColumns();
  const { list: categorizations } = useCategorizations();
  const { settings } = useSettings();
  const setup = settings?.ConnectedLumexSetup;
  const connected = settings?.ConnectedBucket ?? "";
  const sources = relatedSources(setup, connected);
  const hasSources = (setup?.columns ?? []).length > 0;
  const categoryColumns = useCategoryColumns(columns);

  const [type, setType] = useState(hasSources ? "End2End" : "SingleDataset");
  const [name, setName] = useState("");
  const [main, setMain] = useState<string | null>(null);
  const [foreign, setForeign] = useState<string | null>(null);
  const [source, setSource] = useState<string | null>(sources[0]?.bucket ?? null);
  const [sourceColumns, setSourceColumns] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    setSourceColumns([]);
    if (!source) return;
    void store.bucketColumns(source).then(async (cols) => {
      const text = cols.filter((c) => c.type.toLowerCase() === "text");
      const counts = await Promise.all(text.map((c) => store.bucketDistinctCount(source, c.name)));
      if (live) setSourceColumns(text.filter((_c, i) => counts[i] <= MAX_CATEGORIES).map((c) => c.name));
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- per data source
  }, [source]);

  const lower = name.trim().toLowerCase();
  const taken = useMemo(
    () =>
      lower !== "" &&
      [
        ...calculatedColumns.map((c) => c.Name),
        ...columns.map((c) => c.name),
        ...categorizations.map((c) => c.Name),
      ].some((n) => n.toLowerCase() === lower),
    [lower, calculatedColumns, columns, categorizations],
  );
  const single = type === "SingleDataset";
  const complete =
    lower !== "" && !taken && (single ? !!main && !!foreign && main !== foreign : !!main && !!source && !!foreign);

  const create = async () => {
    if (!complete || !main || !foreign) return;
    setBusy(true);
    try {
      let element: MatrixFormula;
      if (single) {
        const [mains, foreigns] = await Promise.all([
          categoriesOf(main, categorizations),
          categoriesOf(foreign, categorizations),
        ]);
        element = base(name.trim(), "SingleDataset", main, foreign, "", [], zeroCells(mains, foreigns), false);
      } else {
        const [priority, mainValues] = await Promise.all([
          store.bucketDistinctValues(source!, foreign),
          GetDistinctColumnValues(main).then((v) => (v ?? []).map((x) => (x === null ? "" : String(x)))),
        ]);
        element = base(
          name.trim(),
          "End2End",
          main,
          foreign,
          source!,
          priority,
          zeroCells(mainValues, [...priority, ""]),
          ownDrilldown(setup, connected, source!) ?? false,
        );
      }
      if (await store.create(element)) onCreated(element.Name);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Box data-testid="new-matrix-formula" sx={{ display: "flex", flexDirection: "column", gap: 2, maxWidth: 560 }}>
      {hasSources && (
        <Box>
          <Typography sx={{ fontSize: 13, fontWeight: 600 }}>Type</Typography>
          <RadioGroup
            row
            value={type}
            onChange={(e) => {
              setType(e.target.value);
              setMain(null);
              setForeign(null);
            }}
          >
            <FormControlLabel value="SingleDataset" control={<Radio size="small" />} label="Single Dataset" />
            <FormControlLabel value="End2End" control={<Radio size="small" />} label="Double Dataset" />
          </RadioGroup>
        </Box>
      )}
      <Box>
        <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Name</Typography>
        <TextField
          size="small"
          fullWidth
          autoFocus
          placeholder="Enter name…"
          value={name}
          error={taken}
          helperText={taken ? "Name already in use" : " "}
          onChange={(e) => acceptsName(e.target.value) && setName(e.target.value)}
          inputProps={{ "data-testid": "matrix-name" }}
        />
      </Box>
      {single ? (
        <>
          <Labelled label="Horizontal Column">
            <SearchSelect<string>
              options={opts(categoryColumns.filter((c) => c !== foreign))}
              value={main}
              onChange={setMain}
              placeholder="Select column…"
              width={360}
              testId="matrix-horizontal"
            />
          </Labelled>
          <Labelled label="Vertical Column">
            <SearchSelect<string>
              options={opts(categoryColumns.filter((c) => c !== main))}
              value={foreign}
              onChange={setForeign}
              placeholder="Select column…"
              width={360}
              testId="matrix-vertical"
            />
          </Labelled>
        </>
      ) : !hasSources ? (
        <Typography sx={{ fontSize: 13, color: "text.secondary" }}>
          No LUMEX setup configured. Connect a LUMEX setup to use End2End matrix formulas.
        </Typography>
      ) : (
        <>
          <Labelled label="Main Category Column">
            <SearchSelect<string>
              options={opts(categoryColumns)}
              value={main}
              onChange={setMain}
              width={360}
              testId="matrix-main"
            />
          </Labelled>
          {sources.length > 0 && (
            <Labelled label="Relation Datasource">
              <SearchSelect<string>
                options={sources.map((s) => ({ label: sourceLabel(s), value: s.bucket }))}
                value={source}
                onChange={(v) => {
                  setSource(v);
                  setForeign(null);
                }}
                placeholder="Select relation datasource…"
                width={360}
              />
            </Labelled>
          )}
          {source && (
            <Labelled
              label={
                <>
                  <b>{sourceLabel(sources.find((s) => s.bucket === source) ?? sources[0])}</b> Category Column
                </>
              }
            >
              <SearchSelect<string>
                options={opts(sourceColumns)}
                value={foreign}
                onChange={setForeign}
                width={360}
                testId="matrix-source-column"
              />
            </Labelled>
          )}
        </>
      )}
      <Box sx={{ display: "flex", gap: 1 }}>
        <Button variant="plain" onClick={onBack}>
          Back
        </Button>
        <Button
          variant="primary"
          disabled={!complete || busy}
          onClick={() => void create()}
          data-testid="matrix-create"
        >
          Create
        </Button>
      </Box>
    </Box>
  );
}

export function Labelled({ label, children }: { label: React.ReactNode; children: React.ReactNode }) {
  return (
    <Box>
      <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>{label}</Typography>
      {children}
    </Box>
  );
}

function base(
  name: string,
  type: string,
  main: string,
  foreign: string,
  bucket: string,
  priority: string[],
  cells: MatrixFormula["Cells"],
  own: boolean,
): MatrixFormula {
  return {
    Name: name,
    Type: type,
    ReplacesColumn: "",
    ForeignBucketID: bucket,
    ForeignBucketColumn: foreign,
    MainBucketColumn: main,
    ForeignPriority: priority,
    Cells: cells,
    UseOwnDrilldown: own,
    LabelGroups: [],
  };
}
