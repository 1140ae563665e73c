import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { toast } from "../../shared/toast";
import { ToastArea } from "../../shared/components/ToastArea";
import { ConnectDialog } from "./ConnectDialog";
import { OpenFromCloudDialog } from "./OpenFromCloudDialog";
import { SetupSelectionDialog } from "./SetupSelectionDialog";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only

// The select lists arrive after several answers of the backend; a busy machine needs time.
const SLOW = { timeout: 60_000 };

afterEach(() => {
  cleanup();
  setBridge(null);
  toast.clear();
});

const CONSULTANT = { has_key: true, consultant: true, member: false };
const MEMBER = { has_key: true, consultant: false, member: true };
const NOBODY = { has_key: true, consultant: false, member: false };

function setup(account: object, settings: Record<string, string>, more: Record<string, Handler> = {}) {
  return installFakeBridge({
    GetCloudAccount: () => account,
    GetCloudOrganizations: () => [
      { id: "7", name: "Zeta" },
      { id: "42", name: "Acme" },
    ],
    GetCloudBuckets: (org: string) =>
      org === "42" ? [{ id: "b42", name: "Acme stock" }] : [{ id: "m1", name: "Member stock" }],
    GetSettings: () => settings,
    ...more,
  });
}

/** The labels of the open select list of a select box. */
async function choices(testId: string): Promise<string[]> {
  const box = within(screen.getByTestId(testId)).getByRole("combobox");
  fireEvent.mouseDown(box);
  const list = await screen.findByRole("listbox");
  return within(list)
    .getAllByRole("option")
    .map((o) => o.textContent ?? "");
}

async function pick(testId: string, label: string) {
  await choices(testId);
  fireEvent.click(screen.getByRole("option", { name: label }));
}

describe("connect dialog", () => {
  it("shows a consultant the organisations sorted by name, and no bucket list before one is chosen", async () => {
    setup(CONSULTANT, {});
    renderLoaded("/", <ConnectDialog open onClose={() => {}} />);
    expect(await screen.findByText("Select an Organization", {}, SLOW)).toBeInTheDocument();
    await waitFor(async () => expect(await choices("connect-org-select")).toEqual(["Acme", "Zeta"]), SLOW);
    expect(screen.queryByTestId("connect-bucket-select")).toBeNull();
  });

  it("writes the organisation then the bucket for a consultant", async () => {
    const bridge = setup(CONSULTANT, {});
    const onClose = vi.fn();
    renderLoaded("/", <ConnectDialog open onClose={onClose} />);
    await screen.findByText("Select an Organization", {}, SLOW);
    await waitFor(async () => expect(await choices("connect-org-select")).toContain("Acme"), SLOW);
    fireEvent.click(screen.getByRole("option", { name: "Acme" }));
    await screen.findByTestId("connect-bucket-select");
    await waitFor(async () => expect(await choices("connect-bucket-select")).toEqual(["Acme stock"]), SLOW);
    fireEvent.click(screen.getByRole("option", { name: "Acme stock" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled(), SLOW);
    expect(bridge.callsOf("UpdateSetting")).toEqual([
      ["ConnectedOrgID", "42"],
      ["ConnectedBucket", "b42"],
    ]);
  });

  it.each([
    ["the organisation", "ConnectedOrgID", [["ConnectedOrgID", "42"]]],
    [
      "the bucket, after the organisation was written",
      "ConnectedBucket",
      [
        ["ConnectedOrgID", "42"],
        ["ConnectedBucket", "b42"],
      ],
    ],
  ])("shows a failed write of %s and stays open with the choice", async (_name, failing, written) => {
    const stored: Record<string, string> = { ConnectedOrgID: "7", ConnectedBucket: "z1" };
    const bridge = setup(CONSULTANT, stored, {
      GetSettings: () => ({ ...stored }),
      UpdateSetting: (key: string, value: string) => {
        if (key === failing) throw new Error("database is locked");
        stored[key] = value;
      },
    });
    const onClose = vi.fn();
    renderLoaded(
      "/",
      <>
        <ConnectDialog open onClose={onClose} />
        <ToastArea />
      </>,
    );
    // Each list is opened once and its choice waited for: the answers arrive in any order.
    const choose = async (testId: string, label: string) => {
      fireEvent.mouseDown(within(await screen.findByTestId(testId, {}, SLOW)).getByRole("combobox"));
      fireEvent.click(await screen.findByRole("option", { name: label }, SLOW));
    };
    await choose("connect-org-select", "Acme");
    await choose("connect-bucket-select", "Acme stock");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));

    expect(await screen.findByText("Failed to save the setting: database is locked", {}, SLOW)).toBeInTheDocument();
    expect(bridge.callsOf("UpdateSetting")).toEqual(written);
    // The settings read again after a write that went through are drawn by now.
    await act(async () => {});
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByTestId("connect-dialog")).toBeInTheDocument();
    const value = (id: string) => within(screen.getByTestId(id)).getByRole("combobox");
    expect(value("connect-org-select")).toHaveValue("Acme");
    expect(value("connect-bucket-select")).toHaveValue("Acme stock");
  });

  it("lets a member clear the bucket to disconnect, leaving the organisation alone", async () => {
    const bridge = setup(MEMBER, { ConnectedBucket: "m1", ConnectedOrgID: "3" });
    const onClose = vi.fn();
    renderLoaded("/", <ConnectDialog open onClose={onClose} />);
    await screen.findByText("Select a Datasource to connect");
    const box = within(screen.getByTestId("connect-bucket-select")).getByRole("combobox");
    await waitFor(() => expect(box).toHaveValue("Member stock"), SLOW);
    fireEvent.click(within(screen.getByTestId("connect-bucket-select")).getByTitle("Clear"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled(), SLOW);
    expect(bridge.callsOf("UpdateSetting")).toEqual([["ConnectedBucket", ""]]);
  });

  it("explains what an account without organisation or buckets cannot do", async () => {
    const cases = [
      { account: NOBODY, buckets: [], text: "You must be in an Organization to use this feature." },
      { account: MEMBER, buckets: [], text: "No Datasources available for connection." },
    ];
    for (const c of cases) {
      setup(c.account, {}, { GetCloudBuckets: () => c.buckets });
      renderLoaded("/", <ConnectDialog open onClose={() => {}} />);
      expect(await screen.findByText(c.text)).toBeInTheDocument();
      cleanup();
    }
  });
});

describe("open-from-cloud dialog", () => {
  it("opens the chosen bucket with its name and, for a consultant, the organisation", async () => {
    const bridge = setup(CONSULTANT, {}, { GetCloudBuckets: () => [{ id: "b9", name: "" }] });
    renderLoaded(
      "/",
      <>
        <OpenFromCloudDialog open onClose={() => {}} />
        <ToastArea />
      </>,
    );
    await screen.findByText("Select an Organization", {}, SLOW);
    await waitFor(async () => expect(await choices("open-cloud-org-select")).toContain("Zeta"), SLOW);
    fireEvent.click(screen.getByRole("option", { name: "Zeta" }));
    expect(screen.getByText("Open", { selector: "button" })).toBeDisabled();
    await screen.findByTestId("open-cloud-bucket-select");
    await waitFor(async () => expect(await choices("open-cloud-bucket-select")).toEqual([""]), SLOW);
    fireEvent.click(screen.getAllByRole("option")[0]);
    fireEvent.click(screen.getByText("Open", { selector: "button" }));
    await waitFor(() => expect(bridge.callsOf("OpenTulxFromSkylo")).toEqual([["b9", "project", "7"]]), SLOW);
  });

  it("reports failed lists and a failed opening with fixed texts", async () => {
    setup(
      MEMBER,
      {},
      {
        GetCloudBuckets: () => {
          throw new Error("status 500");
        },
      },
    );
    renderLoaded(
      "/",
      <>
        <OpenFromCloudDialog open onClose={() => {}} />
        <ToastArea />
      </>,
    );
    expect(await screen.findByText("Failed to load datasources", {}, SLOW)).toBeInTheDocument();
    cleanup();
    toast.clear();
    setup(
      MEMBER,
      {},
      {
        OpenTulxFromSkylo: () => {
          throw new Error("download tulx: status 404: not here");
        },
      },
    );
    renderLoaded(
      "/",
      <>
        <OpenFromCloudDialog open onClose={() => {}} />
        <ToastArea />
      </>,
    );
    await screen.findByText("Select a Datasource");
    await waitFor(async () => expect(await choices("open-cloud-bucket-select")).toEqual(["Member stock"]), SLOW);
    fireEvent.click(screen.getByRole("option", { name: "Member stock" }));
    fireEvent.click(screen.getByText("Open", { selector: "button" }));
    expect(await screen.findByText("Failed to open project from Skylo", {}, SLOW)).toBeInTheDocument();
  });
});

describe("setup selection", () => {
  it("presets the first setup and imports the chosen one", async () => {
    const bridge = setup(MEMBER, {});
    const setups = [
      { id: "s1", name: "North" },
      { id: "s2", name: "South" },
    ];
    renderLoaded("/", <SetupSelectionDialog open onClose={() => {}} setups={setups} />);
    const box = within(await screen.findByTestId("setup-choice-select")).getByRole("combobox");
    expect(box).toHaveValue("North");
    await pick("setup-choice-select", "South");
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(bridge.callsOf("StartLumexImport")).toEqual([[{ id: "s2", name: "South" }]]), SLOW);
  });
});
