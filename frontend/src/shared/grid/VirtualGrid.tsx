import {
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";
import { useLatest } from "../hooks";
import { Box } from "@mui/material";
import { elementScroll, observeElementOffset, useVirtualizer } from "@tanstack/react-virtual";
import { colors } from "../palette";
import type { Row } from "./pages";

/** One column of the thin column model: a fixed width, optionally pinned to the left. */
export interface GridColumn {
  id: string;
  header: ReactNode;
  width: number;
  /** Pinned columns stay at the left while the table scrolls sideways. */
  pinned?: boolean;
  align?: "left" | "right";
  /** The cell of a row; `row` is undefined while its page is not loaded. */
  cell: (row: Row | undefined, index: number) => ReactNode;
  /** The cell under the header in the filter row. */
  filter?: ReactNode;
  /** The cell of the totals row. */
  total?: ReactNode;
  headerTitle?: string;
  /** Cells are not cut at the width. */
  expanded?: boolean;
  onHeaderClick?: (e: MouseEvent) => void;
  onHeaderContextMenu?: (e: MouseEvent) => void;
  headerSx?: object;
}

export interface RowLook {
  muted?: boolean;
  title?: string;
}

export interface VirtualGridHandle {
  scrollToTop(): void;
}

export interface VirtualGridProps {
  columns: GridColumn[];
  rowCount: number;
  rowAt: (index: number) => Row | undefined;
  /** Told the visible rows (overscan included) whenever they change. */
  onRangeChange?: (first: number, last: number) => void;
  rowHeight?: number;
  overscan?: number;
  filterRow?: boolean;
  totalsRow?: boolean;
  wrapHeaders?: boolean;
  isSelected?: (index: number) => boolean;
  onRowClick?: (index: number, e: MouseEvent) => void;
  /** Anything that changes here scrolls the table back to the top. */
  resetKey?: unknown;
  /** Re-renders the rows when pages arrive. */
  version?: unknown;
  handle?: Ref<VirtualGridHandle>;
  /** A row's look: muted rows are grey and italic; the title is the row's tooltip. */
  rowLook?: (row: Row | undefined, index: number) => RowLook | undefined;
  /** Zoom factor of the table: widths, heights and type grow with it (rowHeight is given unscaled). */
  scale?: number;
  testId?: string;
}

const HEADER_HEIGHT = 34;
const FILTER_HEIGHT = 32;
const BORDER = `1px solid ${colors.ombrelGray[200]}`;

/** Browsers cap an element's height near 33.5 million px (less in some engines); taller bodies are scrolled through a ratio. */
export const MAX_BODY_HEIGHT = 15_000_000;

/**
 * Virtual pixels per scrolled pixel: 1 while the body fits, else the scroll range of the
 * squeezed body (of the maximum height, plus the fixed rows around it) is spread over the real one.
 */
export function scrollRatio(bodyHeight: number, viewport: number, fixedRows = 0, max = MAX_BODY_HEIGHT): number {
  if (bodyHeight <= max) return 1;
  const h = Math.min(Math.max(0, viewport), max / 2);
  return (bodyHeight + fixedRows - h) / (max + fixedRows - h);
}

/** Left offsets of pinned columns; pinned columns come first in the given order. */
export function layoutColumns(columns: GridColumn[]): {
  ordered: GridColumn[];
  left: Map<string, number>;
  width: number;
} {
  const ordered = [...columns.filter((c) => c.pinned), ...columns.filter((c) => !c.pinned)];
  const left = new Map<string, number>();
  let x = 0;
  for (const c of ordered) {
    if (c.pinned) left.set(c.id, x);
    x += c.width;
  }
  return { ordered, left, width: x };
}

/** The one virtual table of the page: sticky header, filter and totals rows, sparse rows. */
export function VirtualGrid(props: VirtualGridProps) {
  const {
    columns,
    rowCount,
    rowAt,
    onRangeChange,
    rowHeight: baseRowHeight = 29,
    overscan = 20,
    filterRow = false,
    totalsRow = false,
    wrapHeaders = false,
    isSelected,
    onRowClick,
    resetKey,
    handle,
    rowLook,
    scale = 1,
    testId = "virtual-grid",
  } = props;
  const rowHeight = baseRowHeight * scale;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const headRef = useRef<HTMLDivElement | null>(null);
  const [headHeight, setHeadHeight] = useState((HEADER_HEIGHT + (filterRow ? FILTER_HEIGHT : 0)) * scale);
  const scaled = useMemo(
    () => (scale === 1 ? columns : columns.map((c) => ({ ...c, width: c.width * scale }))),
    [columns, scale],
  );
  const { ordered, left, width } = useMemo(() => layoutColumns(scaled), [scaled]);

  useLayoutEffect(() => {
    const h = headRef.current?.offsetHeight;
    if (h) setHeadHeight(h);
  });

  const bodyHeight = rowCount * rowHeight;
  const ratio = scrollRatio(bodyHeight, scrollRef.current?.clientHeight ?? 0, headHeight + (totalsRow ? rowHeight : 0));
  const ratioRef = useLatest(ratio);

  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan,
    scrollMargin: headHeight,
    observeElementOffset: (instance, cb) =>
      observeElementOffset(instance, (offset, scrolling) => cb(offset * ratioRef.current, scrolling)),
    scrollToFn: (offset, options, instance) =>
      elementScroll(
        offset / ratioRef.current,
        { ...options, adjustments: (options.adjustments ?? 0) / ratioRef.current },
        instance,
      ),
  });
  const virtualOffset = virtualizer.scrollOffset ?? 0;
  // where a row at a virtual position is drawn inside the (possibly squeezed) body
  const rowTop = (start: number) => start - headHeight - virtualOffset + virtualOffset / ratio;

  useImperativeHandle(handle, () => ({
    scrollToTop: () => {
      const el = scrollRef.current;
      if (el) el.scrollTop = 0;
      virtualizer.scrollToOffset(0);
    },
  }));

  useEffect(() => {
    const el = scrollRef.current;
    if (el) el.scrollTop = 0;
    virtualizer.scrollToOffset(0);
  }, [resetKey]);

  useEffect(() => {
    virtualizer.measure();
  }, [rowHeight, virtualizer]);

  const items = virtualizer.getVirtualItems();
  const firstIndex = items.length > 0 ? items[0].index : -1;
  const lastIndex = items.length > 0 ? items[items.length - 1].index : -1;
  useEffect(() => {
    if (firstIndex >= 0) onRangeChange?.(firstIndex, lastIndex);
  }, [firstIndex, lastIndex, onRangeChange]);

  const cellSx = (c: GridColumn, bg: string) => ({
    width: c.width,
    minWidth: c.width,
    maxWidth: c.width,
    flex: "0 0 auto",
    px: 0.75,
    borderRight: BORDER,
    textAlign: c.align ?? "left",
    overflow: "hidden",
    whiteSpace: c.expanded ? "normal" : "nowrap",
    textOverflow: c.expanded ? "clip" : "ellipsis",
    boxSizing: "border-box" as const,
    ...(c.pinned ? { position: "sticky" as const, left: left.get(c.id) ?? 0, zIndex: 1, background: bg } : {}),
  });

  const line = (key: string, height: number, bg: string, cells: (c: GridColumn) => ReactNode, extra: object = {}) => (
    <Box key={key} sx={{ display: "flex", height, alignItems: "center", background: bg, ...extra }}>
      {ordered.map((c) => (
        <Box
          key={c.id}
          sx={{
            ...cellSx(c, bg),
            height: "100%",
            display: "flex",
            alignItems: "center",
            justifyContent: c.align === "right" ? "flex-end" : "flex-start",
          }}
        >
          {cells(c)}
        </Box>
      ))}
    </Box>
  );

  return (
    <Box
      ref={scrollRef}
      data-testid={testId}
      sx={{ height: "100%", overflow: "auto", position: "relative", fontSize: 13 * scale }}
    >
      <Box sx={{ width, minWidth: "100%", position: "relative" }}>
        <Box ref={headRef} sx={{ position: "sticky", top: 0, zIndex: 3, background: colors.sageGarden[300] }}>
          <Box
            role="row"
            data-testid="grid-header"
            sx={{ display: "flex", minHeight: HEADER_HEIGHT * scale, borderBottom: BORDER }}
          >
            {ordered.map((c) => (
              <Box
                key={c.id}
                role="columnheader"
                title={c.headerTitle}
                onClick={c.onHeaderClick}
                onContextMenu={c.onHeaderContextMenu}
                sx={{
                  ...cellSx(c, colors.sageGarden[300]),
                  display: "flex",
                  alignItems: "center",
                  fontWeight: 700,
                  whiteSpace: wrapHeaders ? "normal" : "nowrap",
                  cursor: c.onHeaderClick ? "pointer" : "default",
                  userSelect: "none",
                  ...c.headerSx,
                }}
              >
                {c.header}
              </Box>
            ))}
          </Box>
          {filterRow &&
            line("filter", FILTER_HEIGHT * scale, "#fff", (c) => c.filter ?? null, { borderBottom: BORDER })}
        </Box>
        <Box sx={{ height: Math.min(bodyHeight, MAX_BODY_HEIGHT), position: "relative" }}>
          {items.map((item) => {
            const i = item.index;
            const row = rowAt(i);
            const selected = isSelected?.(i) ?? false;
            const bg = selected ? colors.almondineMist[500] : i % 2 === 0 ? "#fff" : colors.ombrelGray[100];
            const look = rowLook?.(row, i);
            return (
              <Box
                key={item.key}
                role="row"
                title={look?.title}
                data-muted={look?.muted ? "true" : undefined}
                data-testid="grid-row"
                data-index={i}
                aria-selected={selected}
                onClick={onRowClick ? (e: MouseEvent) => onRowClick(i, e) : undefined}
                sx={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  width: "100%",
                  transform: `translateY(${rowTop(item.start)}px)`,
                  display: "flex",
                  height: rowHeight,
                  alignItems: "center",
                  background: bg,
                  ...(look?.muted ? { color: colors.ombrelGray[500], fontStyle: "italic" } : {}),
                }}
              >
                {ordered.map((c) => (
                  <Box key={c.id} role="cell" sx={{ ...cellSx(c, bg), lineHeight: `${rowHeight}px`, height: "100%" }}>
                    {c.cell(row, i)}
                  </Box>
                ))}
              </Box>
            );
          })}
        </Box>
        {totalsRow &&
          line("totals", rowHeight, colors.sageGarden[300], (c) => c.total ?? null, {
            position: "sticky",
            bottom: 0,
            zIndex: 3,
            borderTop: BORDER,
            fontWeight: 700,
          })}
      </Box>
    </Box>
  );
}
