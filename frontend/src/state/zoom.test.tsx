import { fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { ZoomControl } from "../shared/components/ZoomControl";
import { ZoomProvider } from "./Zoom";

describe("zoom control", () => {
  it("zooms every view together within the view's bounds and applies the CSS zoom", () => {
    function View({ id, minimum }: { id: string; minimum?: number }) {
      const ref = useRef<HTMLDivElement>(null);
      return (
        <div data-testid={id}>
          <ZoomControl target={ref} options={minimum ? { minimum } : undefined} />
          <div ref={ref} data-testid={`${id}-body`} />
        </div>
      );
    }
    render(
      <ZoomProvider>
        <View id="a" />
        <View id="grid" minimum={75} />
      </ZoomProvider>,
    );
    const a = screen.getByTestId("a");
    const grid = screen.getByTestId("grid");
    fireEvent.click(a.querySelector('[title="Zoom in"]')!);
    expect(grid).toHaveTextContent("125%");
    expect((screen.getByTestId("grid-body").style as CSSStyleDeclaration & { zoom: string }).zoom).toBe("125%");
    fireEvent.click(a.querySelector('[title="Reset zoom"]')!);
    fireEvent.click(grid.querySelector('[title="Zoom out"]')!);
    fireEvent.click(grid.querySelector('[title="Zoom out"]')!);
    expect(a).toHaveTextContent("75%");
    fireEvent.click(a.querySelector('[title="Zoom out"]')!);
    expect(grid).toHaveTextContent("50%");
    for (let i = 0; i < 12; i++) fireEvent.click(a.querySelector('[title="Zoom in"]')!);
    expect(grid).toHaveTextContent("300%");
  });
});
