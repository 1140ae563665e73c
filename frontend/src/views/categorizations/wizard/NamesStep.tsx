import { useRef, useState } from "react";
import {
  Autocomplete,
  Box,
  FormControlLabel,
  IconButton,
  Menu,
  MenuItem,
  Radio,
  RadioGroup,
  TextField,
  Tooltip,
  Typography,
} from "@mui/material";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import { useCategorizations } from "../../../state/Categorizations";
import { useColumns } from "../../../state/Columns";
import { Button } from "../../../shared/components/Button";
import {
  acceptNameEdit,
  emptySetup,
  MAX_SETUPS,
  SEPARATORS,
  SPLIT_TYPES,
  splitCandidates,
  splitSetups,
  splitValues,
  type NamingPattern,
  type WizardChange,
  type WizardState,
} from "../../../domain/combinedWizard";

type Column = { name: string; type: string };

const separatorLabel = (s: string) => (s === " " ? "Space" : s);

/** The names of the pre-categorizations: pattern, separator, rows, and setups split by column values. */
export function NamesStep({ state, errors, change }: { state: WizardState; errors: string[]; change: WizardChange }) {
  const { columns } = useColumns();
  const [separators, setSeparators] = useState(() =>
    SEPARATORS.includes(state.separator) ? SEPARATORS : [...SEPARATORS, state.separator],
  );
  const split = useSplitColumns();
  const { pattern, separator, setups, base } = state;

  const setSeparator = (s: string | null) => {
    if (!s || acceptNameEdit("", s) === "") return;
    if (!separators.includes(s)) setSeparators([...separators, s]);
    change((x) => ({ ...x, separator: s }));
  };
  const setName = (i: number, text: string) =>
    change((x) => ({
      ...x,
      setups: x.setups.map((s, j) => (j === i ? { ...s, name: acceptNameEdit(s.name, text) } : s)),
    }));

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }} data-testid="names-step">
      <Box sx={{ display: "flex", gap: 4, alignItems: "center", flexWrap: "wrap" }}>
        <Box>
          <Typography sx={{ fontSize: 13, fontWeight: 700 }}>Naming pattern</Typography>
          <RadioGroup
            row
            value={pattern}
            onChange={(e) => change((x) => ({ ...x, pattern: e.target.value as NamingPattern }))}
          >
            <FormControlLabel value="prefix" control={<Radio size="small" />} label="Prefix" />
            <FormControlLabel value="suffix" control={<Radio size="small" />} label="Suffix" />
            <FormControlLabel value="none" control={<Radio size="small" />} label="None" />
          </RadioGroup>
        </Box>
        <Autocomplete
          freeSolo
          disableClearable
          size="small"
          disabled={pattern === "none"}
          options={separators}
          value={separator}
          getOptionLabel={separatorLabel}
          onChange={(_e, s) => setSeparator(s)}
          renderInput={(p) => <TextField {...p} label="Separator" />}
          sx={{ width: 160 }}
          data-testid="separator"
        />
      </Box>
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", flexWrap: "wrap" }}>
        {setups.length > 0 && (
          <Button variant="plain" onClick={() => change((x) => ({ ...x, setups: [] }))}>
            Clear
          </Button>
        )}
        <Button
          variant="secondary"
          onClick={() => change((x) => ({ ...x, setups: [...x.setups, emptySetup(columns)] }))}
        >
          Add
        </Button>
        <Typography sx={{ fontSize: 13, ml: 2 }}>Or split by</Typography>
        <SplitPicker split={split} index={0} />
        {split.chosen.length > 0 && <SplitPicker split={split} index={1} />}
        {split.chosen.length > 0 && (
          <Button
            variant="secondary"
            onClick={() => {
              const made = split.build();
              change((x) => ({ ...x, setups: [...x.setups, ...made] }));
            }}
          >
            Split
          </Button>
        )}
      </Box>
      {setups.length > MAX_SETUPS && (
        <Typography sx={{ fontSize: 13, color: "error.main" }} data-testid="too-many-setups">
          {`At most ${MAX_SETUPS} Pre Categorizations can be combined; there are ${setups.length}.`}
        </Typography>
      )}
      {setups.map((s, i) => {
        const input = (
          <Tooltip title={errors[i] ?? ""} key="input">
            <TextField
              size="small"
              label={pattern === "prefix" ? "Prefix" : pattern === "suffix" ? "Suffix" : "Name"}
              placeholder={pattern === "prefix" ? "Pre Categorization prefix" : "Pre Categorization suffix"}
              value={s.name}
              error={!!errors[i]}
              onChange={(e) => setName(i, e.target.value)}
              slotProps={{ htmlInput: { "data-testid": "setup-name" } }}
            />
          </Tooltip>
        );
        const sep = <Typography key="sep">{separatorLabel(separator)}</Typography>;
        const main = <TextField key="main" size="small" label="Main" value={base.Name} disabled />;
        const parts = pattern === "prefix" ? [input, sep, main] : pattern === "suffix" ? [main, sep, input] : [input];
        return (
          <Box key={i} data-testid="setup-row" sx={{ display: "flex", gap: 1, alignItems: "center" }}>
            {parts}
            <IconButton
              aria-label="Delete Pre Categorization"
              size="small"
              onClick={() => change((x) => ({ ...x, setups: x.setups.filter((_k, j) => j !== i) }))}
            >
              <DeleteOutlineIcon fontSize="small" />
            </IconButton>
            {errors[i] && (
              <Typography sx={{ fontSize: 12, color: "error.main" }} data-testid="setup-error">
                {errors[i]}
              </Typography>
            )}
          </Box>
        );
      })}
    </Box>
  );
}

interface SplitColumns {
  chosen: Column[];
  candidates: Column[] | null;
  loading: boolean;
  load(): void;
  pick(index: number, c: Column): void;
  build(): ReturnType<typeof splitSetups>;
}

/** Up to two chosen columns, the candidates (loaded once) and their values. */
function useSplitColumns(): SplitColumns {
  const { columns, getDistinctColumnValues } = useColumns();
  const { list } = useCategorizations();
  const [chosen, setChosen] = useState<Column[]>([]);
  const [candidates, setCandidates] = useState<Column[] | null>(null);
  const [loading, setLoading] = useState(false);
  const values = useRef(new Map<string, unknown[]>());

  const load = () => {
    if (candidates || loading) return;
    setLoading(true);
    const typed = columns.filter((c) => SPLIT_TYPES.includes(c.type));
    void Promise.all(
      typed.map((c) =>
        getDistinctColumnValues(c.name)
          .then((v) => values.current.set(c.name, v ?? []))
          .catch((err: unknown) => console.error("error reading the values of a column: ", err)),
      ),
    ).then(() => {
      const counts = new Map([...values.current].map(([k, v]) => [k, v.length]));
      setCandidates(splitCandidates(typed, counts));
      setLoading(false);
    });
  };

  const pick = (index: number, c: Column) =>
    setChosen((now) => {
      if (now.some((k) => k.name === c.name)) return now.filter((k) => k.name !== c.name);
      const next = [...now];
      next[Math.min(index, next.length)] = c;
      return next.slice(0, 2);
    });

  const build = () => {
    const made = splitSetups(
      chosen.map((column) => ({ column, values: splitValues(column, list, values.current.get(column.name) ?? []) })),
    );
    setChosen([]);
    return made;
  };

  return { chosen, candidates, loading, load, pick, build };
}

function SplitPicker({ split, index }: { split: SplitColumns; index: number }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const current = split.chosen[index];
  return (
    <>
      <Button
        variant="plain"
        onClick={(e) => {
          setAnchor(e.currentTarget);
          split.load();
        }}
      >
        {split.loading ? "Loading..." : (current?.name ?? "Column")}
      </Button>
      <Menu anchorEl={anchor} open={anchor !== null && !split.loading} onClose={() => setAnchor(null)}>
        {(split.candidates ?? []).map((c) => (
          <MenuItem
            key={c.name}
            selected={c.name === current?.name}
            onClick={() => {
              split.pick(index, c);
              setAnchor(null);
            }}
          >
            {c.name}
          </MenuItem>
        ))}
      </Menu>
    </>
  );
}
