import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useConfirm } from "./useConfirm";
import { Modal } from "./Modal";
import { Dropdown } from "./Dropdown";
import { EditToggle } from "./misc";
import { useKey, useOutsideClick } from "../hooks";
import { ErrorBoundary } from "./ErrorBoundary";
import { installFakeBridge } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";

afterEach(() => setBridge(null));

function ConfirmHarness({ onResult, secondary }: { onResult: (v: boolean) => void; secondary?: () => void }) {
  const { confirm, dialog, isOpen } = useConfirm(
    secondary ? { secondaryAction: { text: "Other", onClick: secondary } } : {},
  );
  return (
    <>
      <button onClick={() => void confirm("Sure?").then(onResult)}>ask</button>
      <span data-testid="open">{String(isOpen)}</span>
      {dialog}
    </>
  );
}

describe("useConfirm", () => {
  it.each([
    ["the confirm button", () => fireEvent.click(screen.getByText("Confirm", { selector: "button" })), true],
    ["the decline button", (_d: HTMLElement) => fireEvent.click(screen.getByText("Decline")), false],
    ["the close icon", () => fireEvent.click(screen.getByLabelText("Close")), false],
    ["Escape", (d: HTMLElement) => fireEvent.keyDown(d, { key: "Escape" }), false],
  ])("resolves on %s", async (_n, act_, expected) => {
    const onResult = vi.fn();
    render(<ConfirmHarness onResult={onResult} />);
    fireEvent.click(screen.getByText("ask"));
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(screen.getByTestId("open")).toHaveTextContent("true");
    expect(screen.getByText("Confirm", { selector: "h2" })).toBeInTheDocument();
    act_(dialog);
    await waitFor(() => expect(onResult).toHaveBeenCalledWith(expected));
    await waitFor(() => expect(screen.getByTestId("open")).toHaveTextContent("false"));
  });

  it("runs the secondary action, then resolves false", async () => {
    const order: string[] = [];
    render(<ConfirmHarness onResult={(v) => order.push(`resolved ${v}`)} secondary={() => order.push("secondary")} />);
    fireEvent.click(screen.getByText("ask"));
    fireEvent.click(await screen.findByText("Other"));
    await waitFor(() => expect(order).toEqual(["secondary", "resolved false"]));
  });
});

describe("Modal", () => {
  it("runs the action on Enter unless it is disabled, and closes on a click outside unless that is disabled", () => {
    const action = vi.fn();
    const close = vi.fn();
    const { rerender } = render(
      <Modal open onClose={close} title="T" action={{ text: "Go", onClick: action }}>
        body
      </Modal>,
    );
    fireEvent.keyDown(window, { key: "Enter" });
    expect(action).toHaveBeenCalledTimes(1);
    rerender(
      <Modal open onClose={close} title="T" action={{ text: "Go", onClick: action, disabled: true }} disableClose>
        body
      </Modal>,
    );
    fireEvent.keyDown(window, { key: "Enter" });
    expect(action).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector(".MuiBackdrop-root")!);
    expect(close).not.toHaveBeenCalled();
    expect(screen.getByText("Cancel")).toBeInTheDocument();
  });
});

describe("Modal and Escape", () => {
  it.each([
    ["closes on an Escape nothing inside used", false, "input", 1],
    ["stays open when the focused element used the Escape (a completion list closing)", true, "input", 0],
    ["stays open on an Escape in a select, which closes the select's list", false, "select", 0],
  ])("%s", (_name, used, element, closes) => {
    const close = vi.fn();
    const onKeyDown = (e: React.KeyboardEvent) => {
      if (used && e.key === "Escape") e.preventDefault();
    };
    render(
      <Modal open onClose={close} title="T">
        {element === "select" ? (
          <select data-testid="field" onKeyDown={onKeyDown}>
            <option>a</option>
          </select>
        ) : (
          <input data-testid="field" onKeyDown={onKeyDown} />
        )}
      </Modal>,
    );
    fireEvent.keyDown(screen.getByTestId("field"), { key: "Escape" });
    expect(close).toHaveBeenCalledTimes(closes);
  });
});

describe("Dropdown and outside clicks", () => {
  it("opens on click, closes on a second click and on a click outside", () => {
    render(
      <div>
        <span data-testid="outside">outside</span>
        <Dropdown label="Menu" testId="dd">
          <span>panel content</span>
        </Dropdown>
      </div>,
    );
    fireEvent.click(screen.getByTestId("dd"));
    expect(screen.getByText("panel content")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("dd"));
    expect(screen.queryByText("panel content")).toBeNull();
    fireEvent.click(screen.getByTestId("dd"));
    fireEvent.mouseDown(screen.getByTestId("outside"));
    expect(screen.queryByText("panel content")).toBeNull();
  });

  it.each([
    ["a plain element", "", false, true],
    ["an element marked outside-click-ignore", "outside-click-ignore", false, false],
    ["an ignored element when forced", "outside-click-ignore", true, true],
  ])("a press on %s counts: %s", (_n, cls, force, counts) => {
    const handler = vi.fn();
    function H() {
      const ref = useOutsideClick<HTMLDivElement>(handler, force);
      return (
        <>
          <div ref={ref}>inside</div>
          <div className={cls}>
            <span>other</span>
          </div>
        </>
      );
    }
    render(<H />);
    fireEvent.mouseDown(screen.getByText("inside"));
    expect(handler).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText("other"));
    expect(handler).toHaveBeenCalledTimes(counts ? 1 : 0);
  });

  it("useKey calls the handler for its key only", () => {
    const handler = vi.fn();
    renderHook(() => useKey("ArrowDown", handler));
    fireEvent.keyDown(window, { key: "ArrowUp" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe("EditToggle", () => {
  it.each([
    [true, "Edit mode: ON", "Leave edit"],
    [false, "Edit", "Edit"],
  ])("on=%s reads %s", (on, text, title) => {
    const toggle = vi.fn();
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <EditToggle on={on} onToggle={toggle} />
      </div>,
    );
    const button = screen.getByTitle(title);
    expect(button).toHaveTextContent(text);
    fireEvent.click(button);
    expect(toggle).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("error boundary", () => {
  function Boom(): never {
    throw new Error("boom");
  }

  it("shows the failure in place of that screen only and logs it to the backend", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge();
    render(
      <div>
        <span>rest of the frame</span>
        <ErrorBoundary name="kpi">
          <Boom />
        </ErrorBoundary>
      </div>,
    );
    expect(screen.getByText("Something went wrong.")).toBeInTheDocument();
    expect(screen.getByText("If the problem persists, please contact the administrator.")).toBeInTheDocument();
    expect(screen.getByText("rest of the frame")).toBeInTheDocument();
    expect(screen.getByText("Reload page")).toBeInTheDocument();
    expect(screen.queryByText("Comment error")).toBeNull();
    await waitFor(() => expect(bridge.callsOf("HostLog")).toEqual([["error", "Error in frontend: Error: boom"]]));
  });

  it("offers the comment form only with the access key, and empties it on each toggle", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge();
    render(
      <ErrorBoundary name="data" canComment>
        <Boom />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByText("Comment error"));
    const box = screen.getByPlaceholderText("Your comment");
    fireEvent.change(box, { target: { value: "it broke" } });
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.queryByPlaceholderText("Your comment")).toBeNull();
    fireEvent.click(screen.getByText("Comment error"));
    expect(screen.getByPlaceholderText("Your comment")).toHaveValue("");
    act(() => {});
  });
});

describe("stacked modals", () => {
  it("gives Enter to the topmost dialog only", () => {
    const lower = vi.fn();
    const upper = vi.fn();
    render(
      <>
        <Modal open onClose={() => {}} action={{ text: "Lower", onClick: lower }} />
        <Modal open onClose={() => {}} confirmation action={{ text: "Upper", onClick: upper }} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Enter" });
    expect(upper).toHaveBeenCalledTimes(1);
    expect(lower).not.toHaveBeenCalled();
  });
});
