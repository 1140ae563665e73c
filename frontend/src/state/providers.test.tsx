import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { installFakeBridge } from "../test/fakeBridge";
import { setBridge } from "../bridge/transport";
import { ConfiguratorModeProvider, useConfiguratorMode } from "./ConfiguratorMode";
import { LoadingProvider, useLoading } from "./Loading";
import { ZoomProvider, useSharedZoom } from "./Zoom";
import { UnsavedChangesProvider, useUnsavedChanges } from "./UnsavedChanges";
import { EditModeProvider, useEditMode } from "./EditMode";
import { VersionProvider, updatePercent, useVersion } from "./Version";
import { ColumnsProvider, useColumns } from "./Columns";
import { SettingsProvider, useSettings } from "./Settings";
import { MemoryRouter } from "react-router-dom";
import { NodeDependenciesProvider, useNodeDependencies } from "./FormulaColumns";
import { toast } from "../shared/toast";

afterEach(() => setBridge(null));

describe("hooks outside their providers", () => {
  it.each([
    [useLoading, "useLoading must be used within a LoadingProvider"],
    [useUnsavedChanges, "useUnsavedChanges must be used within a UnsavedChangesProvider"],
    [useConfiguratorMode, "useConfiguratorMode must be used within a ConfiguratorModeProvider"],
    [useEditMode, "useEditMode must be used within a EditModeProvider"],
    [useColumns, "useColumns must be used within a ColumnsProvider"],
    [useSettings, "useSettings must be used within a SettingsProvider"],
    [useVersion, "useVersion must be used within VersionProvider"],
    [useSharedZoom, "useSharedZoom must be used inside a ZoomProvider"],
  ] as const)("%o fails with its text", (hook, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => (hook as () => unknown)())).toThrow(text);
  });
});

describe("busy counter", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <LoadingProvider>{children}</LoadingProvider>;

  it.each([
    ["done without add stays at 0", [["load_done"]], 0, ""],
    [
      "two adds and one done stay busy",
      [["add_load"], ["add_load"], ["set_load_text", "Saving Project"], ["load_done"]],
      1,
      "Saving Project",
    ],
    [
      "the last done clears the text",
      [["add_load"], ["add_load"], ["set_load_text", "Saving Project"], ["load_done"], ["load_done"]],
      0,
      "",
    ],
    ["the latest text wins", [["add_load"], ["set_load_text", "A"], ["set_load_text", "B"]], 1, "B"],
    ["extra dones never go below 0", [["add_load"], ["load_done"], ["load_done"], ["add_load"]], 1, ""],
  ] as const)("%s", (_name, events, counter, text) => {
    const bridge = installFakeBridge();
    const { result } = renderHook(() => useLoading(), { wrapper });
    for (const [name, ...data] of events) bridge.fire(name, ...data);
    expect(result.current.counter).toBe(counter);
    expect(result.current.isLoading).toBe(counter > 0);
    expect(result.current.text).toBe(text);
  });

  it("returns the overlay to the centre when the counter reaches 0", () => {
    const bridge = installFakeBridge();
    const { result } = renderHook(() => useLoading(), { wrapper });
    bridge.fire("add_load");
    act(() => result.current.setPosition("top-right"));
    expect(result.current.position).toBe("top-right");
    bridge.fire("load_done");
    expect(result.current.position).toBe("center");
  });
});

describe("configurator and edit mode", () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ConfiguratorModeProvider>
      <EditModeProvider>{children}</EditModeProvider>
    </ConfiguratorModeProvider>
  );

  it("configurator mode is set by its event and is always edit mode", () => {
    const bridge = installFakeBridge();
    const { result } = renderHook(() => ({ conf: useConfiguratorMode(), edit: useEditMode() }), { wrapper });
    expect(result.current.conf).toBe(false);
    expect(result.current.edit.editMode).toBe(false);
    bridge.fire("opened_from_configurator");
    expect(result.current.conf).toBe(true);
    expect(result.current.edit.editMode).toBe(true);
    bridge.fire("unload_project");
    expect(result.current.conf).toBe(true);
  });

  it.each([
    ["handler says no: stays on", false, false, true],
    ["handler says yes: leaves", true, false, false],
    ["forced: leaves without asking", false, true, false],
  ])("%s", async (_n, answer, forced, expected) => {
    installFakeBridge();
    const { result } = renderHook(() => useEditMode(), { wrapper });
    await act(() => result.current.setEditMode(true));
    const handler = vi.fn(async () => answer);
    act(() => void result.current.setLeaveHandler(handler));
    await act(() => result.current.setEditMode(false, forced));
    expect(result.current.editMode).toBe(expected);
    expect(handler).toHaveBeenCalledTimes(forced ? 0 : 1);
  });

  it("does not ask the handler while edit mode is off, and project events clear it", async () => {
    const bridge = installFakeBridge();
    const { result } = renderHook(() => useEditMode(), { wrapper });
    const handler = vi.fn(async () => false);
    act(() => void result.current.setLeaveHandler(handler));
    await act(() => result.current.setEditMode(true));
    expect(handler).not.toHaveBeenCalled();
    expect(result.current.editMode).toBe(true);
    bridge.fire("load_project", "/p/a.tulx");
    expect(result.current.editMode).toBe(false);
  });
});

describe("zoom", () => {
  it("is shared, bounded by the maximum and the minimum, and resets to 100", () => {
    const wrapper = ({ children }: { children: ReactNode }) => <ZoomProvider>{children}</ZoomProvider>;
    const { result } = renderHook(() => [useSharedZoom(), useSharedZoom()] as const, { wrapper });
    const [a] = result.current;
    for (let i = 0; i < 10; i++) act(() => a.zoomIn(25, 300));
    expect(result.current[0].zoom).toBe(300);
    expect(result.current[1].zoom).toBe(300);
    act(() => result.current[0].reset());
    act(() => result.current[0].zoomOut(25, 75));
    act(() => result.current[0].zoomOut(25, 75));
    expect(result.current[1].zoom).toBe(75);
    act(() => result.current[1].zoomIn(30, 90));
    expect(result.current[0].zoom).toBe(90);
  });
});

describe("unsaved-changes flag", () => {
  function Harness({ children }: { children: ReactNode }) {
    return (
      <LoadingProvider>
        <UnsavedChangesProvider>{children}</UnsavedChangesProvider>
      </LoadingProvider>
    );
  }

  it("follows the backend's state, never reports one of its own, and asks before the page is closed", async () => {
    const bridge = installFakeBridge();
    const { result } = renderHook(() => ({ u: useUnsavedChanges(), l: useLoading() }), { wrapper: Harness });
    const closing = () => {
      const e = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    // A page that connects takes the backend's flag and resets nothing, also on load_project.
    bridge.fire("unsaved_changes_update", true);
    act(() => result.current.l.setLoadedFile("/p/a.tulx"));
    expect(result.current.u.hasUnsavedChanges).toBe(true);
    expect(closing()).toBe(true);
    bridge.fire("unsaved_changes_update", false);
    expect(result.current.u.hasUnsavedChanges).toBe(false);
    expect(closing()).toBe(false);
    expect(bridge.callsOf("SetUnsavedChanges")).toEqual([]);
  });

  it("answers the latest flag the backend told at once, before the page has drawn it", () => {
    // A save's answer follows the backend's report of its flag: the page reads it right then.
    const bridge = installFakeBridge();
    const { result } = renderHook(() => useUnsavedChanges(), { wrapper: Harness });
    const seen: boolean[] = [];
    act(() => {
      bridge.dispatch("unsaved_changes_update", [true]);
      seen.push(result.current.isUnsaved());
      bridge.dispatch("unsaved_changes_update", [false]);
      seen.push(result.current.isUnsaved());
    });
    expect(seen).toEqual([true, false]);
  });
});

describe("version and update state", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <VersionProvider>{children}</VersionProvider>;

  it("asks for the version and the offered update once the backend has started, then follows the update events", async () => {
    const bridge = installFakeBridge({
      GetVersion: () => "v1.1.1",
      CheckForUpdate: () => ({ version: "v1.2.0", name: "", notes: "", published_at: "", size: 2048 }),
    });
    const { result } = renderHook(() => useVersion(), { wrapper });
    // Before start-up has completed the backend can only answer that it is still starting.
    expect(bridge.callsOf("CheckForUpdate")).toEqual([]);
    bridge.fire("startup_complete");
    await waitFor(() => expect(result.current.status).toBe("available"));
    expect(bridge.callsOf("CheckForUpdate")).toHaveLength(1);
    expect(result.current.currentVersion).toBe("v1.1.1");
    expect(result.current.latestVersion).toBe("v1.2.0");
    bridge.fire("update_download_started");
    bridge.fire("update_progress", 512, 2048);
    expect(result.current.status).toBe("downloading");
    expect(result.current.progress).toEqual({ written: 512, total: 2048 });
    bridge.fire("update_verifying");
    expect(result.current.status).toBe("verifying");
    bridge.fire("update_failed", "signature mismatch");
    expect(result.current.status).toBe("failed");
    expect(result.current.errorMessage).toBe("signature mismatch");
    bridge.fire("update_download_started");
    expect(result.current.errorMessage).toBe("");
    bridge.fire("update_ready");
    expect(result.current.status).toBe("ready");
  });

  it("has no update when the check fails, and a rejected install fails the state", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({
      CheckForUpdate: () => {
        throw new Error("offline");
      },
      DownloadAndInstallUpdate: () => {
        throw new Error("no access key");
      },
    });
    const { result } = renderHook(() => useVersion(), { wrapper });
    bridge.fire("startup_complete");
    await waitFor(() => expect(result.current.check).toEqual({ state: "failed", reason: "offline" }));
    expect(result.current.availableUpdate).toBeNull();
    await act(() => result.current.installUpdate());
    expect(result.current.status).toBe("failed");
    expect(result.current.errorMessage).toBe("no access key");
  });

  it.each([
    [0, 0, 0],
    [50, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [5000, 4096, 100],
  ])("percentage of %s of %s is %s", (w, t, p) => {
    expect(updatePercent(w, t)).toBe(p);
  });
});

describe("columns and settings stores", () => {
  function Stores({ children }: { children: ReactNode }) {
    return (
      <MemoryRouter>
        <LoadingProvider>
          <UnsavedChangesProvider>
            <ColumnsProvider>
              <SettingsProvider>{children}</SettingsProvider>
            </ColumnsProvider>
          </UnsavedChangesProvider>
        </LoadingProvider>
      </MemoryRouter>
    );
  }

  it("derives the ID, text columns and types, and keeps the lists when a reload fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = false;
    const bridge = installFakeBridge({
      GetAllColumns: () => {
        if (fail) throw new Error("database is locked");
        return [
          { name: "Group", type: "Text" },
          { name: "Item", type: "ID" },
          { name: "Class", type: "NewABC" },
          { name: "Sales", type: "Number" },
        ];
      },
      GetImportColumns: () => [{ name: "Item", type: "ID" }],
      GetSettings: () => ({ OverviewSettings: { content: "Item" } }),
    });
    const { result } = renderHook(() => ({ c: useColumns(), l: useLoading() }), { wrapper: Stores });
    expect(result.current.c.columns).toEqual([]);
    act(() => result.current.l.setLoadedFile("/p/a.tulx"));
    await waitFor(() => expect(result.current.c.columns).toHaveLength(4));
    expect(result.current.c.idColumn?.name).toBe("Item");
    expect(result.current.c.textColumns.map((c) => c.name)).toEqual(["Group", "Class"]);
    expect(result.current.c.columnNames).toEqual(["Group", "Item", "Class", "Sales"]);
    expect(result.current.c.getColumnType("Sales")).toBe("Number");
    expect(result.current.c.getColumnType("Nope")).toBe("");
    fail = true;
    bridge.fire("datasource_updated");
    await waitFor(() => expect(bridge.callsOf("GetAllColumns")).toHaveLength(2));
    expect(result.current.c.columns).toHaveLength(4);
  });

  it("reloads the settings only after a successful write, and a failed write marks nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({
      GetAllColumns: () => [{ name: "Item", type: "ID" }],
      GetSettings: () => ({
        OverviewSettings: { content: "Item" },
        ShownColumnsSetting: [{ name: "Item", type: "ID" }],
      }),
      UpdateSetting: (key: string) => {
        if (key === "CrossTableSettings") throw new Error("invalid document");
      },
    });
    const { result } = renderHook(() => ({ s: useSettings(), l: useLoading(), u: useUnsavedChanges() }), {
      wrapper: Stores,
    });
    act(() => result.current.l.setLoadedFile("/p/a.tulx"));
    await waitFor(() => expect(result.current.s.settings).not.toBeNull());
    const loads = () => bridge.callsOf("GetSettings").length;
    const before = loads();
    await act(() => result.current.s.updateCrossTableSettings({ vertical: "Item" }));
    // A write that failed changed nothing: the page marks nothing itself.
    expect(result.current.u.hasUnsavedChanges).toBe(false);
    expect(loads()).toBe(before);
    // A failed write is shown, never swallowed; its caller learns of it.
    expect(toast.current().map((t) => [t.kind, t.message])).toEqual([
      ["error", "Failed to save the setting: invalid document"],
    ]);
    expect(await act(() => result.current.s.updateSetting("CrossTableSettings", {}))).toBe(false);
    toast.clear();
    await act(() => result.current.s.updateKpiViewSettings([]));
    expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual(["MyAnalysisSettings", []]);
    expect(loads()).toBe(before + 1);
    await act(() => result.current.s.addShownColumn({ name: "item", type: "ID" }));
    await act(() => result.current.s.addShownColumn({ name: "Item", type: "ID" }));
    expect(bridge.callsOf("UpdateSetting").filter((c) => c[0] === "ShownColumnsSetting")).toEqual([
      [
        "ShownColumnsSetting",
        [
          { name: "Item", type: "ID" },
          { name: "item", type: "ID" },
        ],
      ],
    ]);
    bridge.fire("unload_project");
    expect(result.current.s.settings).toBeNull();
  });

  // The backend marks a write before it answers it, and a save that holds the write clears
  // the mark. Whatever the page sent along with the write could reach the backend after that
  // save and mark a project whose file holds everything.
  it.each([
    ["a write that succeeds", false],
    ["a write that fails", true],
  ])(
    "leaves the mark of a setting's change to the backend, also when a save lands before %s has answered",
    async (_name, fails) => {
      let answer: () => void = () => {};
      const bridge = installFakeBridge({
        GetSettings: () => ({}),
        UpdateSetting: () =>
          new Promise<void>((resolve, reject) => {
            answer = fails ? () => reject(new Error("disk full")) : resolve;
          }),
      });
      vi.spyOn(console, "error").mockImplementation(() => {});
      const { result } = renderHook(() => ({ s: useSettings(), l: useLoading(), u: useUnsavedChanges() }), {
        wrapper: Stores,
      });
      act(() => result.current.l.setLoadedFile("/p/a.tulx"));
      let written: Promise<boolean> = Promise.resolve(false);
      act(() => {
        written = result.current.s.updateSetting("ActiveTabSetting", "grid");
      });
      await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toHaveLength(1));
      // The write is stored and marked, then a save packs it and clears the mark, all before the
      // write's answer reaches the page.
      bridge.fire("unsaved_changes_update", true);
      expect(result.current.u.isUnsaved()).toBe(true);
      bridge.fire("unsaved_changes_update", false);
      await act(async () => {
        answer();
        await written;
      });
      expect(bridge.callsOf("SetUnsavedChanges")).toEqual([]);
      expect(result.current.u.isUnsaved()).toBe(false);
      expect(result.current.u.hasUnsavedChanges).toBe(false);
      toast.clear();
    },
  );
});

describe("model dependency check", () => {
  it.each(["load_project", "unload_project"])("forgets the last project's error on %s", async (event) => {
    const bridge = installFakeBridge({
      ValidateNodeDependencies: () => {
        throw new Error("circular reference: A -> B -> A");
      },
    });
    const { result } = renderHook(() => useNodeDependencies(), { wrapper: NodeDependenciesProvider });
    await act(async () => void (await result.current.validateDependencies()));
    expect(result.current.dependencyErr).toBe("circular reference: A -> B -> A");
    bridge.fire(event, "/p/b.tulx");
    expect(result.current.dependencyErr).toBeNull();
    expect(result.current.columnsWithDependencyErr).toEqual([]);
    toast.clear();
  });
});
