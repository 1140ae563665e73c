// The page's one Number field: it shows the text as typed, reads it in the project's number
// format when the user leaves it or presses Enter, and passes on only a finished number.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { TextField } from "@mui/material";
import { localNumberText, readEntry, sameNumber, type EntryRules, type NumberFormat } from "../../format/localNumbers";
import { useNumberFormat } from "../numberFormat";
import { useReportEntry } from "./numberScope";

const sameFormat = (a: NumberFormat, b: NumberFormat) => a.decimal === b.decimal && a.thousands === b.thousands;

export interface NumberEntryOptions extends EntryRules {
  /** The stored value: a plain number ("1234.5"), "" for none. */
  value: string;
  /** Hears the plain number of a finished text that differs from the stored value. */
  onValue: (plain: string) => void;
  /** Another value starts the text over from `value`, even when `value` is the same. */
  reset?: unknown;
  /** Hears that the field gave its unfinished text up (Escape, or its dialog's Escape). */
  onAbandon?: () => void;
}

export interface NumberEntry {
  text: string;
  /** The words that refuse the text; "" when it is a number. */
  refusal: string;
  change(text: string): void;
  /** Passes the text's number on; false when the text is refused and nothing is passed on. */
  commit(): boolean;
  /**
   * Gives up a refused text or a number not yet passed on: the text starts over from the
   * stored value and nothing is passed on. False when there was nothing to give up.
   */
  abandon(): boolean;
  /** Leaving the field and Enter commit; Escape abandons (and goes no further when it did). */
  onBlur(): void;
  onKeyDown(e: KeyboardEvent): void;
}

/**
 * The text of one Number field. A value from outside (or another format) replaces the text;
 * what the field passes on itself does not, so the text stays as typed. The enclosing
 * `NumberScope` hears whether the text is refused or holds a number not yet passed on.
 */
export function useNumberEntry({ value, onValue, reset, onAbandon, ...rules }: NumberEntryOptions): NumberEntry {
  const format = useNumberFormat();
  const [text, setText] = useState(() => localNumberText(value, format));
  const textRef = useRef(text);
  const stored = useRef(value);
  const read = readEntry(text, format, rules);
  const refusal = read.refusal ?? "";
  const unfinished = (r: { plain?: string; refusal?: string }) =>
    r.refusal !== undefined || (r.plain !== undefined && !sameNumber(r.plain, stored.current));
  const abandon = () => {
    const back = localNumberText(stored.current, format);
    // a stored value that is itself refused is nothing typed
    if (back === textRef.current || !unfinished(readEntry(textRef.current, format, rules))) return false;
    textRef.current = back;
    setText(back);
    onAbandon?.();
    return true;
  };
  const generation = useReportEntry(
    {
      refused: refusal !== "",
      pending: read.plain !== undefined && !sameNumber(read.plain, stored.current),
      refusal,
    },
    abandon,
  );
  const shown = useRef({ format, reset, generation });
  useEffect(() => {
    const was = shown.current;
    if (
      value === stored.current &&
      sameFormat(format, was.format) &&
      Object.is(reset, was.reset) &&
      generation === was.generation
    )
      return;
    stored.current = value;
    shown.current = { format, reset, generation };
    textRef.current = localNumberText(value, format);
    setText(textRef.current);
  }, [value, format, reset, generation]);

  const commit = () => {
    const { plain } = readEntry(textRef.current, format, rules);
    if (plain === undefined) return false;
    if (!sameNumber(plain, stored.current)) {
      stored.current = plain;
      onValue(plain);
    }
    return true;
  };
  return {
    text,
    refusal,
    change: (next) => {
      textRef.current = next;
      setText(next);
    },
    commit,
    abandon,
    onBlur: () => void commit(),
    onKeyDown: (e) => {
      // applied at once, so that a dialog that saves on the same Enter saves the number
      if (e.key === "Enter") flushSync(() => void commit());
      // ends this field only: the dialog around it stays open
      if (e.key === "Escape" && abandon()) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
  };
}

export interface NumberFieldProps extends EntryRules {
  /** The stored number: a plain number or "" for none. */
  value: number | string;
  /** The finished number typed, as plain text ("1000.5"). */
  onValue: (plain: string) => void;
  label?: string;
  placeholder?: string;
  ariaLabel?: string;
  testId?: string;
  disabled?: boolean;
  endAdornment?: ReactNode;
  width?: number;
  fullWidth?: boolean;
  /** The refusal is written by the enclosing scope (beside a row of narrow fields); the field is only marked. */
  refusalInScope?: boolean;
}

/** A Number field with its refusal written under it (or by its scope). */
export function NumberField(props: NumberFieldProps) {
  const entry = useNumberEntry({
    value: String(props.value),
    onValue: props.onValue,
    whole: props.whole,
    emptyValue: props.emptyValue,
  });
  return (
    <TextField
      size="small"
      label={props.label}
      placeholder={props.placeholder}
      value={entry.text}
      disabled={props.disabled}
      fullWidth={props.fullWidth}
      error={entry.refusal !== ""}
      helperText={props.refusalInScope ? undefined : entry.refusal || undefined}
      onChange={(e) => entry.change(e.target.value)}
      onBlur={entry.onBlur}
      onKeyDown={entry.onKeyDown}
      sx={props.width === undefined ? undefined : { width: props.width }}
      slotProps={{
        input: { endAdornment: props.endAdornment },
        htmlInput: { "data-testid": props.testId, "aria-label": props.ariaLabel, inputMode: "decimal" },
      }}
    />
  );
}
