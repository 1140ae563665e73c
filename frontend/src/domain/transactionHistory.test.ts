import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/transport";
import { installFakeBridge } from "../test/fakeBridge";
import { historyOrgId, ItemHistoryStore, type HistoryAccount } from "./transactionHistory";

const account: HistoryAccount = { bucket: "b1", accessKey: "k&1", connectedOrgId: "", accountOrgIds: [] };
const answer = { Class: { column: "Class", data: [{ label: "January 24", value: "A", found: true }] } };

function fakeFetch(status = 200, body: unknown = answer) {
  return vi.fn(
    async (_url: string, _init: RequestInit) =>
      new Response(JSON.stringify(body), { status, statusText: status === 200 ? "OK" : "Bad Gateway" }),
  );
}

beforeEach(() => {
  installFakeBridge({ GetExternalApiUrl: () => "http://127.0.0.1:9" });
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setBridge(null);
  vi.restoreAllMocks();
});

describe("item history request", () => {
  it("posts the item, columns and bucket with the access key and answers a second request from its cache", async () => {
    const fetcher = fakeFetch();
    const store = new ItemHistoryStore(fetcher);
    expect(await store.get("I-1", ["Class", "ROP"], account)).toEqual(answer);
    expect(await store.get("I-1", ["Class", "ROP"], account)).toEqual(answer);
    expect(fetcher).toHaveBeenCalledTimes(1);
    const [url, init] = fetcher.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:9/api/vexlor/item-history?license_key=k%261");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(String(init.body))).toEqual({ item_id: "I-1", columns: ["Class", "ROP"], bucket: "b1" });
  });

  it("asks again for other columns, another bucket or another organisation", async () => {
    const fetcher = fakeFetch();
    const store = new ItemHistoryStore(fetcher);
    await store.get("I-1", ["Class"], account);
    await store.get("I-1", ["ROP"], account);
    await store.get("I-1", ["Class"], { ...account, bucket: "b2" });
    await store.get("I-1", ["Class"], { ...account, accountOrgIds: [7] });
    expect(fetcher).toHaveBeenCalledTimes(4);
  });

  it("sends nothing without a connected bucket", async () => {
    const fetcher = fakeFetch();
    expect(await new ItemHistoryStore(fetcher).get("I-1", ["Class"], { ...account, bucket: "" })).toBeNull();
    expect(fetcher).not.toHaveBeenCalled();
  });

  it("yields nothing on a failed status, logs the status and does not cache the failure", async () => {
    const fetcher = fakeFetch(502, {});
    const store = new ItemHistoryStore(fetcher);
    expect(await store.get("I-1", ["Class"], account)).toBeNull();
    expect(String(vi.mocked(console.error).mock.calls[0][0])).toContain(
      "Failed to fetch item history data: 502 Bad Gateway",
    );
    await store.get("I-1", ["Class"], account);
    expect(fetcher).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["no account organisation", "", [], undefined],
    ["the account's one organisation", "12", [5], 5],
    ["the project's organisation when the account serves several", "12", [5, 12], 12],
    ["the account's first when the project's is not a number", "x", [5, 12], 5],
  ])("names %s", (_n, connected, orgs, want) => {
    expect(historyOrgId({ ...account, connectedOrgId: connected, accountOrgIds: orgs })).toBe(want);
  });
});
