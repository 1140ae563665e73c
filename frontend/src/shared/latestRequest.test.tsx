import { act, render, renderHook, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { describe, expect, it } from "vitest";
import { LatestRequests, useLatestRequest } from "./latestRequest";

/** A promise with its resolve function, to answer requests in any order. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("latest request", () => {
  it("keeps only the newest request of a kind current, kinds apart, until dropped", () => {
    const r = new LatestRequests();
    const first = r.start();
    const second = r.start();
    const tile = r.start("0,1");
    expect([first(), second(), tile()]).toEqual([false, true, true]);
    const watching = r.watch();
    expect(watching()).toBe(true);
    r.start();
    expect([second(), watching(), tile()]).toEqual([false, false, true]);
    const beforeDrop = r.start("0,1");
    r.drop();
    expect([beforeDrop(), r.watch("0,1")()]).toEqual([false, true]);
    expect(r.start("0,1")()).toBe(true);
  });

  it("shows the newest answer when an older one arrives after it", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>();
    const ask = (q: string) => {
      const d = deferred<string>();
      answers.set(q, d);
      return d.promise;
    };
    function Search({ query }: { query: string }) {
      const requests = useLatestRequest();
      const [shown, setShown] = useState("");
      useEffect(() => {
        const isLatest = requests.start();
        void ask(query).then((a) => {
          if (isLatest()) setShown(a);
        });
      }, [query, requests]);
      return <span data-testid="shown">{shown}</span>;
    }
    const { rerender } = render(<Search query="a" />);
    rerender(<Search query="ab" />);
    await act(async () => answers.get("ab")!.resolve("answer to ab"));
    await act(async () => answers.get("a")!.resolve("answer to a"));
    expect(screen.getByTestId("shown").textContent).toBe("answer to ab");
  });

  it("makes what is under way stale when the component goes, and keeps one numbering per component", () => {
    const { result, rerender, unmount } = renderHook(() => useLatestRequest());
    const first = result.current;
    const pending = first.start();
    rerender();
    expect(result.current).toBe(first);
    expect(pending()).toBe(true);
    unmount();
    expect(pending()).toBe(false);
  });
});
