import { useEffect, useMemo, useState } from "react";
import { Box, Tab, Tabs, TextField, Typography } from "@mui/material";
import { ValidateNewColumnName } from "../../../bridge/app";
import { useColumns } from "../../../state/Columns";
import { useFormulaColumns } from "../../../state/FormulaColumns";
import { endToEndNames, useMatrixFormulas } from "../../../state/MatrixFormulas";
import { Modal } from "../../../shared/components/Modal";
import { BusyVeil } from "../../../shared/components/misc";
import { errorText } from "../../../format/format";
import { toast } from "../../../shared/toast";
import { allMapped, requirementMet, resolveFormula, templateColumn, type Mapping } from "./resolve";
import { orderedRequired, plural, RequiredColumnRow, type RowContext } from "./RequiredColumnRow";
import { TEMPLATE_TABS, TEMPLATES, type FormulaTemplate, type TemplateTab } from "./templates";

const MAX_NAME = 64;

/** The message for a name the backend refused. */
export function templateNameMessage(name: string): string {
  if (name === "") return "Formula must have a name";
  if (name.length > MAX_NAME) return "Formula name must be less than 64 characters.";
  return "A column with that name already exists";
}

/** "Formula Templates": pick a template, map its columns, name and create the column. */
export function FormulaTemplatesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = useFormulaColumns();
  const { columns } = useColumns();
  const { matrixFormulas } = useMatrixFormulas();
  const [tab, setTab] = useState<TemplateTab>("Manufacturing");
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [step, setStep] = useState<0 | 1>(0);
  const [name, setName] = useState("");
  const [nameOk, setNameOk] = useState(true);
  const [mapping, setMapping] = useState<Record<string, string | undefined>>({});
  const [creating, setCreating] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);

  const templates = TEMPLATES[tab];
  const used = (t: FormulaTemplate) =>
    store.calculatedColumns.some((c) => (c.TemplateName ?? "").toLowerCase() === t.name.toLowerCase());
  const matching = (list: FormulaTemplate[]) => list.filter((t) => t.name.toLowerCase().includes(search.toLowerCase()));
  const listed = useMemo(() => {
    const m = matching(templates).sort((a, b) => a.name.localeCompare(b.name));
    return { fresh: m.filter((t) => !used(t)), existing: m.filter(used) };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- derived from the listed inputs
  }, [templates, search, store.calculatedColumns]);
  const order = [...listed.fresh, ...listed.existing];
  const template = templates.find((t) => t.name === selected) ?? null;

  useEffect(() => {
    if (selected !== null && !order.some((t) => t.name === selected)) setSelected(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- when the list changes
  }, [search, tab]);

  useEffect(() => {
    let live = true;
    if (step !== 1) return;
    ValidateNewColumnName(name)
      .then((ok) => live && setNameOk(!!ok))
      .catch(() => live && setNameOk(false));
    return () => {
      live = false;
    };
  }, [name, step]);

  const excluded = useMemo(() => new Set(endToEndNames(matrixFormulas)), [matrixFormulas]);
  const ctx: RowContext = {
    templates,
    columnsOfType: (type) =>
      columns
        .filter((c) => c.type === type && !excluded.has(c.name))
        .map((c) => c.name)
        .sort((a, b) => a.localeCompare(b)),
    mapping,
    setMapped: (n, c) => setMapping((m) => ({ ...m, [n]: c })),
    creating,
    setCreating: (n, on, nested) => {
      setCreating((s) => {
        const next = new Set(s);
        if (on) next.add(n);
        else next.delete(n);
        return next;
      });
      setMapping((m) => {
        const next = { ...m, [n]: undefined };
        if (!on) for (const x of nested) delete next[x];
        return next;
      });
    },
  };

  const met = template ? requirementMet(template.requiredColumns, mapping, templates) : false;
  const direct = template ? allMapped(template.requiredColumns, mapping) : false;

  const reset = () => {
    setStep(0);
    setMapping({});
    setCreating(new Set());
  };
  const close = () => {
    reset();
    setBusy(false);
    onClose();
  };

  const create = async () => {
    if (!template) return;
    setBusy(true);
    // the columns this run made: the store's list is the one of the render in which Create was pressed
    const made = new Set<string>();
    const exists = (n: string) =>
      made.has(n.toLowerCase()) || store.calculatedColumns.some((c) => c.Name.toLowerCase() === n.toLowerCase());
    try {
      const createFrom = async (t: FormulaTemplate, m: Mapping, columnName: string): Promise<string> => {
        const formula = await resolveFormula(t, m, {
          templates,
          calculatedExists: exists,
          createFromTemplate: async (sub, subMapping) => {
            await createFrom(sub, subMapping, sub.name);
          },
        });
        const created = await store.create(templateColumn(t, columnName, formula));
        if (!created) throw new Error(`Could not create ${columnName}`);
        made.add(created.Name.toLowerCase());
        await store.recalculate(created);
        return created.Name;
      };
      const createdName = await createFrom(template, mapping, name);
      close();
      store.openDialog(undefined, createdName);
    } catch (err) {
      console.error("error creating a column from a template", err);
      toast.error(errorText(err, "The column could not be created"));
      setBusy(false);
    }
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (step !== 0 || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
    e.preventDefault();
    const i = order.findIndex((t) => t.name === selected);
    const j = e.key === "ArrowDown" ? Math.min(order.length - 1, i + 1) : Math.max(0, i - 1);
    if (order[j]) setSelected(order[j].name);
  };

  const row = (t: FormulaTemplate) => (
    <Box
      key={t.name}
      data-testid={`template-${t.name}`}
      onClick={() => setSelected(t.name)}
      sx={{
        px: 1,
        py: 0.75,
        fontSize: 13,
        cursor: "pointer",
        bgcolor: selected === t.name ? "#dbeafe" : "transparent",
        "&:hover": { bgcolor: selected === t.name ? "#dbeafe" : "#f9fafb" },
      }}
    >
      {t.name}
    </Box>
  );

  const action =
    step === 0
      ? { text: "Create", disabled: !template, onClick: () => (setName(template?.name ?? ""), setStep(1)) }
      : {
          text: met && !direct ? "Create All" : "Create",
          disabled: !nameOk || !met || busy,
          onClick: () => void create(),
        };

  return (
    <Modal
      open={open}
      onClose={step === 1 ? reset : close}
      title="Formula Templates"
      size="5xl"
      closeText={step === 1 ? "Back" : "Close"}
      action={action}
      testId="formula-templates-dialog"
      zIndex={1350}
    >
      <Box sx={{ position: "relative" }} onKeyDown={onKey}>
        {step === 0 ? (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
            <TextField
              size="small"
              autoFocus
              placeholder="Search by name"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <Tabs value={tab} onChange={(_e, v: TemplateTab) => setTab(v)}>
              {TEMPLATE_TABS.map((t) => (
                <Tab key={t} value={t} label={`${t} (${matching(TEMPLATES[t]).length})`} />
              ))}
            </Tabs>
            <Box sx={{ display: "flex", gap: 2 }}>
              <Box
                tabIndex={0}
                sx={{ flex: 1, border: "1px solid #e5e7eb", borderRadius: 1, maxHeight: 380, overflow: "auto" }}
              >
                {listed.fresh.map(row)}
                {listed.existing.length > 0 && (
                  <Typography sx={{ fontSize: 12, fontWeight: 700, px: 1, py: 0.5, bgcolor: "#f3f4f6" }}>
                    Existing
                  </Typography>
                )}
                {listed.existing.map(row)}
              </Box>
              <Box sx={{ width: 320, border: "1px solid #e5e7eb", borderRadius: 1, p: 1.5 }}>
                <Typography sx={{ fontSize: 13, fontWeight: 700, mb: 1 }}>Description</Typography>
                <Typography sx={{ fontSize: 13 }}>{template?.description ?? ""}</Typography>
              </Box>
            </Box>
          </Box>
        ) : (
          template && (
            <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
              <Typography sx={{ fontSize: 15, fontWeight: 700 }}>{template.name}</Typography>
              <Typography sx={{ fontSize: 13 }}>{template.description}</Typography>
              <Box>
                <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Formula name</Typography>
                <TextField
                  size="small"
                  fullWidth
                  value={name}
                  error={!nameOk}
                  helperText={nameOk ? " " : templateNameMessage(name)}
                  onChange={(e) => setName(e.target.value)}
                  inputProps={{ "data-testid": "template-name" }}
                />
              </Box>
              <Typography sx={{ fontSize: 13 }}>
                {template.name} requires <b>{template.requiredColumns.length}</b>{" "}
                {plural(template.requiredColumns.length)}
              </Typography>
              <Box sx={{ border: "1px solid #e5e7eb", borderRadius: 1 }}>
                {orderedRequired(template.requiredColumns).map((r) => (
                  <RequiredColumnRow key={r.name} column={r} level={0} ctx={ctx} />
                ))}
              </Box>
            </Box>
          )
        )}
        {busy && <BusyVeil spinner />}
      </Box>
    </Modal>
  );
}
