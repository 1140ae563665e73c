// Token colouring of formula texts: the first matching rule wins at each position.

import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";

export type FormulaTokenClass = "column-ref" | "function-name" | "number" | "operator" | "delimiter" | "quoted";

const RULES: [RegExp, FormulaTokenClass][] = [
  [/\[[^\]]*\]/y, "column-ref"],
  [/[A-Za-z_][A-Za-z0-9_$]*(?=\s*\()/y, "function-name"],
  [/\d+(\.\d+)?/y, "number"],
  [/[*\-/+]/y, "operator"],
  [/[(),]/y, "delimiter"],
  [/"(?:[^"]|"")*"|'(?:[^']|'')*'/y, "quoted"],
];

/** The coloured tokens of a text, in order. */
export function formulaTokens(text: string): { from: number; to: number; cls: FormulaTokenClass }[] {
  const out: { from: number; to: number; cls: FormulaTokenClass }[] = [];
  let i = 0;
  outer: while (i < text.length) {
    for (const [re, cls] of RULES) {
      re.lastIndex = i;
      const m = re.exec(text);
      if (m && m[0].length > 0) {
        out.push({ from: i, to: i + m[0].length, cls });
        i += m[0].length;
        continue outer;
      }
    }
    // A word that is no function call is skipped whole, so its digits stay plain.
    const word = /[A-Za-z_][A-Za-z0-9_$]*/y;
    word.lastIndex = i;
    const w = word.exec(text);
    i += w ? w[0].length : 1;
  }
  return out;
}

const marks = new Map<FormulaTokenClass, Decoration>(
  (["column-ref", "function-name", "number", "operator", "delimiter", "quoted"] as FormulaTokenClass[]).map((c) => [
    c,
    Decoration.mark({ class: `cm-ombrel-${c}` }),
  ]),
);

function build(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  for (const t of formulaTokens(view.state.doc.toString())) b.add(t.from, t.to, marks.get(t.cls)!);
  return b.finish();
}

export const formulaHighlight = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = build(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.decorations = build(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

/** The "ombrel-light" look. */
export const ombrelLight = EditorView.theme(
  {
    "&": {
      backgroundColor: "#f9fafb",
      color: "#1f2328",
      fontSize: "16px",
      border: "1px solid #d0d7de",
      borderRadius: "4px",
    },
    "&.cm-focused": { outline: "2px solid #4bb6d8" },
    ".cm-content": { paddingTop: "10px", paddingBottom: "10px", fontFamily: "monospace" },
    ".cm-scroller": { minHeight: "50px", maxHeight: "80vh", overflow: "auto" },
    ".cm-ombrel-quoted": { color: "#861919" },
    ".cm-ombrel-column-ref": { color: "#569068" },
    ".cm-ombrel-function-name": { color: "#4bb6d8", fontWeight: "bold" },
    ".cm-ombrel-number": { color: "#455955" },
    ".cm-ombrel-operator, .cm-ombrel-delimiter": { color: "#333333" },
    ".cm-ombrel-error": { textDecoration: "underline wavy #d32f2f", textUnderlineOffset: "3px" },
    ".cm-tooltip": { border: "1px solid #d0d7de", backgroundColor: "#f9fafb", color: "black" },
    ".cm-tooltip-autocomplete > ul > li[aria-selected]": { backgroundColor: "#ACB5B3", color: "black" },
    ".cm-completionIcon-function:after": { content: "'ƒ'" },
    ".cm-completionIcon-calculated:after": { content: "'Σ'" },
    ".cm-completionIcon-number:after": { content: "'#'" },
    ".cm-completionIcon-column:after": { content: "'Aa'" },
    ".cm-ombrel-doc": { whiteSpace: "pre-wrap", padding: "4px 8px", maxWidth: "420px", fontSize: "13px" },
  },
  { dark: false },
);
