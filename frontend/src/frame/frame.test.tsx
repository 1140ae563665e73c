import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { installFakeBridge, type FakeBridge, type Handler } from "../test/fakeBridge";
import { openFromMenu } from "../test/dialogHost";
import { setBridge } from "../bridge/transport";
import { Providers } from "./Root";
import { App } from "./App";
import { toast } from "../shared/toast";

// These tests draw the whole page; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
];

function project(overrides: Record<string, Handler> = {}) {
  return installFakeBridge({
    GetVersion: () => "v1.1.1",
    GetSessionRecentProjectPaths: () => ["/p/old.tulx", "/p/mid.tulx", "/p/new.tulx"],
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({
      OverviewSettings: { content: "Item", aggregation: "COUNT", percentage: false, decimals: false, negatives: false },
      ImportedDateTime: "",
    }),
    GetCurrentProjectFilePath: () => "/p/new.tulx",
    ...overrides,
  });
}

function renderPage() {
  return render(
    <MemoryRouter>
      <Providers>
        <App />
      </Providers>
    </MemoryRouter>,
  );
}

const route = () => document.documentElement.dataset.route;

async function openProject(bridge: FakeBridge, path = "/p/new.tulx") {
  bridge.fire("load_project", path);
  await screen.findByTestId("top-bar");
  // the first loads of the project keep the page busy for a moment
  await waitFor(() => expect(screen.queryByTestId("loading-overlay")).toBeNull());
}

/**
 * A save that answers when the test says so. Like the backend, it tells the page its flag
 * before it answers: cleared when the file holds every change, kept when a change
 * committed after the save's snapshot.
 */
function heldSave() {
  let answer = () => {};
  return {
    handler: () => new Promise<void>((resolve) => (answer = resolve)),
    async answer(bridge: FakeBridge, flagCleared: boolean) {
      await act(async () => {
        if (flagCleared) bridge.dispatch("unsaved_changes_update", [false]);
        answer();
      });
    },
  };
}

/** The backend marks the overview default that the page writes on opening, as it marks every write. */
async function overviewWriteMarked(bridge: FakeBridge) {
  await waitFor(() => expect(bridge.callsOf("UpdateSetting").length).toBeGreaterThan(0));
  bridge.fire("unsaved_changes_update", true);
}

/** The page's own reports of a cleared flag: none may follow a save. */
const clearedByPage = (bridge: FakeBridge) => bridge.callsOf("SetUnsavedChanges").filter(([v]) => v === false);

describe("start page", () => {
  it("shows the recent projects newest first with their full path, the three ways to start and the drop hint", async () => {
    project();
    renderPage();
    const items = await screen.findAllByTestId("recent-project");
    expect(items.map((li) => li.textContent)).toEqual(["new.tulx", "mid.tulx", "old.tulx"]);
    expect(screen.getByText("Recent projects")).toBeInTheDocument();
    expect(screen.getByText("Open project")).toBeInTheDocument();
    expect(screen.getByText(".tulx")).toBeInTheDocument();
    expect(screen.getByText("New project")).toBeInTheDocument();
    expect(screen.getByText(".xlsx/.csv")).toBeInTheDocument();
    expect(screen.getByText("Open from")).toBeInTheDocument();
    expect(screen.getByText("Or drag a file to open")).toBeInTheDocument();
  });

  it("loads a recent project on click, and reloads the list after removing one or clearing", async () => {
    const bridge = project();
    renderPage();
    const [first] = await screen.findAllByTestId("recent-project");
    fireEvent.click(within(first).getByText("new.tulx"));
    expect(bridge.callsOf("LoadProjectFile")).toEqual([["/p/new.tulx"]]);
    fireEvent.click(within(first).getByLabelText("Remove new.tulx from the recent projects"));
    await waitFor(() => expect(bridge.callsOf("GetSessionRecentProjectPaths")).toHaveLength(2));
    expect(bridge.callsOf("RemoveSessionRecentFile")).toEqual([["/p/new.tulx"]]);
    fireEvent.click(screen.getByText("Clear"));
    await waitFor(() => expect(bridge.callsOf("GetSessionRecentProjectPaths")).toHaveLength(3));
    expect(bridge.callsOf("ClearSessionRecentFiles")).toHaveLength(1);
  });

  it("hands native drops on the main area to the backend and ignores drops elsewhere", async () => {
    const bridge = project();
    renderPage();
    const main = await screen.findByTestId("start-main");
    const recent = screen.getByTestId("recent-projects");
    const at = vi.fn((x: number) => (x === 500 ? main : recent));
    document.elementFromPoint = at as unknown as typeof document.elementFromPoint;
    bridge.fire("host:file_drop", 10, 10, ["/p/x.csv"]);
    expect(bridge.callsOf("FileDropHandler")).toEqual([]);
    bridge.fire("host:file_drop", 500, 300, ["/p/x.csv"]);
    expect(bridge.callsOf("FileDropHandler")).toEqual([[500, 300, ["/p/x.csv"]]]);
  });
});

describe("project lifecycle", () => {
  it("goes to /categorizations on load_project from any path and back to the start page on unload", async () => {
    const bridge = project();
    renderPage();
    await screen.findByTestId("start-page");
    await openProject(bridge);
    expect(route()).toBe("/categorizations");
    fireEvent.click(screen.getByText("KPI"));
    expect(route()).toBe("/kpi");
    bridge.fire("load_project", "/p/other.tulx");
    expect(route()).toBe("/categorizations");
    bridge.fire("unload_project");
    expect(await screen.findByTestId("start-page")).toBeInTheDocument();
    expect(route()).toBe("/");
  });

  it("loads columns and settings for the project, and columns again on datasource_updated", async () => {
    const bridge = project();
    renderPage();
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
    const before = bridge.callsOf("GetAllColumns").length;
    bridge.fire("datasource_updated");
    await waitFor(() => expect(bridge.callsOf("GetAllColumns").length).toBe(before + 1));
    expect(bridge.callsOf("UpdateSetting")).toEqual([]);
  });

  it("counts the ID column as the overview of a project without one, leaving the mark to the backend", async () => {
    let overview: Record<string, unknown> = {
      content: "",
      aggregation: "SUM",
      percentage: true,
      decimals: false,
      negatives: false,
    };
    const bridge = project({
      GetSettings: () => ({ OverviewSettings: overview }),
      UpdateSetting: (key: string, value: Record<string, unknown>) => {
        if (key === "OverViewSettings") overview = value;
      },
    });
    renderPage();
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toHaveLength(1));
    expect(bridge.callsOf("UpdateSetting")[0]).toEqual([
      "OverViewSettings",
      { content: "Item", aggregation: "COUNT", percentage: true, decimals: false, negatives: false },
    ]);
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.callsOf("UpdateSetting")).toHaveLength(1);
    expect(bridge.callsOf("SetUnsavedChanges")).toEqual([]);
  });

  it("writes the overview default once per load even when the backend does not keep it", async () => {
    const bridge = project({ GetSettings: () => ({ OverviewSettings: { content: "" } }) });
    renderPage();
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toHaveLength(1));
    bridge.fire("datasource_updated");
    await new Promise((r) => setTimeout(r, 30));
    expect(bridge.callsOf("UpdateSetting")).toHaveLength(1);
    bridge.fire("unload_project");
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toHaveLength(2));
  });

  it("opening one project after another asks and writes only with the second project's columns", async () => {
    const projects: Record<string, { columns: { name: string; type: string }[]; categorizations: string[] }> = {
      "/p/a.tulx": {
        columns: [
          { name: "ItemID", type: "ID" },
          { name: "Sales", type: "Number" },
        ],
        categorizations: ["ABC_A"],
      },
      "/p/b.tulx": {
        columns: [
          { name: "Sku", type: "ID" },
          { name: "Region", type: "Text" },
        ],
        categorizations: ["ABC_B"],
      },
    };
    let current = "/p/a.tulx";
    const written: [string, string, unknown][] = [];
    const unknownColumns: string[] = [];
    const check = (criteria: { Column?: { Name: string } }[] | null) => {
      for (const c of criteria ?? []) {
        const name = c.Column?.Name ?? "";
        if (!projects[current].columns.some((col) => col.name === name)) unknownColumns.push(`${current}: ${name}`);
      }
    };
    const bridge = project({
      GetAllColumns: () => projects[current].columns,
      GetImportColumns: () => projects[current].columns,
      GetSettings: () => ({ OverviewSettings: { content: "" } }),
      GetCategorizations: () => projects[current].categorizations.map((Name) => ({ Name })),
      UpdateSetting: (key: string, value: unknown) => void written.push([current, key, value]),
      GetData: (...args: unknown[]) => check(args[7] as { Column?: { Name: string } }[]),
      GetCategorizationData: (...args: unknown[]) => check(args[3] as { Column?: { Name: string } }[]),
    });
    renderPage();
    await openProject(bridge, "/p/a.tulx");
    await waitFor(() => expect(written.some(([p, k]) => p === "/p/a.tulx" && k === "OverViewSettings")).toBe(true));
    current = "/p/b.tulx";
    await openProject(bridge, "/p/b.tulx");
    await waitFor(() => expect(written.some(([p, k]) => p === "/p/b.tulx" && k === "OverViewSettings")).toBe(true));
    await new Promise((r) => setTimeout(r, 50));
    expect(unknownColumns).toEqual([]);
    const toB = written.filter(([p]) => p === "/p/b.tulx");
    expect(toB).toContainEqual(["/p/b.tulx", "OverViewSettings", { content: "Sku", aggregation: "COUNT" }]);
    expect(JSON.stringify(toB)).not.toMatch(/ItemID|ABC_A/);
  });

  it("asks for the overview's values once on open and tells when the project is saved", async () => {
    // the values stay on their way until the checks below are done
    const answers: Array<() => void> = [];
    const bridge = project({
      GetCategorizations: () => [{ Name: "ABC" }],
      GetCategorizationData: () => new Promise((r) => answers.push(() => r({ category_value_map: {} }))),
    });
    renderPage();
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("GetCategorizationData").length).toBeGreaterThan(0));
    // settings and columns read again while the values are on their way change nothing they depend on
    bridge.fire("lumex_import_done");
    bridge.fire("datasource_updated");
    await new Promise((r) => setTimeout(r, 200));
    const asked = bridge.callsOf("GetCategorizationData").map((a) => JSON.stringify(a));
    expect(asked).toEqual([...new Set(asked)]);
    answers.forEach((answer) => answer());
    bridge.fire("saved_project");
    expect(await screen.findByText("Project saved")).toBeInTheDocument();
  });

  it("in configurator mode shows only the categorizations and columns tabs and no data menu", async () => {
    const bridge = project({
      GetSettings: () => ({ ImportedDateTime: "2024-01-02 10:00:00", OverviewSettings: { content: "Item" } }),
    });
    renderPage();
    bridge.fire("opened_from_configurator");
    await openProject(bridge);
    const bar = screen.getByTestId("top-bar");
    const tabs = within(bar)
      .getAllByRole("link")
      .map((a) => a.textContent)
      .filter(Boolean);
    expect(tabs).toEqual(["Categorizations", "Columns"]);
    expect(screen.queryByTestId("data-menu")).toBeNull();
    fireEvent.click(within(bar).getByText("Columns"));
    expect(route()).toBe("/edit-columns");
    expect(screen.getByTestId("view-edit-columns")).toBeInTheDocument();
  });

  it("shows the data menu only when the data has an import time, with the entry that fits the connection", async () => {
    const settings: Record<string, unknown> = { OverviewSettings: { content: "Item" }, ImportedDateTime: "" };
    const bridge = project({ GetSettings: () => ({ ...settings }) });
    renderPage();
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
    expect(screen.queryByTestId("data-menu")).toBeNull();
    settings.ImportedDateTime = "2024-01-02 10:00:00";
    settings.ConnectedBucket = "bucket-1";
    bridge.fire("lumex_import_done");
    fireEvent.click(await screen.findByTestId("data-menu"));
    expect(screen.getByText("Import data from Skylo")).toBeInTheDocument();
    expect(screen.queryByText("Connect to datasource in Skylo")).toBeNull();
  });
});

describe("exit button", () => {
  it("unloads at once without unsaved changes", async () => {
    const bridge = project();
    renderPage();
    await openProject(bridge);
    fireEvent.click(screen.getByTitle("Exit project"));
    await waitFor(() => expect(bridge.callsOf("UnLoadProjectFile")).toEqual([[true]]));
    await waitFor(() => expect(route()).toBe("/"));
  });

  it("does nothing while the page is busy", async () => {
    const bridge = project();
    renderPage();
    await openProject(bridge);
    bridge.fire("add_load");
    fireEvent.click(screen.getByTitle("Exit project"));
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.callsOf("UnLoadProjectFile")).toEqual([]);
  });

  it.each([
    ["unloads once the file holds every change", true],
    ["asks again, and keeps the project, while the backend still holds a change", false],
  ])("asks with unsaved changes; Save & Exit saves and %s", async (_name, flagCleared) => {
    let overview = { content: "" };
    const save = heldSave();
    const bridge = project({
      GetSettings: () => ({ OverviewSettings: overview }),
      UpdateSetting: (_k: string, v: { content: string }) => {
        overview = v;
      },
      SaveProjectFile: save.handler,
    });
    renderPage();
    await openProject(bridge);
    await overviewWriteMarked(bridge);
    fireEvent.click(screen.getByTitle("Exit project"));
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(within(dialog).getByText("Unsaved changes")).toBeInTheDocument();
    expect(
      within(dialog).getByText("You have unsaved changes. Are you sure you want to exit without saving?"),
    ).toBeInTheDocument();
    expect(within(dialog).getByText("Exit without saving")).toBeInTheDocument();
    expect(within(dialog).getByText("Cancel")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByText("Save & Exit"));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    await save.answer(bridge, flagCleared);
    if (flagCleared) {
      await waitFor(() => expect(bridge.callsOf("UnLoadProjectFile")).toEqual([[true]]));
    } else {
      const again = await screen.findByTestId("confirm-dialog");
      expect(again).toHaveTextContent("You have unsaved changes. Are you sure you want to exit without saving?");
      expect(bridge.callsOf("UnLoadProjectFile")).toEqual([]);
      expect(route()).toBe("/categorizations");
    }
    expect(clearedByPage(bridge)).toEqual([]);
  });
});

describe("dialog host", () => {
  async function withUnsaved(handlers: Record<string, Handler> = {}) {
    let overview = { content: "" };
    const bridge = project({
      GetSettings: () => ({ OverviewSettings: overview }),
      UpdateSetting: (_k: string, v: { content: string }) => {
        overview = v;
      },
      ...handlers,
    });
    renderPage();
    await openProject(bridge);
    await overviewWriteMarked(bridge);
    return bridge;
  }

  it("opens another project at once without unsaved changes", async () => {
    const bridge = project();
    renderPage();
    await openProject(bridge);
    bridge.fire("show_unload_file_confirmation", "open");
    bridge.fire("show_unload_file_confirmation", "import");
    await waitFor(() => expect(bridge.callsOf("OpenImportHandler")).toHaveLength(1));
    expect(bridge.callsOf("OpenTulxFile")).toHaveLength(1);
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
  });

  it.each([
    ["opens once the file holds every change", true],
    ["asks again, without opening, while the backend still holds a change", false],
  ])("with unsaved changes asks first; Save saves and %s", async (_name, flagCleared) => {
    const save = heldSave();
    const bridge = await withUnsaved({ SaveProjectFile: save.handler });
    bridge.fire("show_unload_file_confirmation", "open");
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(within(dialog).getByText("Save Project")).toBeInTheDocument();
    expect(within(dialog).getByText("Do you want to save this project before opening another?")).toBeInTheDocument();
    expect(within(dialog).getByText("Don't save")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(bridge.callsOf("OpenTulxFile")).toEqual([]);
    await save.answer(bridge, flagCleared);
    if (flagCleared) {
      await waitFor(() => expect(bridge.callsOf("OpenTulxFile")).toHaveLength(1));
    } else {
      const again = await screen.findByTestId("confirm-dialog");
      expect(again).toHaveTextContent("Do you want to save this project before opening another?");
      expect(bridge.callsOf("OpenTulxFile")).toEqual([]);
    }
    expect(clearedByPage(bridge)).toEqual([]);
  });

  it.each([
    ["with the project open", false],
    ["after the project was closed", true],
  ])(
    "tells the outcome of an export written after its dialog closed, %s: success only when done, once",
    async (_name, close) => {
      const bridge = project({
        GetSettings: () => ({
          OverviewSettings: {
            content: "Item",
            aggregation: "COUNT",
            percentage: false,
            decimals: false,
            negatives: false,
          },
          ShownColumnsSetting: [{ name: "Sales", type: "Number" }],
        }),
      });
      renderPage();
      await openProject(bridge);
      const dialog = await openFromMenu(bridge, "export-dialog", "show_file_export");
      await waitFor(() => expect(within(dialog).getByTestId("export-included")).toHaveTextContent("Sales"));
      fireEvent.click(within(dialog).getByRole("tab", { name: "CSV" }));
      fireEvent.click(within(dialog).getByRole("button", { name: "Export" }));
      await waitFor(() => expect(screen.queryByTestId("export-dialog")).toBeNull());
      expect(bridge.callsOf("ExportCSV")).toHaveLength(1);
      // The call returned once the rows were fetched; the file is not written yet.
      expect(screen.queryByText("Successfully exported data")).toBeNull();
      if (close) {
        // The project closes while the file is written: its settings go, and the export dialog with them.
        bridge.fire("unload_project");
        await screen.findByTestId("start-page");
        bridge.fire("show_file_export");
        expect(screen.queryByTestId("export-dialog")).toBeNull();
      }

      bridge.fire("export_failed", "error writing row #0 values(Ωmega) :: character not in Windows-1252");
      expect(
        await screen.findAllByText("error writing row #0 values(Ωmega) :: character not in Windows-1252"),
      ).toHaveLength(1);
      expect(screen.queryByText("Successfully exported data")).toBeNull();

      bridge.fire("export_done", "/out/items.csv");
      expect(await screen.findAllByText("Successfully exported data")).toHaveLength(1);
    },
  );

  it("a failed save opens nothing and shows the error", async () => {
    const bridge = await withUnsaved({
      SaveProjectFile: () => {
        throw new Error("disk full");
      },
    });
    bridge.fire("show_unload_file_confirmation", "import");
    fireEvent.click(within(await screen.findByTestId("confirm-dialog")).getByText("Save"));
    expect(await screen.findByText("disk full")).toBeInTheDocument();
    expect(bridge.callsOf("OpenImportHandler")).toEqual([]);
  });

  const COULD_NOT_SAVE = "Could not save new.tulx: the folder is read-only.";
  const errorToasts = () =>
    toast
      .current()
      .filter((t) => t.kind === "error")
      .map((t) => t.message);

  it("tells a save of the menu that failed as an error, in the backend's words", async () => {
    const bridge = await withUnsaved();
    bridge.fire("save_project_failed", COULD_NOT_SAVE);
    expect(await screen.findByText(COULD_NOT_SAVE)).toBeInTheDocument();
    expect(errorToasts()).toEqual([COULD_NOT_SAVE]);
  });

  it.each([
    ["Save before Open", (b: FakeBridge) => b.fire("show_unload_file_confirmation", "open"), "Save", "OpenTulxFile"],
    [
      "Save before Import",
      (b: FakeBridge) => b.fire("show_unload_file_confirmation", "import"),
      "Save",
      "OpenImportHandler",
    ],
    ["Save & exit of the window", (b: FakeBridge) => b.fire("show_close_app_confirmation"), "Save & exit", "HostQuit"],
    [
      "Save & Exit of the project",
      () => fireEvent.click(screen.getByTitle("Exit project")),
      "Save & Exit",
      "UnLoadProjectFile",
    ],
  ])("%s that fails tells the save's sentence once and keeps the project", async (_name, ask, button, next) => {
    const bridge = await withUnsaved({
      SaveProjectFile: () => {
        throw new Error(COULD_NOT_SAVE);
      },
    });
    ask(bridge);
    fireEvent.click(within(await screen.findByTestId("confirm-dialog")).getByText(button));
    expect(await screen.findByText(COULD_NOT_SAVE)).toBeInTheDocument();
    expect(errorToasts()).toEqual([COULD_NOT_SAVE]);
    expect(bridge.callsOf(next)).toEqual([]);
    expect(route()).toBe("/categorizations");
    expect(clearedByPage(bridge)).toEqual([]);
  });

  it("answers a close request at once and asks also when the page has not heard of a change", async () => {
    // The backend asks only while it holds unsaved changes; the page's copy may lag behind it.
    const bridge = project();
    renderPage();
    await openProject(bridge);
    bridge.fire("show_close_app_confirmation");
    expect(bridge.emitted.map((e) => e.name)).toContain("close_response");
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(dialog).toHaveTextContent("You have unsaved changes. Are you sure you want to exit without saving project?");
    expect(bridge.callsOf("HostQuit")).toEqual([]);
    expect(clearedByPage(bridge)).toEqual([]);
  });

  it.each([
    ["quits once the file holds every change", true],
    ["asks again, without quitting, while the backend still holds a change committed after the save's snapshot", false],
  ])("Save & exit saves and %s", async (_name, flagCleared) => {
    const save = heldSave();
    const bridge = await withUnsaved({ SaveProjectFile: save.handler });
    bridge.fire("show_close_app_confirmation");
    fireEvent.click(within(await screen.findByTestId("confirm-dialog")).getByText("Save & exit"));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    // A close request while the save runs waits for its outcome.
    bridge.fire("show_close_app_confirmation");
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
    await save.answer(bridge, flagCleared);
    if (flagCleared) {
      await waitFor(() => expect(bridge.callsOf("HostQuit")).toHaveLength(1));
    } else {
      const again = await screen.findByTestId("confirm-dialog");
      expect(again).toHaveTextContent(
        "You have unsaved changes. Are you sure you want to exit without saving project?",
      );
      expect(bridge.callsOf("HostQuit")).toEqual([]);
    }
    expect(bridge.callsOf("SaveProjectFile")).toHaveLength(1);
    expect(clearedByPage(bridge)).toEqual([]);
  });

  it("keeps the flag when a save answers: saved_project alone clears nothing", async () => {
    // Save As writes a copy; the project stays bound to its own file, which lacks the changes.
    const bridge = await withUnsaved();
    bridge.fire("saved_project");
    expect(await screen.findByText("Project saved")).toBeInTheDocument();
    bridge.fire("show_unload_file_confirmation", "open");
    expect(await screen.findByTestId("confirm-dialog")).toHaveTextContent(
      "Do you want to save this project before opening another?",
    );
    expect(clearedByPage(bridge)).toEqual([]);
  });

  it("Open from Skylo with unsaved changes asks first; Cancel keeps the project, Don't save opens", async () => {
    const bridge = await withUnsaved();
    bridge.fire("show_open_from_skylo_modal");
    let dialog = await screen.findByTestId("confirm-dialog");
    expect(within(dialog).getByText("Save Project")).toBeInTheDocument();
    expect(dialog).toHaveTextContent("Do you want to save this project before opening another?");
    expect(screen.queryByTestId("open-from-cloud-dialog")).toBeNull();
    fireEvent.click(within(dialog).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(screen.queryByTestId("open-from-cloud-dialog")).toBeNull();
    expect(bridge.callsOf("OpenTulxFromSkylo")).toEqual([]);

    bridge.fire("show_open_from_skylo_modal");
    dialog = await screen.findByTestId("confirm-dialog");
    fireEvent.click(within(dialog).getByText("Don't save"));
    expect(await screen.findByTestId("open-from-cloud-dialog")).toBeInTheDocument();
    expect(bridge.callsOf("SaveProjectFile")).toEqual([]);
  });

  it("Open from Skylo without unsaved changes opens its dialog at once", async () => {
    const bridge = project();
    renderPage();
    await screen.findByTestId("start-page");
    bridge.fire("show_open_from_skylo_modal");
    expect(await screen.findByTestId("open-from-cloud-dialog")).toBeInTheDocument();
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
  });

  it("with unsaved changes asks; a second request keeps the question and the work", async () => {
    const bridge = await withUnsaved();
    bridge.fire("show_close_app_confirmation");
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(
      within(dialog).getByText("You have unsaved changes. Are you sure you want to exit without saving project?"),
    ).toBeInTheDocument();
    expect(within(dialog).getByText("Save & exit")).toBeInTheDocument();
    bridge.fire("show_close_app_confirmation");
    expect(bridge.emitted.filter((e) => e.name === "close_response")).toHaveLength(2);
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.callsOf("HostQuit")).toEqual([]);
    expect(bridge.callsOf("SetUnsavedChanges")).toEqual([]);
    expect(screen.getByTestId("confirm-dialog")).toBeInTheDocument();
    fireEvent.click(within(screen.getByTestId("confirm-dialog")).getByText("Exit without saving"));
    await waitFor(() => expect(bridge.callsOf("HostQuit")).toHaveLength(1));
    expect(bridge.callsOf("SetUnsavedChanges").at(-1)).toEqual([false]);
  });

  it("Cancel on the close question keeps the window and the flag", async () => {
    const bridge = await withUnsaved();
    bridge.fire("show_close_app_confirmation");
    fireEvent.click(within(await screen.findByTestId("confirm-dialog")).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(bridge.callsOf("HostQuit")).toEqual([]);
    bridge.fire("show_close_app_confirmation");
    expect(await screen.findByTestId("confirm-dialog")).toBeInTheDocument();
  });

  it("opens the project information with the project's import settings", async () => {
    const bridge = project({
      GetSettings: () => ({
        OverviewSettings: { content: "Item" },
        ImportEncoding: "UTF-8",
        ImportedFilename: "/data/in/stock.2024.csv",
      }),
    });
    renderPage();
    await openProject(bridge);
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
    bridge.fire("show_project_information");
    const dialog = await screen.findByTestId("project-information-dialog");
    expect(within(dialog).getByText("Project Information")).toBeInTheDocument();
    expect(within(dialog).getByText("UTF-8")).toBeInTheDocument();
    expect(within(dialog).getByText("stock.2024.csv")).toBeInTheDocument();
    await waitFor(() => expect(within(dialog).getByText("new.tulx")).toBeInTheDocument());
  });

  it("reports background results as toasts and shows a setup choice only for several setups", async () => {
    const bridge = project();
    renderPage();
    await openProject(bridge);
    bridge.fire("update_data_from_file_failed", "imported data has no ID column");
    expect(await screen.findByText("imported data has no ID column")).toBeInTheDocument();
    bridge.fire("update_data_from_file_done");
    expect(await screen.findByText("Data updated successfully")).toBeInTheDocument();
    bridge.fire("show_lumex_setup_selection", [{ id: "1", name: "One" }]);
    expect(screen.queryByTestId("setup-choice-dialog")).toBeNull();
    bridge.fire("show_lumex_setup_selection", [
      { id: "1", name: "One" },
      { id: "2", name: "Two" },
    ]);
    expect(await screen.findByTestId("setup-choice-dialog")).toBeInTheDocument();
  });

  it("opens the import wizard for a workbook with its sheets, and a page emit opens its dialog", async () => {
    const bridge = project({ GetXLSXSheets: () => ["Sheet1", "Sheet2"] });
    renderPage();
    await screen.findByTestId("start-page");
    bridge.fire("open_import", "/in/sales.2024.xlsx", "01/02/2024 10:00:00");
    expect(await screen.findByTestId("import-dialog")).toBeInTheDocument();
    expect(bridge.callsOf("GetXLSXSheets")).toEqual([["/in/sales.2024.xlsx"]]);
    act(() => bridge.emit("show_connect_modal"));
    expect(await screen.findByTestId("connect-dialog")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByTestId("import-dialog")).toBeNull());
  });

  it("asks for the recent projects again when the backend has started", async () => {
    let started = false;
    const bridge = project({ GetSessionRecentProjectPaths: () => (started ? ["/p/a.tulx", "/p/b.tulx"] : []) });
    renderPage();
    await screen.findByTestId("start-page");
    await waitFor(() => expect(bridge.callsOf("GetSessionRecentProjectPaths")).toHaveLength(1));
    expect(screen.queryAllByTestId("recent-project")).toEqual([]);
    started = true;
    bridge.fire("startup_complete");
    const items = await screen.findAllByTestId("recent-project");
    expect(items.map((li) => li.textContent)).toEqual(["b.tulx", "a.tulx"]);
  });

  it.each([
    ["a data file: the error and an offer to import it", "/in/orders.csv", "01/02/2024 10:00:00", true],
    ["another file: the error", "/in/notes.pdf", "", false],
  ])("a file that cannot be opened as a project shows why; %s", async (_name, path, modified, offered) => {
    const bridge = project();
    renderPage();
    await screen.findByTestId("start-page");
    bridge.fire("open_project_failed", path, "wrong file header", modified);
    const name = path.split("/").pop();
    const reason = `${name} could not be opened as a project: wrong file header`;
    if (!offered) {
      expect(await screen.findByText(reason)).toBeInTheDocument();
      expect(screen.queryByTestId("confirm-dialog")).toBeNull();
      return;
    }
    const dialog = await screen.findByTestId("confirm-dialog");
    expect(dialog).toHaveTextContent(reason);
    expect(dialog).toHaveTextContent("Do you want to import it as a new project?");
    fireEvent.click(within(dialog).getByText("Import"));
    expect(await screen.findByTestId("import-dialog")).toBeInTheDocument();
  });

  it("draws the busy overlay with the latest text while busy", async () => {
    const bridge = project();
    renderPage();
    await screen.findByTestId("start-page");
    bridge.fire("add_load");
    bridge.fire("set_load_text", "Loading Project");
    expect(await screen.findByTestId("loading-overlay")).toHaveTextContent("Loading Project");
    bridge.fire("load_done");
    await waitFor(() => expect(screen.queryByTestId("loading-overlay")).toBeNull());
  });
});

describe("top bar", () => {
  it("offers an available update; a click opens the update dialog", async () => {
    const bridge = project({
      CheckForUpdate: () => ({ version: "v1.2.0", name: "", notes: "", published_at: "", size: 0 }),
    });
    renderPage();
    bridge.fire("startup_complete");
    const notice = await screen.findByText("New version available!");
    expect(notice.closest("button")).toHaveAttribute("title", "Click to update to v1.2.0");
    fireEvent.click(notice);
    expect(bridge.emitted.map((e) => e.name)).toContain("get_latest_version");
    const dialog = await screen.findByTestId("update-dialog");
    expect(within(dialog).getByText("Update Ombrel Vexlor")).toBeInTheDocument();
  });

  it("is dimmed and ignores the pointer in edit mode, outside configurator mode", async () => {
    const { useEditMode } = await import("../state/EditMode");
    const { TopBar } = await import("./TopBar");
    const bridge = project();
    let setEdit: (v: boolean) => Promise<void> = async () => {};
    function Probe() {
      setEdit = useEditMode().setEditMode;
      return null;
    }
    render(
      <MemoryRouter>
        <Providers>
          <Probe />
          <TopBar />
        </Providers>
      </MemoryRouter>,
    );
    const bar = screen.getByTestId("top-bar");
    expect(bar).toHaveStyle({ opacity: "1" });
    await act(() => setEdit(true));
    expect(bar).toHaveStyle({ opacity: "0.5", pointerEvents: "none" });
    bridge.fire("opened_from_configurator");
    expect(bar).toHaveStyle({ opacity: "1" });
  });
});

describe("feedback form", () => {
  it("keeps Send feedback disabled for an empty text, and sends the text through the backend", async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
    vi.stubGlobal("fetch", fetchMock);
    const bridge = project();
    renderPage();
    fireEvent.click(await screen.findByTitle("Feedback"));
    expect(screen.getByText("What's working well? What could be better?")).toBeInTheDocument();
    const send = screen.getByText("Send feedback");
    expect(send).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Please write it here"), { target: { value: "Nice" } });
    expect(send).toBeEnabled();
    fireEvent.click(send);
    expect(await screen.findByText("Thank you for the feedback")).toBeInTheDocument();
    expect(bridge.callsOf("SendFeedback")).toEqual([["Nice"]]);
    // The page itself never talks to the cloud service.
    expect(fetchMock).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it("reports a refused feedback", async () => {
    project({
      SendFeedback: () => {
        throw new Error("no cloud access key: enter your access key first");
      },
    });
    renderPage();
    fireEvent.click(await screen.findByTitle("Feedback"));
    fireEvent.change(screen.getByPlaceholderText("Please write it here"), { target: { value: "Nice" } });
    fireEvent.click(screen.getByText("Send feedback"));
    expect(await screen.findByText("Failed to send feedback")).toBeInTheDocument();
  });
});
