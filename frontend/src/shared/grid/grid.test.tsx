import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCallback, useState } from "react";
import { MAX_BODY_HEIGHT, VirtualGrid, layoutColumns, scrollRatio, type GridColumn } from "./VirtualGrid";
import { pageStarts, pageStartOf, usePagedRows, type Row } from "./pages";
import { fakeLayout } from "./testing";

// These tests draw whole screens; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

let restore: () => void;
beforeEach(() => {
  restore = fakeLayout(600);
});
afterEach(() => restore());

describe("page arithmetic", () => {
  it.each([
    [0, 0, 200, 200, [0]],
    [190, 230, 200, 200, [0, 200]],
    [430, 490, 200, 200, [400]],
    [0, 99, 200, 100, [0]],
    [90, 320, 200, 100, [0, 100, 300]],
    [5, 2, 200, 200, []],
  ])("rows %i..%i in pages of %i after a first page of %i", (a, b, size, first, want) => {
    expect(pageStarts(a, b, size, first)).toEqual(want);
  });
  it("puts rows after a short first page into pages of the full size", () => {
    expect(pageStartOf(99, 200, 100)).toBe(0);
    expect(pageStartOf(100, 200, 100)).toBe(100);
    expect(pageStartOf(299, 200, 100)).toBe(100);
    expect(pageStartOf(300, 200, 100)).toBe(300);
  });
  it("squeezes a body taller than browsers allow so that the last row is reached at the end", () => {
    expect(scrollRatio(29_000, 600, 100)).toBe(1);
    const body = 1_000_000 * 43.5;
    const r = scrollRatio(body, 600, 100);
    // the largest real scroll position shows the body's last virtual pixel at the bottom
    expect((MAX_BODY_HEIGHT + 100 - 600) * r).toBeCloseTo(body + 100 - 600, 3);
  });

  it("pins columns in their order before the others with sticky offsets", () => {
    const col = (id: string, width: number, pinned = false): GridColumn => ({
      id,
      header: id,
      width,
      pinned,
      cell: () => null,
    });
    const { ordered, left, width } = layoutColumns([
      col("a", 100),
      col("n", 40, true),
      col("b", 50),
      col("l", 80, true),
    ]);
    expect(ordered.map((c) => c.id)).toEqual(["n", "l", "a", "b"]);
    expect([...left.entries()]).toEqual([
      ["n", 0],
      ["l", 40],
    ]);
    expect(width).toBe(270);
  });
});

type Pending = {
  offset: number;
  limit: number;
  query: string;
  resolve: (v: { rows: Row[] }) => void;
  reject: (e: Error) => void;
};

function Harness({ calls, total = 1000 }: { calls: Pending[]; total?: number }) {
  const [query, setQuery] = useState("a");
  const loader = useCallback(
    (offset: number, limit: number) =>
      new Promise<{ rows: Row[] }>((resolve, reject) => calls.push({ offset, limit, query, resolve, reject })),
    [query, calls],
  );
  const pages = usePagedRows(loader);
  const columns: GridColumn[] = [{ id: "v", header: "V", width: 100, cell: (r) => (r ? String(r.v) : "") }];
  return (
    <div style={{ height: 600 }}>
      <button onClick={() => setQuery((q) => q + "x")}>change</button>
      <span data-testid="first">{pages.first ? String((pages.first.rows ?? []).length) : "none"}</span>
      <VirtualGrid
        columns={columns}
        rowCount={total}
        rowAt={pages.rowAt}
        onRangeChange={pages.ensureRange}
        version={pages.version}
        resetKey={pages.generation}
      />
    </div>
  );
}

const rowsFrom = (offset: number, n: number, tag = "") =>
  Array.from({ length: n }, (_, i) => ({ v: `${tag}${offset + i}` }));

/** Scrolls the virtual grid so that the row is at its top. */
const scrollToRow = async (row: number) =>
  act(async () => {
    const scroller = screen.getByTestId("virtual-grid");
    scroller.scrollTop = row * 29 + 34;
    fireEvent.scroll(scroller);
  });

describe("virtual loading", () => {
  it("requests each touched page once, draws unloaded rows empty and fills them on arrival", async () => {
    const calls: Pending[] = [];
    render(<Harness calls={calls} />);
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0]).toMatchObject({ offset: 0, limit: 200 });
    await act(async () => calls[0].resolve({ rows: rowsFrom(0, 200) }));
    expect(screen.getByText("0")).toBeInTheDocument();

    const scroller = screen.getByTestId("virtual-grid");
    await act(async () => {
      scroller.scrollTop = 450 * 29 + 34;
      fireEvent.scroll(scroller);
    });
    await waitFor(() => expect(calls.map((c) => c.offset)).toEqual([0, 400]));
    const row450 = document.querySelector('[data-index="450"]')!;
    expect(row450.textContent).toBe("");
    // scrolling within the same page while it is in flight asks nothing more
    await act(async () => {
      scroller.scrollTop = 455 * 29 + 34;
      fireEvent.scroll(scroller);
    });
    expect(calls.map((c) => c.offset)).toEqual([0, 400]);
    await act(async () => calls[1].resolve({ rows: rowsFrom(400, 200) }));
    expect(document.querySelector('[data-index="450"]')!.textContent).toBe("450");
  });

  it("asks a failed page again when it becomes visible again", async () => {
    const calls: Pending[] = [];
    render(<Harness calls={calls} />);
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => calls[0].resolve({ rows: rowsFrom(0, 200) }));
    const go = scrollToRow;
    await go(450);
    await waitFor(() => expect(calls).toHaveLength(2));
    await act(async () => calls[1].reject(new Error("busy")));
    await go(0);
    await go(450);
    await waitFor(() => expect(calls.map((c) => c.offset)).toEqual([0, 400, 400]));
  });

  it("asks a failed first page again when it becomes visible again", async () => {
    const calls: Pending[] = [];
    render(<Harness calls={calls} />);
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => calls[0].reject(new Error("busy")));
    const go = scrollToRow;
    await go(450);
    await go(0);
    await waitFor(() => expect(calls.map((c) => c.offset)).toEqual([0, 400, 0]));
    await act(async () => calls[2].resolve({ rows: rowsFrom(0, 200) }));
    expect(document.querySelector('[data-index="0"]')!.textContent).toBe("0");
  });

  it("drops answers of a query that was replaced", async () => {
    const calls: Pending[] = [];
    render(<Harness calls={calls} />);
    await waitFor(() => expect(calls).toHaveLength(1));
    fireEvent.click(screen.getByText("change"));
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1].query).toBe("ax");
    await act(async () => calls[1].resolve({ rows: rowsFrom(0, 3, "new") }));
    await act(async () => calls[0].resolve({ rows: rowsFrom(0, 200, "old") }));
    expect(screen.getByTestId("first").textContent).toBe("3");
    expect(screen.getByText("new0")).toBeInTheDocument();
    expect(screen.queryByText("old0")).toBeNull();
  });
});
