import { useState } from "react";
import { Autocomplete, Chip, TextField } from "@mui/material";
import { useNumberFormat } from "../numberFormat";
import { localNumberText, notANumberText, readLocalNumber } from "../../format/localNumbers";
import { NumberField } from "./NumberField";
import { useReportEntry } from "./numberScope";

/**
 * One number typed as text, read in the project's format when the field is left: the plain
 * number is the value ("" for an empty field); text that is no number is refused at the
 * field and passes nothing on.
 */
export function NumberValueField({
  value,
  onChange,
  testId = "number-field",
}: {
  value: string;
  onChange: (v: string) => void;
  testId?: string;
}) {
  return <NumberField value={value} emptyValue="" onValue={onChange} placeholder="Number" testId={testId} />;
}

/**
 * Several numbers (Equal or Not equal with more than one target): each typed value is read
 * like the single field's and added as its plain number; text that is no number stays in
 * the field, marked, and is not added. Stored values that are no number are marked too.
 */
export function NumberListField({ value, onChange }: { value: string[]; onChange: (v: string[]) => void }) {
  const format = useNumberFormat();
  const [input, setInput] = useState("");
  const [refused, setRefused] = useState(false);
  const unreadable = value.filter((v) => readLocalNumber(localNumberText(v, format), format) === null);
  const error = refused || unreadable.length > 0 ? notANumberText(format) : "";
  // Escape (here or in the dialog) gives up the text not added
  const abandon = () => {
    if (input === "") return false;
    setInput("");
    setRefused(false);
    return true;
  };
  useReportEntry({ refused: error !== "", pending: false }, abandon);
  return (
    <Autocomplete<string, true, false, true>
      multiple
      freeSolo
      size="small"
      options={[]}
      value={value}
      inputValue={input}
      onInputChange={(_e, v, reason) => {
        if (reason !== "input") return;
        setInput(v);
        setRefused(false);
      }}
      // Enter adds what is typed, read here: the list's own handling would take the text as
      // typed, or remove a value that the text equals as written
      onKeyDown={(e) => {
        if (e.key === "Escape" && abandon()) {
          (e as unknown as { defaultMuiPrevented: boolean }).defaultMuiPrevented = true;
          e.preventDefault();
          e.stopPropagation();
          return;
        }
        if (e.key !== "Enter" || input.trim() === "") return;
        (e as unknown as { defaultMuiPrevented: boolean }).defaultMuiPrevented = true;
        e.preventDefault();
        const plain = readLocalNumber(input, format);
        if (plain === null) return setRefused(true);
        setInput("");
        onChange([...value, plain]);
      }}
      onChange={(_e, next, reason) => {
        if (reason === "removeOption" || reason === "clear") onChange(next.map(String));
      }}
      renderValue={(list, getItemProps) =>
        list.map((v, index) => {
          const { key, ...props } = getItemProps({ index });
          return (
            <Chip
              key={key}
              {...props}
              size="small"
              label={localNumberText(v, format)}
              color={unreadable.includes(v) ? "error" : "default"}
            />
          );
        })
      }
      renderInput={(params) => (
        <TextField
          {...params}
          placeholder="Numbers"
          error={error !== ""}
          helperText={error || undefined}
          inputProps={{ ...params.inputProps, "data-testid": "number-values-field" }}
        />
      )}
    />
  );
}

/** The targets of a Number criterion: one number, or each of several read the same way. */
export function NumberTargetsField({ targets, onChange }: { targets: string[]; onChange: (t: string[]) => void }) {
  if (targets.length > 1) return <NumberListField value={targets} onChange={onChange} />;
  return <NumberValueField value={targets[0] ?? ""} onChange={(v) => onChange(v === "" ? [] : [v])} />;
}
