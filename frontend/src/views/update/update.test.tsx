import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";
import { VersionProvider } from "../../state/Version";
import { toast } from "../../shared/toast";
import { UpdateDialog, updateActionText } from "./UpdateDialog";
import { AccessKeyDialogHost } from "./AccessKeyDialog";

// These tests draw whole dialogs; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const OFFER = {
  version: "v1.2.0",
  name: "Release 1.2.0",
  notes: "Faster imports.\nFewer clicks.",
  published_at: "2026-12-01T10:00:00Z",
  size: 3 * 1024 * 1024,
};

function renderDialog(handlers: Record<string, Handler>) {
  const bridge = installFakeBridge({ GetVersion: () => "v1.1.1", ...handlers });
  render(
    <VersionProvider>
      <UpdateDialog open onClose={() => {}} />
    </VersionProvider>,
  );
  return bridge;
}

const button = (name: string) => screen.queryByRole("button", { name });

describe("update dialog", () => {
  it("shows the running version and what the check found, or that no check could be made", async () => {
    const cases = [
      {
        check: () => null,
        title: "Ombrel Vexlor is up to date",
        text: "You already have the latest version: v1.1.1",
      },
      {
        check: () => Promise.reject(new Error("no access key is available")),
        title: "Could not check for updates",
        text: "The check for updates could not be made (no access key is available). You are running version v1.1.1.",
      },
    ];
    for (const c of cases) {
      renderDialog({ CheckForUpdate: c.check });
      expect(await screen.findByText(c.title)).toBeInTheDocument();
      expect(screen.getByTestId("update-check").textContent).toBe(c.text);
      expect(screen.queryByText("Ombrel Vexlor is up to date") !== null).toBe(
        c.title === "Ombrel Vexlor is up to date",
      );
      expect(button("Update now")).toBeNull();
      expect(button("Cancel")).toBeInTheDocument();
      cleanup();
      setBridge(null);
    }
  });

  it("checks again and reads the version again each time it opens", async () => {
    let version = "v1.0.0";
    let calls = 0;
    const bridge = installFakeBridge({
      GetVersion: () => version,
      CheckForUpdate: () => (++calls === 1 ? Promise.reject(new Error("offline")) : null),
    });
    function Host({ open }: { open: boolean }) {
      return (
        <VersionProvider>
          <UpdateDialog open={open} onClose={() => {}} />
        </VersionProvider>
      );
    }
    const { rerender } = render(<Host open={false} />);
    bridge.fire("startup_complete");
    await waitFor(() => expect(bridge.callsOf("CheckForUpdate")).toHaveLength(1));
    version = "v1.1.1";
    rerender(<Host open />);
    await waitFor(() => expect(bridge.callsOf("CheckForUpdate")).toHaveLength(2));
    expect(await screen.findByText("Ombrel Vexlor is up to date")).toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getByTestId("update-check").textContent).toBe("You already have the latest version: v1.1.1"),
    );
  });

  it("offers the update with its size and notes, then follows the download to the restart", async () => {
    const bridge = renderDialog({ CheckForUpdate: () => OFFER });
    expect(await screen.findByText("Update Ombrel Vexlor")).toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getByTestId("update-versions").textContent).toBe(
        "Version v1.1.1 can be updated to v1.2.0 (3.0 MB)",
      ),
    );
    expect(screen.getByTestId("update-notes").textContent).toBe("Faster imports.\nFewer clicks.");
    fireEvent.click(button("Update now")!);
    await waitFor(() => expect(bridge.callsOf("DownloadAndInstallUpdate")).toHaveLength(1));

    bridge.fire("update_download_started");
    expect(button("Update now")).toBeNull();
    expect(screen.getByText("Downloading… 0%")).toBeInTheDocument();
    bridge.fire("update_progress", 1024, 4096);
    expect(screen.getByText("Downloading… 25%")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "25");
    bridge.fire("update_progress", 5000, 4096);
    expect(screen.getByText("Downloading… 100%")).toBeInTheDocument();
    bridge.fire("update_progress", 5000, -1);
    expect(screen.getByText("Downloading… 0%")).toBeInTheDocument();

    bridge.fire("update_verifying");
    expect(screen.getByText("Verifying download…")).toBeInTheDocument();
    expect(button("Verifying…")).toBeNull();

    bridge.fire("update_ready", "v1.2.0");
    expect(screen.getByText("The update is installed. Restart Vexlor to start using it.")).toBeInTheDocument();
    expect(button("Later")).toBeInTheDocument();
    fireEvent.click(button("Restart now")!);
    await waitFor(() => expect(bridge.callsOf("RestartForUpdate")).toHaveLength(1));
  });

  it("shows failures in red and tries again", async () => {
    let installs = 0;
    const bridge = renderDialog({
      CheckForUpdate: () => OFFER,
      DownloadAndInstallUpdate: () => {
        installs++;
        return null;
      },
      RestartForUpdate: () => Promise.reject(new Error("save your project before restarting to finish the update")),
    });
    await screen.findByText("Update Ombrel Vexlor");
    bridge.fire("update_download_started");
    bridge.fire("update_failed", "downloaded update does not match its expected checksum");
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("downloaded update does not match its expected checksum");
    expect(alert).toHaveStyle({ color: "#dc2626" });
    fireEvent.click(button("Try again")!);
    await waitFor(() => expect(installs).toBe(1));

    bridge.fire("update_download_started");
    expect(screen.queryByRole("alert")).toBeNull();
    bridge.fire("update_ready", "v1.2.0");
    fireEvent.click(button("Restart now")!);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "save your project before restarting to finish the update",
    );
    expect(button("Try again")).toBeInTheDocument();
  });

  it("names the action for every status", () => {
    expect(
      ["idle", "available", "downloading", "verifying", "ready", "failed"].map((s) => updateActionText(s as never)),
    ).toEqual(["Update now", "Update now", "Downloading…", "Verifying…", "Restart now", "Try again"]);
  });
});

describe("access key dialog", () => {
  function renderHost(handlers: Record<string, Handler>) {
    const bridge = installFakeBridge(handlers);
    render(<AccessKeyDialogHost />);
    return bridge;
  }

  it("opens from the Help menu and hands the key to the backend", async () => {
    const bridge = renderHost({ HasAccessKey: () => false });
    expect(screen.queryByTestId("access-key-dialog")).toBeNull();
    bridge.fire("show_access_key_dialog");
    expect(await screen.findByText("No access key is stored yet.")).toBeInTheDocument();
    expect(button("Save")).toBeDisabled();
    expect(button("Remove key")).toBeNull();

    const input = screen.getByLabelText("Access key");
    expect(input).toHaveAttribute("type", "password");
    fireEvent.change(input, { target: { value: "  my-key " } });
    fireEvent.click(button("Save")!);
    await waitFor(() => expect(bridge.callsOf("SetAccessKey")).toEqual([["  my-key "]]));
    await waitFor(() => expect(screen.queryByTestId("access-key-dialog")).toBeNull());
    expect(toast.current().map((t) => t.message)).toContain("Access key saved");
  });

  it("keeps the dialog open with the backend's error, and removes a stored key", async () => {
    let fail = true;
    const bridge = renderHost({
      HasAccessKey: () => true,
      SetAccessKey: () => (fail ? Promise.reject(new Error("access key contains a control character")) : null),
    });
    bridge.fire("show_access_key_dialog");
    expect(await screen.findByText("An access key is stored. A new one replaces it.")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Access key"), { target: { value: "bad" } });
    fireEvent.click(button("Save")!);
    expect((await screen.findByRole("alert")).textContent).toBe("access key contains a control character");
    expect(screen.getByTestId("access-key-dialog")).toBeInTheDocument();

    fail = false;
    await act(async () => {
      fireEvent.click(button("Remove key")!);
    });
    expect(bridge.callsOf("SetAccessKey").at(-1)).toEqual([""]);
    await waitFor(() => expect(screen.queryByTestId("access-key-dialog")).toBeNull());
  });
});
