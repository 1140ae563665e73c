import { useEffect, useMemo, useRef, useState } from "react";
import { Box, Typography } from "@mui/material";
import { EditorState, StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, hoverTooltip, keymap, type DecorationSet } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import {
  autocompletion,
  closeBrackets,
  closeBracketsKeymap,
  completionKeymap,
  completionStatus,
  snippet,
  startCompletion,
  type Completion,
  type CompletionContext,
} from "@codemirror/autocomplete";
import type { legacy } from "../../bridge/records";
import { TestFormula } from "../../bridge/app";
import { useLatest } from "../hooks";
import { formulaMarks, formulaRecord, localMessage, sameFormula } from "../../domain/formulaCheck";
import { completionRange, formulaOptions, type FormulaColumn } from "./completion";
import { documentation, FORMULA_FUNCTIONS } from "../../domain/formulaFunctions";
import { formulaHighlight, ombrelLight } from "./highlight";

export interface FormulaEditorProps {
  formula: legacy.XmlFormula;
  onChange: (formula: legacy.XmlFormula) => void;
  /** Columns a formula may refer to. */
  columns: readonly FormulaColumn[];
  /** Told whenever the editor starts or stops having an error. */
  onError?: (hasError: boolean) => void;
  allowEmpty?: boolean;
  isCalculated?: (name: string) => boolean;
  testId?: string;
}

const TEST_DELAY_MS = 250;

const refreshMarks = StateEffect.define<readonly string[]>();

function marksField(initial: readonly string[]) {
  let names = initial;
  const build = (doc: string): DecorationSet =>
    Decoration.set(
      formulaMarks(doc, names)
        .filter((m) => m.to > m.from)
        .map((m) =>
          Decoration.mark({ class: "cm-ombrel-error", attributes: { title: m.message, "data-mark": m.owner } }).range(
            m.from,
            m.to,
          ),
        ),
      true,
    );
  return StateField.define<DecorationSet>({
    create: (state) => build(state.doc.toString()),
    update(value, tr) {
      let changed = tr.docChanged;
      for (const e of tr.effects)
        if (e.is(refreshMarks)) {
          names = e.value;
          changed = true;
        }
      return changed ? build(tr.state.doc.toString()) : value;
    },
    provide: (f) => EditorView.decorations.from(f),
  });
}

const FUNCTIONS_BY_NAME = new Map(FORMULA_FUNCTIONS.map((f) => [f.name, f]));

const functionHover = hoverTooltip((view, pos) => {
  const line = view.state.doc.lineAt(pos);
  const at = pos - line.from;
  const text = line.text;
  let from = at;
  let to = at;
  while (from > 0 && /[A-Za-z0-9_]/.test(text[from - 1])) from--;
  while (to < text.length && /[A-Za-z0-9_]/.test(text[to])) to++;
  const f = FUNCTIONS_BY_NAME.get(text.slice(from, to));
  if (!f) return null;
  return {
    pos: line.from + from,
    end: line.from + to,
    create: () => {
      const dom = document.createElement("div");
      dom.className = "cm-ombrel-doc";
      dom.textContent = documentation(f);
      return { dom };
    },
  };
});

/** A code editor for one formula text, with colouring, completion, help, marks and checks. */
export function FormulaEditor(props: FormulaEditorProps) {
  const { formula, columns, allowEmpty = false, testId } = props;
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useLatest(props);
  const columnNames = useMemo(() => columns.map((c) => c.name), [columns]);
  const namesRef = useLatest(columnNames);
  const [text, setText] = useState(formula.FormulaString ?? "");
  const [testMessage, setTestMessage] = useState("");
  const testSeq = useRef(0);

  // The editor is built once; props are read through refs.
  useEffect(() => {
    const source = (ctx: CompletionContext) => {
      const doc = ctx.state.doc.toString();
      const range = completionRange(doc, ctx.pos);
      const calc = latest.current.isCalculated ?? (() => false);
      const options: Completion[] = formulaOptions(latest.current.columns, range.columnsOnly, calc).map((o) => ({
        label: o.filter,
        displayLabel: o.label,
        detail: o.detail,
        type: o.kind,
        info: o.info,
        apply: o.snippet ? snippet(o.apply) : o.apply,
      }));
      return { from: range.from, to: range.to, options, filter: true, validFor: range.validFor };
    };
    const extensions: Extension[] = [
      history(),
      closeBrackets(),
      EditorState.languageData.of(() => [{ closeBrackets: { brackets: ["(", "{", '"', "'"] } }]),
      keymap.of([...closeBracketsKeymap, ...completionKeymap, ...defaultKeymap, ...historyKeymap]),
      EditorView.lineWrapping,
      autocompletion({ override: [source], activateOnTyping: true, icons: true }),
      functionHover,
      formulaHighlight,
      marksField(namesRef.current),
      ombrelLight,
      EditorView.contentAttributes.of({ "aria-label": "Formula", ...(testId ? { "data-testid": testId } : {}) }),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        const next = u.state.doc.toString();
        setText(next);
        const record = formulaRecord(latest.current.formula, next);
        if (!sameFormula(record, latest.current.formula)) latest.current.onChange(record);
        // Every edit asks for suggestions unless a list is open: that one is filtered as
        // typing goes on, and asking again would leave it unusable until the answer came.
        const typed = u.transactions.some(
          (t) => (t.isUserEvent("input") && !t.isUserEvent("input.complete")) || t.isUserEvent("delete"),
        );
        if (typed && completionStatus(u.state) === null) {
          queueMicrotask(() => startCompletion(u.view));
        }
      }),
    ];
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({ doc: latest.current.formula.FormulaString ?? "", extensions }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, [latest, namesRef, testId]);

  // A record changed from outside (revert, another column) replaces the text.
  useEffect(() => {
    const v = view.current;
    const incoming = formula.FormulaString ?? "";
    if (v && v.state.doc.toString() !== incoming) {
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: incoming } });
    }
  }, [formula.FormulaString]);

  useEffect(() => {
    view.current?.dispatch({ effects: refreshMarks.of(columnNames) });
  }, [columnNames]);

  // The engine's own test, debounced; only the newest answer counts.
  useEffect(() => {
    const seq = ++testSeq.current;
    if (text.trim() === "") {
      setTestMessage("");
      return;
    }
    const timer = setTimeout(() => {
      TestFormula(text)
        .then(() => {
          if (seq === testSeq.current) setTestMessage("");
        })
        .catch((err: unknown) => {
          if (seq === testSeq.current) setTestMessage(err instanceof Error ? err.message : String(err));
        });
    }, TEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const local = localMessage(text, columnNames, allowEmpty);
  const emptyAllowed = allowEmpty && text.trim() === "";
  const hasError = !emptyAllowed && (local !== "" || testMessage !== "");

  const reported = useRef<boolean | null>(null);
  useEffect(() => {
    if (reported.current !== hasError) {
      reported.current = hasError;
      latest.current.onError?.(hasError);
    }
  }, [hasError, latest]);

  return (
    <Box>
      <Box ref={host} data-testid={testId ? `${testId}-host` : undefined} />
      {hasError && (
        <Typography
          data-testid={testId ? `${testId}-error` : "formula-error"}
          sx={{ color: "error.main", fontSize: 13, whiteSpace: "pre-wrap", mt: 0.5 }}
        >
          {`${local} \n${testMessage}`.trim()}
        </Typography>
      )}
    </Box>
  );
}
