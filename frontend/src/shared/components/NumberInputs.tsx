import { useEffect, useRef, useState } from "react";
import { Autocomplete, Chip, TextField } from "@mui/material";
import { useNumberFormat } from "../numberFormat";
import { localNumberText, notANumberText, readLocalNumber, type NumberFormat } from "../localNumbers";

const sameFormat = (a: NumberFormat, b: NumberFormat) => a.decimal === b.decimal && a.thousands === b.thousands;

/**
 * The text of a field that holds one number: the value shown in the project's format and
 * what is typed read back in it. `onChange` gets the plain number, "" for an empty text and
 * null for text that is no number, which `error` then says how to write.
 */
export function useLocalNumberText(value: string, onChange: (plain: string | null) => void, format: NumberFormat) {
  const [text, setText] = useState(() => localNumberText(value, format));
  // The last value this field gave: a different one comes from outside and replaces the
  // text, as does another format (the project's settings arriving).
  const given = useRef(value);
  const shownFormat = useRef(format);
  useEffect(() => {
    if (value === given.current && sameFormat(format, shownFormat.current)) return;
    given.current = value;
    shownFormat.current = format;
    setText(localNumberText(value, format));
  }, [value, format]);
  const error = text.trim() !== "" && readLocalNumber(text, format) === null ? notANumberText(format) : "";
  const change = (next: string) => {
    setText(next);
    const plain = next.trim() === "" ? "" : readLocalNumber(next, format);
    given.current = plain ?? "";
    onChange(plain);
  };
  return { text, change, error };
}

/**
 * One number typed as text, read in the project's format (or the one given): the plain
 * number is the value, and text that is no number gives none and is marked at the field.
 */
export function NumberValueField({
  value,
  onChange,
  format,
  testId = "number-field",
}: {
  value: string;
  onChange: (v: string) => void;
  format?: NumberFormat;
  testId?: string;
}) {
  const projectFormat = useNumberFormat();
  const { text, change, error } = useLocalNumberText(value, (plain) => onChange(plain ?? ""), format ?? projectFormat);
  return (
    <TextField
      size="small"
      placeholder="Number"
      value={text}
      error={error !== ""}
      helperText={error || undefined}
      onChange={(e) => change(e.target.value)}
      inputProps={{ "data-testid": testId }}
    />
  );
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
