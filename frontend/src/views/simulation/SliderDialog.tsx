// The "Edit slider" dialog of a formula simulation column.

import { useEffect, useState } from "react";
import { Box, FormControlLabel, Radio, RadioGroup, Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import { NumberField } from "../../shared/components/NumberField";
import { useNumberScope } from "../../shared/components/numberScope";
import {
  SLIDER_CUSTOM,
  SLIDER_INVENTORY_DAYS,
  SLIDER_NONE,
  SLIDER_SERVICE_LEVEL,
  type SliderConfig,
} from "../../domain/simulationKpis";
import { sliderChoice, type SliderChoice } from "../../domain/simulationSections";

export interface SliderDialogProps {
  open: boolean;
  initial: SliderConfig | null;
  onSave(config: SliderConfig): void;
  onClose(): void;
}

const PRESETS: Record<Exclude<SliderChoice, "custom">, SliderConfig> = {
  service: SLIDER_SERVICE_LEVEL,
  inventory: SLIDER_INVENTORY_DAYS,
  none: SLIDER_NONE,
};

export function SliderDialog({ open, initial, onSave, onClose }: SliderDialogProps) {
  const [config, setConfig] = useState<SliderConfig>(initial ?? SLIDER_SERVICE_LEVEL);
  const [choice, setChoice] = useState<SliderChoice>(sliderChoice(initial ?? SLIDER_SERVICE_LEVEL));
  useEffect(() => {
    if (!open) return;
    const start = initial ?? SLIDER_SERVICE_LEVEL;
    setConfig(start);
    setChoice(sliderChoice(start));
  }, [open, initial]);

  const pick = (c: SliderChoice) => {
    setChoice(c);
    setConfig(c === "custom" ? (sliderChoice(config) === "custom" ? config : SLIDER_CUSTOM) : PRESETS[c]);
  };
  // a field whose text is no number (or Min or Max with decimals) holds the save back
  const entries = useNumberScope();
  const valid = Number.isFinite(config.min) && Number.isFinite(config.max) && !entries.refused;
  const field = (label: string, key: "min" | "max" | "step") => (
    <NumberField
      label={label}
      value={config[key]}
      emptyValue="0"
      whole={key !== "step"}
      disabled={choice !== "custom"}
      onValue={(plain) => setConfig((c) => ({ ...c, [key]: Number(plain) }))}
      width={120}
      testId={`slider-${key}`}
      refusalInScope
    />
  );

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Edit slider"
      size="xl"
      closeText="Cancel"
      action={{ text: "Save", disabled: !valid, onClick: () => onSave(config) }}
      testId="slider-dialog"
      numbers={entries}
    >
      <Typography sx={{ fontWeight: 600, mb: 1 }}>Presets</Typography>
      <RadioGroup value={choice} onChange={(e) => pick(e.target.value as SliderChoice)}>
        <FormControlLabel
          value="service"
          control={<Radio size="small" />}
          label="Service Level Requirement: 50 - 100"
        />
        <FormControlLabel
          value="inventory"
          control={<Radio size="small" />}
          label="Inventory Days Requirement: 0 - 365"
        />
        <FormControlLabel value="custom" control={<Radio size="small" />} label="Custom" />
        {choice === "custom" && (
          <Box sx={{ display: "flex", gap: 1, pl: 4, py: 1 }}>
            {field("Min", "min")}
            {field("Max", "max")}
            {field("Step", "step")}
          </Box>
        )}
        {choice === "custom" &&
          entries.refusals.map((words) => (
            <Typography key={words} role="alert" sx={{ pl: 4, fontSize: 12, color: "error.main" }}>
              {words}
            </Typography>
          ))}
        <FormControlLabel value="none" control={<Radio size="small" />} label="No slider" />
      </RadioGroup>
    </Modal>
  );
}
