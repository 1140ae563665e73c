import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ItemHistoryStore } from "./transactionHistory";

const history = { Class: { column: "Class", data: [{ label: "January 24", value: "A", found: true }] } };

const asker = (fail = false) =>
  vi.fn(async (ids: string[], _columns: string[], _bucket: string) => {
    if (fail) throw new Error("bad status 502");
    return { [ids[0]]: history };
  });

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("item history", () => {
  it("asks the item's columns in the bucket once and answers the same request from its cache", async () => {
    const ask = asker();
    const store = new ItemHistoryStore(ask);
    expect(await store.get("I-1", ["Class", "ROP"], "b1")).toEqual(history);
    expect(await store.get("I-1", ["Class", "ROP"], "b1")).toEqual(history);
    expect(ask.mock.calls).toEqual([[["I-1"], ["Class", "ROP"], "b1"]]);
  });

  it("asks again for other columns or another bucket, never without a bucket", async () => {
    const ask = asker();
    const store = new ItemHistoryStore(ask);
    await store.get("I-1", ["Class"], "b1");
    await store.get("I-1", ["ROP"], "b1");
    await store.get("I-1", ["Class"], "b2");
    expect(await store.get("I-1", ["Class"], "")).toBeNull();
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it("gives null on a failure and keeps nothing, so the next request asks again", async () => {
    const ask = asker(true);
    const store = new ItemHistoryStore(ask);
    expect(await store.get("I-1", ["Class"], "b1")).toBeNull();
    expect(await store.get("I-1", ["Class"], "b1")).toBeNull();
    expect(ask).toHaveBeenCalledTimes(2);
  });
});
