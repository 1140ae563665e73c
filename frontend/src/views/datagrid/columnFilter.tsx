import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { InputBase, Tooltip } from "@mui/material";
import { useDebounced } from "../../shared/hooks";
import { errorText } from "../../format/format";
import { notANumberText, readNumberSearch } from "../../format/localNumbers";
import { useNumberFormat } from "../../shared/numberFormat";

export interface ColumnSearch {
  text: string;
  column: string;
}

export interface ColumnFilter {
  /** The search the rows are asked with: the last one typed that could be read. */
  sent: ColumnSearch;
  /** The filter field of a column. */
  field(name: string): ReactNode;
  /** Page 0 of the rows arrived. */
  accepted(): void;
  /**
   * Page 0 was refused: a refusal of a new search is shown at its field (true), any other
   * is for the caller to show (false).
   */
  refused(err: unknown): boolean;
}

const NO_SEARCH: ColumnSearch = { text: "", column: "" };

/**
 * One search column and its text, sent 300 ms after the last keystroke. A Number column's
 * number is read in the project's number format; text that is no number there is refused at
 * the field and never sent, so the rows of the last search stay.
 */
export function useColumnFilter(typeOf: (name: string) => string): ColumnFilter {
  const [column, setColumn] = useState("");
  const [text, setText] = useState("");
  // text and column travel together, so that a cleared text never goes out with the new column
  const typed = useMemo(() => ({ text, column: text === "" ? "" : column }), [text, column]);
  const debounced = useDebounced(typed, 300);
  const format = useNumberFormat();
  const typeOfRef = useRef(typeOf);
  typeOfRef.current = typeOf;
  const searchOf = useCallback(
    (t: string, c: string) => (t !== "" && typeOfRef.current(c) === "Number" ? readNumberSearch(t, format) : t),
    [format],
  );

  const [sent, setSent] = useState<ColumnSearch>(NO_SEARCH);
  useEffect(() => {
    const next = searchOf(debounced.text, debounced.column);
    if (next === null) return;
    setSent((s) => (s.text === next && s.column === debounced.column ? s : { text: next, column: debounced.column }));
  }, [debounced, searchOf]);

  // the backend's refusal of a search, until the text changes or rows arrive
  const [refusal, setRefusal] = useState<{ column: string; message: string } | null>(null);
  const good = useRef<ColumnSearch>(NO_SEARCH);
  const sentRef = useRef(sent);
  sentRef.current = sent;
  const accepted = useCallback(() => {
    good.current = sentRef.current;
    setRefusal(null);
  }, []);
  const refused = useCallback((err: unknown) => {
    const s = sentRef.current;
    if (s.text === "" || (s.text === good.current.text && s.column === good.current.column)) return false;
    setRefusal({ column: s.column, message: errorText(err, "The search could not be read") });
    return true;
  }, []);

  const field = useCallback(
    (name: string) => {
      const own = column === name ? text : "";
      const said =
        own === ""
          ? ""
          : searchOf(own, name) === null
            ? notANumberText(format)
            : refusal?.column === name
              ? refusal.message
              : "";
      return (
        <Tooltip
          open={said !== ""}
          title={<span data-testid={`filter-refusal-${name}`}>{said}</span>}
          placement="bottom-start"
          arrow
        >
          <InputBase
            placeholder="Filter"
            value={own}
            error={said !== ""}
            onFocus={() => {
              if (column !== name) {
                setColumn(name);
                setText("");
              }
            }}
            onChange={(e) => {
              setColumn(name);
              setText(e.target.value);
              setRefusal(null);
            }}
            inputProps={{ "data-testid": `filter-${name}`, "aria-invalid": said !== "" }}
            sx={{ fontSize: "0.9em", width: "100%", ...(said !== "" && { color: "error.main" }) }}
          />
        </Tooltip>
      );
    },
    [column, text, searchOf, format, refusal],
  );

  return useMemo(() => ({ sent, field, accepted, refused }), [sent, field, accepted, refused]);
}
