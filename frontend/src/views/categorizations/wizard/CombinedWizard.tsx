import { useMemo, useState } from "react";
import { Box, TextField, Typography } from "@mui/material";
import { useCategorizations } from "../../../state/Categorizations";
import { useColumns } from "../../../state/Columns";
import { Modal } from "../../../shared/components/Modal";
import { useConfirm } from "../../../shared/components/useConfirm";
import type { Categorization } from "../../../domain/categories";
import {
  acceptNameEdit,
  newWizardState,
  reachable,
  replaceCandidates,
  stateFromGroup,
  validity,
  withDefaultColors,
  wizardRequest,
  type WizardChange,
  type WizardState,
} from "../../../domain/combinedWizard";
import { CategorizationEditor } from "../Editor";
import { NamesStep } from "./NamesStep";
import { CopyExisting } from "./CopyExisting";
import { FiltersStep } from "./FiltersStep";
import { EditSummary, OverviewStep } from "./OverviewStep";
import { saveHeld, useNumberScope } from "../../../shared/components/numberScope";

const STEP_TITLES = [
  "Main Categorization",
  "Pre Categorizations - Names",
  "Pre Categorizations - Exclude Filters",
  "Overview",
];

export interface CombinedGroup {
  master: Categorization;
  members: Categorization[];
}

/** Creates a combined categorization, or changes the given group, in one request on the last step. */
export function CombinedWizard({ group, onClose }: { group: CombinedGroup | null; onClose: () => void }) {
  // the Number fields of the steps: a refused text holds the steps back
  const entries = useNumberScope();
  const store = useCategorizations();
  const { columns } = useColumns();
  const edit = group !== null;
  const initial = useMemo(
    () => (group ? stateFromGroup(group.master, group.members) : { ...newWizardState(), diverging: [] }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the state starts from the group it was opened with
    [],
  );
  const [state, setState] = useState<WizardState>(() => ({
    ...initial,
    colorMap: withDefaultColors(initial.base, initial.colorMap),
  }));
  const [step, setStep] = useState(0);
  const [replacement, setReplacement] = useState<string | null>(null);
  const closeConfirm = useConfirm({
    title: "Close Window",
    confirmText: "Close without saving",
    declineText: "Cancel",
  });

  const change: WizardChange = (f) =>
    setState((s) => {
      const n = f(s);
      return { ...n, colorMap: withDefaultColors(n.base, n.colorMap) };
    });

  const groupNames = useMemo(() => (group ? [group.master.Name, ...group.members.map((m) => m.Name)] : []), [group]);
  const v = validity(state, { columns, groupNames, edit });
  const reach = reachable(v);
  const steps = edit ? [0, 3] : [0, 1, 2, 3];
  const pos = steps.indexOf(step);
  const isLast = pos === steps.length - 1;
  const replaced = edit
    ? null
    : (replaceCandidates(store.list, state.base).find((c) => c.Name === replacement) ?? null);

  const close = async () => {
    if (await closeConfirm.confirm("Are you sure you want to close this window? All changes will be lost.")) onClose();
  };

  const submit = async () => {
    if (!v.canFinish || entries.refused) return;
    const request = wizardRequest(state);
    const master = group
      ? await store.updateCombined(request, group.master.Name)
      : await store.createCombined(request, replaced);
    if (master) onClose();
  };

  const main = isLast
    ? { text: edit ? "Save" : "Create", onClick: () => void submit(), disabled: saveHeld(!v.canFinish, entries) }
    : { text: "Next", onClick: () => setStep(steps[pos + 1]), disabled: saveHeld(!reach[steps[pos + 1]], entries) };

  return (
    <Modal
      open
      onClose={() => void close()}
      title={edit ? "Edit Combined Categorization" : "Create Combined Categorization"}
      size={step === 0 ? "6xl" : "4xl"}
      disableClose
      enterSubmits={false}
      action={main}
      secondaryAction={pos > 0 ? { text: "Previous", onClick: () => setStep(steps[pos - 1]) } : undefined}
      testId="combined-wizard"
      numbers={entries}
    >
      {edit && <EditSummary state={state} diverging={initial.diverging} clash={v.nameClash} />}
      <Typography sx={{ fontWeight: 700, fontSize: 16 }} data-testid="wizard-step">
        {STEP_TITLES[step]}
      </Typography>
      <Box sx={{ display: "flex", gap: 1, my: 1 }}>
        {steps.map((s) => (
          <Box
            key={s}
            component="button"
            type="button"
            aria-label={STEP_TITLES[s]}
            data-testid="wizard-dot"
            aria-current={s === step}
            disabled={!reach[s]}
            onClick={() => reach[s] && setStep(s)}
            sx={{
              width: 12,
              height: 12,
              p: 0,
              borderRadius: "50%",
              border: "none",
              cursor: reach[s] ? "pointer" : "default",
              bgcolor: s === step ? "#304642" : reach[s] ? "#9ca3af" : "#e5e7eb",
            }}
          />
        ))}
      </Box>
      {step === 0 && (
        <Box>
          <TextField
            size="small"
            label="Name"
            value={state.base.Name}
            error={v.baseNameError !== ""}
            helperText={v.baseNameError || undefined}
            onChange={(e) =>
              change((s) => ({ ...s, base: { ...s.base, Name: acceptNameEdit(s.base.Name, e.target.value) } }))
            }
            slotProps={{ htmlInput: { "data-testid": "wizard-base-name" } }}
            sx={{ width: 360 }}
          />
          <CategorizationEditor
            value={state.base}
            saved={edit ? initial.base : null}
            onChange={(c) => change((s) => ({ ...s, base: c }))}
            abcColor={(_x, _y, name) => state.colorMap[name]}
            onAbcColor={(_x, _y, name, color) => change((s) => ({ ...s, colorMap: { ...s.colorMap, [name]: color } }))}
            tools={(disabled) => (
              <CopyExisting disabled={disabled} onCopy={(c) => change((s) => ({ ...s, base: c }))} />
            )}
          />
        </Box>
      )}
      {step === 1 && <NamesStep state={state} errors={v.setupErrors} change={change} />}
      {step === 2 && <FiltersStep state={state} errors={v.filterErrors} change={change} />}
      {step === 3 && (
        <OverviewStep
          state={state}
          edit={edit}
          replacement={replacement}
          onReplacement={setReplacement}
          replaced={replaced}
        />
      )}
      {closeConfirm.dialog}
    </Modal>
  );
}
