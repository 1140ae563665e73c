import { useEffect, useMemo, useState } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { Box } from "@mui/material";
import TextFieldsIcon from "@mui/icons-material/TextFields";
import { GetDistinctColumnValues } from "../../bridge/app";
import { useEditMode } from "../../state/EditMode";
import { useLoading } from "../../state/Loading";
import { compareLabels } from "../../format/format";
import { SearchSelect, type SelectOption } from "../../shared/components/SearchSelect";

export interface FixedSlicerSelectProps {
  column: string;
  /** The fixed slicer's chosen values. */
  value: string[];
  /** Receives the new value list (an empty list when cleared). */
  onChange: (values: string[]) => void;
  width?: number | string;
}

/** The multiple select of one fixed slicer: the column's distinct values, sorted by label. */
export function FixedSlicerSelect({ column, value, onChange, width = 220 }: FixedSlicerSelectProps) {
  const { editMode } = useEditMode();
  const { isLoading } = useLoading();
  const [options, setOptions] = useState<SelectOption<string>[]>([]);
  const requests = useLatestRequest();

  useEffect(() => {
    const isLatest = requests.start();
    GetDistinctColumnValues(column)
      .then((values) => {
        if (!isLatest()) return;
        const opts = (values ?? []).map((v) => {
          const text = v === null || v === undefined ? "" : String(v);
          return { value: text, label: text === "" ? "No value" : text };
        });
        opts.sort((a, b) => compareLabels(a.label, b.label));
        setOptions(opts);
      })
      .catch((err: unknown) => console.error(`error loading the values of ${column}`, err));
  }, [column, requests]);

  const shown = useMemo(() => (editMode ? [] : value), [editMode, value]);
  return (
    <SearchSelect<string>
      multiple
      keepOpen
      clearable
      width={width}
      options={options}
      value={shown}
      disabled={editMode || isLoading}
      placeholder={column}
      startAdornment={
        <Box component="span" sx={{ display: "inline-flex", mr: 0.5 }}>
          <TextFieldsIcon sx={{ fontSize: 16 }} />
        </Box>
      }
      onChange={(values) => {
        if (editMode) return;
        onChange(values);
      }}
      testId={`fixed-slicer-${column}`}
    />
  );
}
