import { useEffect, useState } from "react";
import { Box, Collapse, Typography } from "@mui/material";
import { GetCalculatedColumnsByPerValueOfColumn } from "../../../bridge/app";
import { useCategorizations } from "../../../state/Categorizations";
import { ColumnTypeIcon } from "../../../shared/components/misc";
import { SearchSelect } from "../../../shared/components/SearchSelect";
import { compareLabels } from "../../../format/format";
import { useLatestRequest } from "../../../shared/latestRequest";
import { categoryGrid, rgb, type Categorization } from "../../../domain/categories";
import { fullName, missingCategories, replaceCandidates, type WizardState } from "../../../domain/combinedWizard";
import { refersTo } from "../model";

/** What the last step will create or change, and the categorization the new master may replace. */
export function OverviewStep({
  state,
  edit,
  replacement,
  onReplacement,
  replaced,
}: {
  state: WizardState;
  edit: boolean;
  replacement: string | null;
  onReplacement: (name: string | null) => void;
  replaced: Categorization | null;
}) {
  const store = useCategorizations();
  const { base, setups } = state;
  const names = setups.map((s) => fullName(base.Name, state.pattern, state.separator, s.name));
  const grid = categoryGrid(base);
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }} data-testid="overview-step">
      <Typography data-testid="overview-summary">
        {edit ? "Will update " : "Will create "}
        <b>1</b>
        {edit ? " Main Categorization and the " : " Main Categorization and "}
        <b>{setups.length}</b>
        {edit ? " Pre Categorizations below." : " Pre Categorizations."}
      </Typography>
      {!edit && store.list.length > 0 && (
        <Box>
          <Typography sx={{ fontWeight: 700 }}>Replace</Typography>
          <SearchSelect<string>
            options={replaceCandidates(store.list, base).map((c) => ({ label: c.Name, value: c.Name }))}
            value={replacement}
            onChange={onReplacement}
            placeholder="Select Categorization"
            testId="wizard-replace"
          />
          {replaced && <ReplaceDetails base={base} replaced={replaced} />}
        </Box>
      )}
      <Typography sx={{ fontWeight: 700 }}>Main Categorization</Typography>
      <Typography>{base.Name}</Typography>
      <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 1 }}>
        {grid.cells.map((c) => (
          <Box
            key={`${c.x},${c.y},${c.name}`}
            data-testid="overview-tile"
            sx={{
              gridColumn: c.x + 1,
              gridRow: c.y + 1,
              border: "1px solid #d1d5db",
              borderRadius: 1,
              overflow: "hidden",
            }}
          >
            <Box sx={{ height: 6, bgcolor: rgb(c.custom ? c.color : (state.colorMap[c.name] ?? c.color)) }} />
            <Typography sx={{ p: 1, fontWeight: 700, fontSize: 14 }}>{c.name}</Typography>
          </Box>
        ))}
      </Box>
      <Typography sx={{ fontWeight: 700 }}>{`Pre Categorizations (${names.length})`}</Typography>
      {names.map((n) => (
        <Typography
          key={n}
          data-testid="overview-pre"
          sx={{ display: "flex", gap: 0.5, alignItems: "center", fontSize: 14 }}
        >
          <ColumnTypeIcon type="NewABC" /> {n}
        </Typography>
      ))}
    </Box>
  );
}

function ReplaceDetails({ base, replaced }: { base: Categorization; replaced: Categorization }) {
  const store = useCategorizations();
  const [formulas, setFormulas] = useState<string[]>([]);
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    GetCalculatedColumnsByPerValueOfColumn(replaced.Name)
      .then((l) => isLatest() && setFormulas((l ?? []).map((f) => f.Name).sort(compareLabels)))
      .catch((err: unknown) => console.error("error reading the formula columns: ", err));
  }, [replaced.Name, requests]);
  const missing = missingCategories(replaced, base);
  const users = store.list
    .filter((c) => c.Name !== replaced.Name && refersTo(c, replaced.Name))
    .map((c) => c.Name)
    .sort(compareLabels);
  return (
    <Box sx={{ mt: 1 }}>
      {missing.length > 0 && (
        <Box data-testid="wizard-missing" sx={{ color: "#b26a00", fontSize: 13 }}>
          <Typography sx={{ fontSize: 13 }}>
            {`${base.Name} is missing ${missing.length} ${missing.length === 1 ? "category" : "categories"} from ${replaced.Name}:`}
          </Typography>
          <Typography sx={{ fontSize: 13 }}>{missing.join(", ")}</Typography>
        </Box>
      )}
      {(formulas.length > 0 || users.length > 0) && (
        <Box data-testid="wizard-dependencies" sx={{ mt: 1 }}>
          <Typography sx={{ fontWeight: 700, fontSize: 14 }}>
            Dependencies <span style={{ fontWeight: 400 }}>{`(will be changed to use ${base.Name})`}</span>
          </Typography>
          <NameList title={`Formula Columns (${formulas.length})`} names={formulas} />
          <NameList title={`Categorizations (${users.length})`} names={users} />
        </Box>
      )}
    </Box>
  );
}

function NameList({ title, names }: { title: string; names: string[] }) {
  const [open, setOpen] = useState(false);
  if (names.length === 0) return null;
  return (
    <Box>
      <Typography
        component="button"
        type="button"
        onClick={() => setOpen(!open)}
        sx={{ fontSize: 13, border: "none", background: "none", cursor: "pointer", p: 0 }}
      >
        {title}
      </Typography>
      <Collapse in={open}>
        {names.map((n) => (
          <Typography key={n} sx={{ fontSize: 13, pl: 2 }}>
            {n}
          </Typography>
        ))}
      </Collapse>
    </Box>
  );
}

/** Edit mode's box above the steps: what saving applies, what it overwrites and what blocks it. */
export function EditSummary({ state, diverging, clash }: { state: WizardState; diverging: string[]; clash: string[] }) {
  const n = state.setups.length;
  const warn = diverging.length > 0;
  return (
    <Box
      data-testid="edit-summary"
      sx={{
        border: "1px solid",
        borderColor: warn ? "#f59e0b" : "#d1d5db",
        bgcolor: warn ? "#fef3c7" : "#f9fafb",
        borderRadius: 1,
        p: 1,
        mb: 1,
        fontSize: 13,
      }}
    >
      <Typography sx={{ fontSize: 13 }}>
        Saving applies these categories to all <b>{n}</b> Pre Categorizations.
        {warn && (
          <>
            {" "}
            <b>{diverging.length}</b> of them currently have different categories and will be overwritten:{" "}
            {diverging.join(", ")}.
          </>
        )}
      </Typography>
      {clash.length > 0 && (
        <Typography sx={{ fontSize: 13, color: "error.main" }} data-testid="name-clash">
          {`${clash.join(", ")} already ${clash.length === 1 ? "names an" : "name"} exclude filter of a Pre Categorization. Rename the ${clash.length === 1 ? "category" : "categories"} to save.`}
        </Typography>
      )}
    </Box>
  );
}
