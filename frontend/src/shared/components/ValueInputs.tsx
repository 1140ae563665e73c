import { useCallback, useEffect, useRef, useState } from "react";
import { useLatestRequest } from "../latestRequest";
import { useLatest } from "../hooks";
import { Autocomplete, Box, MenuItem, Select, TextField } from "@mui/material";
import { Button } from "./Button";
import { looseMatch } from "../../format/format";
import { compareName, comparesFor, normaliseDate } from "../../domain/criteria";

/**
 * The column's distinct values as texts, null until they arrive; none are fetched for ID,
 * Number and Date columns. A change of `refresh` reads them again.
 */
export function useDistinctValues(
  column: string,
  type: string,
  fetch: (name: string) => Promise<unknown[] | null>,
  refresh?: unknown,
): string[] | null {
  // the values are kept with the column they belong to, so a changed column never sees the old ones
  const [values, setValues] = useState<{ column: string; list: string[] } | null>(null);
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    setValues(null);
    if (!column || type === "ID" || type === "Number" || type === "Date") return;
    fetch(column)
      .then((list) => {
        if (isLatest())
          setValues({ column, list: (list ?? []).map((v) => (v === null || v === undefined ? "" : String(v))) });
      })
      .catch((err: unknown) => console.error(`error loading the values of ${column}`, err));
  }, [column, type, fetch, refresh, requests]);
  return values !== null && values.column === column ? values.list : null;
}

/**
 * Returns the function to call when the user picks another column: once that column's values
 * arrive, `fit` gets them, so that targets the column does not know can be dropped. Opening a
 * stored criterion, or a row that comes to show another criterion, never drops anything.
 */
export function useFitAfterColumnChange(
  column: string,
  known: string[] | null,
  fit: (known: string[]) => void,
): (next: string) => void {
  const pending = useRef<string | null>(null);
  const fitRef = useLatest(fit);
  useEffect(() => {
    if (pending.current === null || pending.current !== column || known === null) return;
    pending.current = null;
    fitRef.current(known);
  }, [column, known, fitRef]);
  return useCallback((next: string) => {
    pending.current = next;
  }, []);
}

/** The compare types a column of `type` offers. */
export function CompareSelect({
  type,
  value,
  onChange,
  testId,
}: {
  type: string;
  value: string;
  onChange: (v: string) => void;
  testId: string;
}) {
  return (
    <Select
      size="small"
      value={value}
      onChange={(e) => onChange(String(e.target.value))}
      inputProps={{ "data-testid": testId }}
    >
      {comparesFor(type).map((c) => (
        <MenuItem key={c} value={c}>
          {compareName(type, c)}
        </MenuItem>
      ))}
    </Select>
  );
}

/** Several values: the known ones offered, new ones typed ("Begin typing to add value"). */
export function MultiValueField({
  options,
  value,
  onChange,
  testId,
}: {
  options: string[];
  value: string[];
  onChange: (v: string[]) => void;
  testId?: string;
}) {
  return (
    <Autocomplete<string, true, false, true>
      multiple
      freeSolo
      size="small"
      options={options}
      value={value}
      filterOptions={(opts, s) => opts.filter((o) => looseMatch(o, s.inputValue))}
      getOptionLabel={(o) => (o === "" ? "No value" : o)}
      onChange={(_e, v) => onChange(v.map(String))}
      noOptionsText="Begin typing to add value"
      renderInput={(params) => (
        <TextField
          {...params}
          placeholder="Values"
          inputProps={{ ...params.inputProps, "data-testid": testId ?? "values-field" }}
        />
      )}
    />
  );
}

/** One value, chosen among the known ones or typed. */
export function SingleValueField({
  options,
  value,
  onChange,
  testId,
}: {
  options: string[];
  value: string;
  onChange: (v: string) => void;
  testId?: string;
}) {
  return (
    <Autocomplete<string, false, false, true>
      freeSolo
      size="small"
      options={options}
      value={value}
      inputValue={value}
      onInputChange={(_e, v) => onChange(v)}
      onChange={(_e, v) => onChange(v === null ? "" : String(v))}
      filterOptions={(opts, s) => opts.filter((o) => looseMatch(o, s.inputValue))}
      renderInput={(params) => (
        <TextField
          {...params}
          placeholder="Value"
          inputProps={{ ...params.inputProps, "data-testid": testId ?? "value-field" }}
        />
      )}
    />
  );
}

/** A date that becomes the target (YYYY-MM-DD) when the field loses focus or "Apply" is pressed. */
export function DateValueField({ value, onChange }: { value: string; onChange: (v: string | null) => void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const apply = () => {
    if (text.trim() === "") onChange(null);
    else {
      const d = normaliseDate(text);
      if (d !== null) onChange(d);
    }
  };
  const applied = text === value;
  return (
    <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
      <TextField
        size="small"
        type="date"
        label="Date"
        InputLabelProps={{ shrink: true }}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={apply}
        inputProps={{ "data-testid": "date-field" }}
      />
      <Button onClick={apply} disabled={applied}>
        {applied ? "Applied" : "Apply"}
      </Button>
    </Box>
  );
}
