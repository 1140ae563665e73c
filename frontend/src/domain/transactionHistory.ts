// An item's history from the cloud service, asked through the backend (which keeps the access
// key and names the project's organisation), with a per-store cache.

import { GetItemsHistoryData } from "../bridge/app";
import type { app } from "../bridge/records";

export type ItemHistory = Record<string, app.ItemHistoryData>;

/** Asks the history of the items' columns in the bucket: item id to column to history. */
export type HistoryAsker = (
  itemIds: string[],
  columns: string[],
  bucket: string,
) => Promise<Record<string, ItemHistory> | null | undefined>;

/** The item, "_" and the columns joined by "_"; the bucket follows so that projects never share answers. */
export const historyCacheKey = (itemId: string, columns: string[], bucket = "") =>
  `${itemId}_${columns.join("_")}\u0000${bucket}`;

/** A store of item-history answers that lives as long as its owner. */
export class ItemHistoryStore {
  private cache = new Map<string, ItemHistory>();
  constructor(private readonly ask: HistoryAsker = GetItemsHistoryData) {}

  /** The history of the columns, or null without a connected bucket or on a failure. */
  async get(itemId: string, columns: string[], bucket: string): Promise<ItemHistory | null> {
    if (!bucket) return null;
    const key = historyCacheKey(itemId, columns, bucket);
    const cached = this.cache.get(key);
    if (cached) return cached;
    try {
      const answer = (await this.ask([itemId], columns, bucket))?.[itemId] ?? {};
      this.cache.set(key, answer);
      return answer;
    } catch (err) {
      console.error("error reading the item history: ", err);
      return null;
    }
  }
}
