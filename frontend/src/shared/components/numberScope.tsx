// Where the Number fields of a dialog or editor tell it whether one holds text that is no
// number (its save waits) or a finished number not yet passed on (it counts as a change).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatest } from "../hooks";

export interface EntryState {
  /** A field holds text it refuses. */
  refused: boolean;
  /** A field holds a number other than the stored one, passed on when the user leaves it. */
  pending: boolean;
  /** The words that refuse a field's text, for a scope that shows them for its fields. */
  refusal?: string;
}

type Report = (id: symbol, state: EntryState | null) => void;
/** Gives up a field's unfinished text (refused, or a number not yet passed on); true when there was one. */
export type Abandon = () => boolean;
type Enlist = (id: symbol, abandon: Abandon | null) => void;

interface ScopeLink {
  report: Report;
  /** Changes when the fields are to start over from their values (a cancel, a revert). */
  generation: string;
  enlist: Enlist;
}

const ScopeContext = createContext<ScopeLink | null>(null);

/**
 * Tells the enclosing scope (if any) the state of one field, until it goes; gives the
 * scope's generation, which the field's text starts over at.
 */
export function useReportEntry(state: EntryState, abandon?: Abandon): string {
  const link = useContext(ScopeContext);
  const report = link?.report;
  const enlist = link?.enlist;
  const [id] = useState(() => Symbol("number entry"));
  const { refused, pending, refusal } = state;
  useEffect(() => {
    report?.(id, { refused, pending, refusal });
  }, [report, id, refused, pending, refusal]);
  useEffect(() => () => report?.(id, null), [report, id]);
  const abandonRef = useLatest(abandon);
  const hasAbandon = abandon !== undefined;
  useEffect(() => {
    if (!enlist || !hasAbandon) return;
    enlist(id, () => abandonRef.current?.() ?? false);
    return () => enlist(id, null);
  }, [enlist, id, hasAbandon, abandonRef]);
  return link?.generation ?? "";
}

export interface NumberScopeState extends EntryState, ScopeLink {
  /** The distinct words that refuse the fields' texts. */
  refusals: string[];
  /** Every field inside starts its text over from its value. */
  restart(): void;
  /** The fields inside give up their unfinished texts (Escape in a dialog); true when one had one. */
  abandon(): boolean;
}

/**
 * The state of the fields inside a `NumberScope` drawn with it: whether one refuses its
 * text or holds a number not yet passed on. A scope inside another tells the outer one too.
 */
export function useNumberScope(): NumberScopeState {
  const [entries, setEntries] = useState<ReadonlyMap<symbol, EntryState>>(new Map());
  const report = useCallback<Report>(
    (id, state) =>
      setEntries((m) => {
        const old = m.get(id);
        const same =
          state === null
            ? old === undefined
            : old?.refused === state.refused && old.pending === state.pending && old.refusal === state.refusal;
        if (same) return m;
        const next = new Map(m);
        if (state === null) next.delete(id);
        else next.set(id, state);
        return next;
      }),
    [],
  );
  const abandons = useRef(new Map<symbol, Abandon>());
  const enlist = useCallback<Enlist>((id, abandon) => {
    if (abandon) abandons.current.set(id, abandon);
    else abandons.current.delete(id);
  }, []);
  // every field gives its text up, not only the first that had one
  const abandon = useCallback(() => [...abandons.current.values()].map((a) => a()).some((done) => done), []);
  const all = [...entries.values()];
  const refused = all.some((e) => e.refused);
  const pending = all.some((e) => e.pending);
  const outer = useReportEntry({ refused, pending }, abandon);
  const [own, setOwn] = useState(0);
  const restart = useCallback(() => setOwn((n) => n + 1), []);
  const refusals = [...new Set(all.flatMap((e) => (e.refusal ? [e.refusal] : [])))];
  return { refused, pending, refusals, report, generation: `${outer}/${own}`, restart, enlist, abandon };
}

/** The fields drawn inside report to `scope`. */
export function NumberScope({ scope, children }: { scope: NumberScopeState; children: ReactNode }) {
  const { report, generation, enlist } = scope;
  const link = useMemo(() => ({ report, generation, enlist }), [report, generation, enlist]);
  return <ScopeContext.Provider value={link}>{children}</ScopeContext.Provider>;
}

/**
 * Whether a save is held back: by its own `blocked` (which a number not yet passed on may
 * lift once the field is left), or by a refused text.
 */
export const saveHeld = (blocked: boolean, entries: EntryState) => (blocked && !entries.pending) || entries.refused;
