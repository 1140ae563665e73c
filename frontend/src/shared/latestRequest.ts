// "Newest answer wins": requests are numbered, and an answer is applied only while its
// request is still the newest one of its kind.

import { useEffect, useRef } from "react";

/** True while the request it belongs to is still the newest of its kind. */
export type IsLatest = () => boolean;

/** The requests of one store, numbered per kind (key). */
export class LatestRequests {
  private epoch = 0;
  private readonly newest = new Map<string, number>();

  /** Starts a request of the kind; earlier requests of that kind become stale. */
  start(key = ""): IsLatest {
    const id = (this.newest.get(key) ?? 0) + 1;
    this.newest.set(key, id);
    return this.check(key, id);
  }

  /** The check of the request of the kind now under way, without starting one. */
  watch(key = ""): IsLatest {
    return this.check(key, this.newest.get(key) ?? 0);
  }

  /** Makes every request under way stale, of every kind. */
  drop(): void {
    this.epoch++;
  }

  private check(key: string, id: number): IsLatest {
    const epoch = this.epoch;
    return () => this.epoch === epoch && this.newest.get(key) === id;
  }
}

/** The component's request numbering; whatever is under way when it unmounts is stale. */
export function useLatestRequest(): LatestRequests {
  const ref = useRef<LatestRequests | null>(null);
  if (ref.current === null) ref.current = new LatestRequests();
  const requests = ref.current;
  useEffect(() => () => requests.drop(), [requests]);
  return requests;
}
