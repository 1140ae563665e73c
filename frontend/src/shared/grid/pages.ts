// Sparse paging of a virtual table: rows are kept per page start, each page is
// requested at most once at a time, and answers of an older generation are dropped.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLatest } from "../hooks";
import { useLatestRequest } from "../latestRequest";

export const PAGE_SIZE = 200;

export type Row = Record<string, unknown>;

/** The start of the page holding a row: pages of pageSize, after a first page of firstPageSize. */
export function pageStartOf(index: number, pageSize = PAGE_SIZE, firstPageSize = pageSize): number {
  if (index < firstPageSize) return 0;
  return firstPageSize + Math.floor((index - firstPageSize) / pageSize) * pageSize;
}

/** The page starts touched by the rows first..last (inclusive). */
export function pageStarts(first: number, last: number, pageSize = PAGE_SIZE, firstPageSize = pageSize): number[] {
  if (last < first || last < 0) return [];
  const out: number[] = [];
  for (
    let s = pageStartOf(Math.max(0, first), pageSize, firstPageSize);
    s <= last;
    s = s === 0 ? firstPageSize : s + pageSize
  ) {
    out.push(s);
  }
  return out;
}

export interface PageResult {
  rows?: Row[] | null;
}

/** Loads one page: its start and size; resolves with the page's result. */
export type PageLoader<R extends PageResult> = (offset: number, limit: number) => Promise<R>;

export interface PagedRows<R extends PageResult> {
  /** The row at an index, or undefined while its page is not loaded. */
  rowAt(index: number): Row | undefined;
  /** Requests every page touched by the rows first..last that is neither stored nor loading. */
  ensureRange(first: number, last: number): void;
  /** The result of page 0 of the current generation. */
  first: R | null;
  /** True while page 0 of the current generation is loading. */
  loading: boolean;
  /** Drops every page and requests page 0 again. */
  reload(): void;
  /** Bumped on every load of a new generation; the table scrolls to the top on it. */
  generation: number;
  /** Bumped whenever a page arrives. */
  version: number;
}

/**
 * The page store of one virtual table. `loader` changes whenever the query changes:
 * all pages are dropped and page 0 is requested again. With `keepLastGood`, a query whose
 * page 0 fails gives way to the last query whose page 0 arrived: its pages are shown again
 * and further pages are read with it, until the next query.
 */
export function usePagedRows<R extends PageResult>(
  loader: PageLoader<R> | null,
  options: {
    pageSize?: number;
    firstPageSize?: number;
    onFirst?: (result: R) => void;
    onFirstError?: (err: unknown) => void;
    keepLastGood?: boolean;
  } = {},
): PagedRows<R> {
  const pageSize = options.pageSize ?? PAGE_SIZE;
  const firstPageSize = options.firstPageSize ?? pageSize;
  const pages = useRef(new Map<number, Row[]>());
  const inFlight = useRef(new Set<number>());
  const queries = useLatestRequest();
  const loaderRef = useLatest(loader);
  // the loader of the shown generation, and the last one whose page 0 arrived with its pages
  const active = useRef<PageLoader<R> | null>(null);
  const lastGood = useRef<{ loader: PageLoader<R>; pages: Map<number, Row[]> } | null>(null);
  const keepLastGood = options.keepLastGood ?? false;
  const onFirst = useLatest(options.onFirst);
  const onFirstError = useLatest(options.onFirstError);
  const [first, setFirst] = useState<R | null>(null);
  const [loading, setLoading] = useState(false);
  const [generation, setGeneration] = useState(0);
  const [version, setVersion] = useState(0);

  const request = useCallback(
    (start: number) => {
      const load = active.current;
      if (!load || inFlight.current.has(start) || pages.current.has(start)) return;
      const isCurrentQuery = queries.watch();
      inFlight.current.add(start);
      if (start === 0) setLoading(true);
      const limit = start === 0 ? firstPageSize : pageSize;
      load(start, limit).then(
        (result) => {
          if (!isCurrentQuery()) return; // the query moved on
          inFlight.current.delete(start);
          const rows = result?.rows ?? [];
          pages.current.set(start, rows);
          if (start === 0) {
            setFirst(result);
            setLoading(false);
            onFirst.current?.(result);
          }
          setVersion((v) => v + 1);
        },
        (err: unknown) => {
          if (!isCurrentQuery()) return;
          inFlight.current.delete(start); // asked again when it becomes visible again
          if (start === 0) {
            setLoading(false);
            const good = keepLastGood ? lastGood.current : null;
            if (good) {
              active.current = good.loader;
              pages.current = good.pages;
              setVersion((v) => v + 1);
            }
            onFirstError.current?.(err);
          }
          console.error(`error loading rows from ${start}`, err);
        },
      );
    },
    [pageSize, firstPageSize, queries, keepLastGood],
  );

  const reload = useCallback(() => {
    queries.start();
    // a generation whose page 0 arrived is the last good one; one that failed is not
    if (active.current && pages.current.has(0)) lastGood.current = { loader: active.current, pages: pages.current };
    pages.current = new Map();
    inFlight.current = new Set();
    setGeneration((g) => g + 1);
    active.current = loaderRef.current;
    if (active.current) request(0);
    else {
      lastGood.current = null;
      setFirst(null);
      setLoading(false);
    }
  }, [request, queries]);

  useEffect(() => {
    reload();
  }, [loader, reload]);

  const rowAt = useCallback(
    (index: number) => {
      const start = pageStartOf(index, pageSize, firstPageSize);
      return pages.current.get(start)?.[index - start];
    },
    [pageSize, firstPageSize],
  );

  const ensureRange = useCallback(
    (lo: number, hi: number) => {
      // page 0 comes with every new query; a failed one is asked again here
      for (const s of pageStarts(lo, hi, pageSize, firstPageSize)) request(s);
    },
    [pageSize, firstPageSize, request],
  );

  return useMemo(
    () => ({ rowAt, ensureRange, first, loading, reload, generation, version }),
    [rowAt, ensureRange, first, loading, reload, generation, version],
  );
}
