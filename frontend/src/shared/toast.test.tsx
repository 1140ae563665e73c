import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToastArea } from "./components/ToastArea";
import { toast } from "./toast";

afterEach(() => {
  toast.clear();
  vi.useRealTimers();
});

describe("toasts", () => {
  it.each([
    ["drawn all along", 0],
    ["drawn again twice on the way", 2],
    ["drawn by nobody", -1],
  ])("leave after their duration when %s", (_name, redraws) => {
    vi.useFakeTimers();
    const view = redraws >= 0 ? render(<ToastArea />) : null;
    act(() => void toast.success("Project saved", { duration: 1000 }));
    if (view) expect(screen.getByText("Project saved")).toBeInTheDocument();
    for (let i = 0; i < Math.max(redraws, 0); i++) {
      act(() => vi.advanceTimersByTime(400));
      view?.unmount();
      render(<ToastArea />);
    }
    act(() => vi.advanceTimersByTime(1000 - 400 * Math.max(redraws, 0) + 1));
    expect(toast.current()).toEqual([]);
    expect(screen.queryByText("Project saved")).toBeNull();
  });
});
