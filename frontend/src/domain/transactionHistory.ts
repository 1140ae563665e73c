// The cloud service's item-history request, with a per-store cache.

import { GetExternalApiUrl } from "../bridge/app";
import type { app } from "../bridge/records";

export type ItemHistory = Record<string, app.ItemHistoryData>;

export interface HistoryAccount {
  /** The project's connected bucket id; nothing is asked without one. */
  bucket: string;
  accessKey: string;
  /** The project's ConnectedOrgID setting. */
  connectedOrgId?: string;
  /** The organisations the user's cloud account serves. */
  accountOrgIds?: number[];
}

/** The organisation the request names: the project's one when the account has several, else the account's. */
export function historyOrgId(account: HistoryAccount): number | undefined {
  const orgs = account.accountOrgIds ?? [];
  if (account.connectedOrgId && orgs.length > 1 && /^-?\d+$/.test(account.connectedOrgId.trim()))
    return Number.parseInt(account.connectedOrgId.trim(), 10);
  return orgs.length > 0 ? orgs[0] : undefined;
}

/** The item, "_" and the columns joined by "_"; the bucket and organisation follow so that projects never share answers. */
export const historyCacheKey = (itemId: string, columns: string[], bucket = "", org?: number) =>
  `${itemId}_${columns.join("_")}\u0000${bucket}\u0000${org ?? ""}`;

export type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

/** A store of item-history answers that lives as long as its owner. */
export class ItemHistoryStore {
  private cache = new Map<string, ItemHistory>();
  constructor(private readonly fetcher: Fetcher = (u, i) => fetch(u, i)) {}

  /** The history of the columns, or null without a connected bucket or access key, or on a failure. */
  async get(itemId: string, columns: string[], account: HistoryAccount): Promise<ItemHistory | null> {
    if (!account.bucket || !account.accessKey) return null;
    const org = historyOrgId(account);
    const key = historyCacheKey(itemId, columns, account.bucket, org);
    const cached = this.cache.get(key);
    if (cached) {
      console.debug("item history cache hit");
      return cached;
    }
    console.debug("item history cache miss");
    const body: Record<string, unknown> = { item_id: itemId, columns, bucket: account.bucket };
    if (org !== undefined) body.org_id = org;
    try {
      const base = await GetExternalApiUrl();
      const url = `${base}/api/vexlor/item-history?license_key=${encodeURIComponent(account.accessKey)}`;
      const res = await this.fetcher(url, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!res.ok) throw new Error(`Failed to fetch item history data: ${res.status} ${res.statusText}`);
      const answer = ((await res.json()) ?? {}) as ItemHistory;
      this.cache.set(key, answer);
      return answer;
    } catch (err) {
      console.error(err);
      return null;
    }
  }
}
