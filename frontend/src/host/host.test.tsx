import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type Handler } from "../test/fakeBridge";
import { BridgeClient, setBridge } from "../bridge/transport";
import { FakeSocket } from "../test/fakeSocket";
import { BrowserHostFrame } from "./BrowserHost";
import { Modal } from "../shared/components/Modal";
import {
  acceleratorText,
  findAccelerator,
  joinPath,
  matchesFilter,
  withFilterExtension,
  type HostMenu,
} from "./hostApi";

afterEach(() => setBridge(null));

const MENU: HostMenu = {
  items: [
    {
      id: "0",
      type: "submenu",
      label: "File",
      accelerator: null,
      disabled: false,
      items: [
        {
          id: "0.0",
          type: "submenu",
          label: "New",
          accelerator: null,
          disabled: false,
          items: [
            { id: "0.0.0", type: "text", label: "Import", accelerator: "CmdOrCtrl+I", disabled: false, items: [] },
          ],
        },
        { id: "0.1", type: "separator", label: "", accelerator: null, disabled: false, items: [] },
        { id: "0.2", type: "text", label: "Open", accelerator: "CmdOrCtrl+O", disabled: false, items: [] },
        { id: "0.3", type: "text", label: "Save", accelerator: "CmdOrCtrl+S", disabled: true, items: [] },
      ],
    },
    {
      id: "1",
      type: "submenu",
      label: "Help",
      accelerator: null,
      disabled: false,
      items: [{ id: "1.0", type: "text", label: "v1.1.1", accelerator: null, disabled: false, items: [] }],
    },
  ],
};

describe("host helpers", () => {
  it.each([
    ["stock.xlsx", "*.xlsx;*.csv", true],
    ["STOCK.CSV", "*.xlsx;*.csv", true],
    ["stock.csv.bak", "*.xlsx;*.csv", false],
    ["a.tulx", "*.tulx", true],
    ["a+b.tulx", "*.tulx", true],
    ["anything", "", true],
  ])("%s matches %s: %s", (name, pattern, expected) => {
    expect(matchesFilter(name, pattern)).toBe(expected);
  });

  it.each([
    ["/home/u/superstore", "*.tulx", "/home/u/superstore.tulx"],
    ["/home/u/superstore-export", "*.xlsx", "/home/u/superstore-export.xlsx"],
    ["/home/u/a.tulx", "*.tulx", "/home/u/a.tulx"],
    ["/home/u/report.v2", "*.csv", "/home/u/report.v2"],
    ["/home/my.folder/plain", "*.csv", "/home/my.folder/plain.csv"],
    ["C:\\data\\plain", "*.csv", "C:\\data\\plain.csv"],
    ["/home/u/any", "*", "/home/u/any"],
    ["/home/u/any", "*.xlsx;*.csv", "/home/u/any.xlsx"],
  ])("withFilterExtension(%j, %j)", (path, pattern, expected) => {
    expect(withFilterExtension(path, pattern)).toBe(expected);
  });

  it.each([
    ["CmdOrCtrl+O", "Ctrl+O"],
    ["CmdOrCtrl+Shift+S", "Ctrl+Shift+S"],
    ["Alt+F4", "Alt+F4"],
  ])("the accelerator %s reads %s", (accel, text) => {
    expect(acceleratorText(accel)).toBe(text);
  });

  it.each([
    ["/home/u", "a.tulx", "/home/u/a.tulx"],
    ["/", "a.tulx", "/a.tulx"],
    ["C:\\data", "a.tulx", "C:\\data\\a.tulx"],
    ["", "a.tulx", "a.tulx"],
  ])("joinPath(%j, %j)", (folder, name, expected) => {
    expect(joinPath(folder, name)).toBe(expected);
  });

  it.each([
    [{ key: "o", ctrlKey: true }, "0.2"],
    [{ key: "O", metaKey: true }, "0.2"],
    [{ key: "i", ctrlKey: true }, "0.0.0"],
    [{ key: "s", ctrlKey: true }, null],
    [{ key: "o" }, null],
    [{ key: "o", ctrlKey: true, shiftKey: true }, null],
  ])("the key press %o runs %s", (press, id) => {
    const e = { ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...press };
    expect(findAccelerator(MENU, e)?.id ?? null).toBe(id);
  });
});

describe("browser host frame", () => {
  function setup(kind: "browser" | "desktop", extra: Record<string, Handler> = {}) {
    const bridge = installFakeBridge({
      HostInfo: () => ({ kind }),
      HostListFolder: (path: string) => {
        if (path.endsWith(".tulx")) throw new Error("not a folder");
        return listing(path);
      },
      ...extra,
    });
    render(
      <BrowserHostFrame>
        <div>page</div>
      </BrowserHostFrame>,
    );
    return bridge;
  }
  const listing = (path: string) => ({
    path: path || "/home/u",
    parent: "/home",
    entries:
      path === "/home/u/sub"
        ? [{ name: "deep.tulx", dir: false, size: 10, modified: 0 }]
        : [
            { name: "sub", dir: true, size: 0, modified: 0 },
            { name: "a.tulx", dir: false, size: 1536, modified: 0 },
            { name: "notes.txt", dir: false, size: 5, modified: 0 },
          ],
  });

  it("draws the menu strip in the browser host and runs items by id", async () => {
    const bridge = setup("browser");
    bridge.fire("host:menu", MENU);
    const strip = await screen.findByTestId("host-menu-strip");
    fireEvent.click(within(strip).getByText("File"));
    fireEvent.click(await screen.findByText("Open"));
    expect(bridge.callsOf("HostMenuClick")).toEqual([["0.2"]]);
    fireEvent.click(within(strip).getByText("File"));
    expect((await screen.findByText("Save")).closest("li")).toHaveAttribute("aria-disabled", "true");
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    fireEvent.keyDown(window, { key: "o", ctrlKey: true });
    fireEvent.keyDown(window, { key: "i", ctrlKey: true });
    expect(bridge.callsOf("HostMenuClick")).toEqual([["0.2"], ["0.2"], ["0.0.0"]]);
    fireEvent.mouseEnter(await screen.findByText("New"));
    expect((await screen.findByText("Import")).closest("li")).not.toHaveAttribute("aria-disabled", "true");
  });

  it.each([
    ["a lost connection: reconnecting", 1006, "host-disconnected"],
    ["the program's own close when it quits: it has stopped", 1001, "host-stopped"],
  ])("the page tells %s", async (_name, code, shown) => {
    FakeSocket.instances = [];
    const client = new BridgeClient({
      url: "ws://127.0.0.1:9/bridge?token=t",
      socketFactory: (u) => new FakeSocket(u),
    });
    setBridge(client);
    const socket = FakeSocket.instances[0]!;
    act(() => socket.open());
    render(
      <BrowserHostFrame>
        <div>page</div>
      </BrowserHostFrame>,
    );
    for (const m of socket.sent as { id: number; method: string }[]) {
      const result = m.method === "HostInfo" ? { kind: "browser" } : null;
      act(() => socket.receive({ type: "result", id: m.id, result }));
    }
    await waitFor(() => expect(document.documentElement.dataset.host).toBe("browser"));
    act(() => socket.drop(code));
    expect(await screen.findByTestId(shown)).toBeInTheDocument();
    if (shown === "host-stopped") {
      expect(screen.getByTestId(shown)).toHaveTextContent("Ombrel Vexlor has stopped.");
      expect(screen.getByTestId(shown)).toHaveTextContent("start Ombrel Vexlor again and open the address it shows");
      expect(screen.queryByTestId("host-disconnected")).toBeNull();
    }
  });

  it("shows no strip in the desktop host but keeps the title", async () => {
    const bridge = setup("desktop");
    bridge.fire("host:menu", MENU);
    bridge.fire("host:title", "Ombrel Vexlor - stock.tulx");
    await waitFor(() => expect(document.documentElement.dataset.host).toBe("desktop"));
    expect(screen.queryByTestId("host-menu-strip")).toBeNull();
    expect(document.title).toBe("Ombrel Vexlor - stock.tulx");
  });

  it("answers a file dialog from the folder listing, with the filter applied", async () => {
    const bridge = setup("browser");
    await waitFor(() => expect(document.documentElement.dataset.host).toBe("browser"));
    bridge.fire("host:dialogs", [
      {
        id: 7,
        kind: "open",
        title: "Select a project file",
        default_directory: "",
        default_filename: "",
        filters: [{ display_name: "Project File", pattern: "*.tulx" }],
      },
    ]);
    const dialog = await screen.findByTestId("host-file-dialog");
    expect(within(dialog).getByText("Select a project file")).toBeInTheDocument();
    await within(dialog).findByText("a.tulx");
    expect(within(dialog).queryByText("notes.txt")).toBeNull();
    expect(within(dialog).getByText("1.5 KB")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByText("sub"));
    fireEvent.doubleClick(await within(dialog).findByText("deep.tulx"));
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[7, "/home/u/sub/deep.tulx"]]));
    bridge.fire("host:dialogs", []);
    await waitFor(() => expect(screen.queryByTestId("host-file-dialog")).toBeNull());
  });

  it("cancels with an empty path, and a save dialog takes the typed name", async () => {
    const bridge = setup("browser");
    await waitFor(() => expect(document.documentElement.dataset.host).toBe("browser"));
    bridge.fire("host:dialogs", [
      {
        id: 1,
        kind: "open",
        title: "Select a file to import",
        default_directory: "/home/u",
        default_filename: "",
        filters: [],
      },
    ]);
    fireEvent.click(within(await screen.findByTestId("host-file-dialog")).getByText("Cancel"));
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[1, ""]]));
    bridge.fire("host:dialogs", [
      {
        id: 2,
        kind: "save",
        title: "Save as",
        default_directory: "/home/u",
        default_filename: "copy - a.tulx",
        filters: [{ display_name: "Project File", pattern: "*.tulx" }],
      },
    ]);
    const dialog = await screen.findByTestId("host-file-dialog");
    await within(dialog).findByText("a.tulx");
    expect(within(dialog).getByTestId("host-file-dialog-name")).toHaveValue("copy - a.tulx");
    fireEvent.click(within(dialog).getByText("Save", { selector: "button" }));
    await waitFor(() =>
      expect(bridge.callsOf("HostDialogResult")).toEqual([
        [1, ""],
        [2, "/home/u/copy - a.tulx"],
      ]),
    );
  });

  /**
   * HostListFolder answered (or failed) by the test for the folders named; the home folder and
   * its sub folder at once, also typed with a separator at the end; any other path fails as a
   * folder that does not exist.
   */
  function lateListings(late: string[]) {
    const waiting: { path: string; answer: () => Promise<void>; fail: () => Promise<void> }[] = [];
    const missing = (path: string) => new Error(`cannot list folder (${path}): No such file or directory`);
    const handler = (path: string) => {
      if (late.includes(path))
        return new Promise((resolve, reject) => {
          waiting.push({
            path,
            answer: () => act(async () => resolve(listing(path))),
            fail: () => act(async () => reject(missing(path))),
          });
        });
      // The host answers with the folder's own path: "/home/u/sub/" is listed as "/home/u/sub".
      const folder = path.length > 1 ? path.replace(/\/+$/, "") : path;
      if (!["", "/home/u", "/home/u/sub"].includes(folder)) throw missing(path);
      return listing(folder);
    };
    return { waiting, handler };
  }
  const openDialog = (id: number, default_directory: string) => ({
    id,
    kind: "open",
    title: "Select a file to import",
    default_directory,
    default_filename: "",
    filters: [],
  });
  /** An open dialog on the folder, with the listings of the folders named answered by the test. */
  async function lateDialog(id: number, default_directory: string, lateFolders: string[]) {
    const late = lateListings(lateFolders);
    const bridge = setup("browser", { HostListFolder: late.handler });
    await waitFor(() => expect(document.documentElement.dataset.host).toBe("browser"));
    bridge.fire("host:dialogs", [openDialog(id, default_directory)]);
    const dialog = await screen.findByTestId("host-file-dialog");
    return { late, bridge, dialog, path: within(dialog).getByTestId("host-file-dialog-path") };
  }

  it("opens the file of a folder typed a moment ago once the folder's listing comes", async () => {
    const { late, bridge, dialog, path } = await lateDialog(4, "/home/u", ["/home/u/sub"]);
    await within(dialog).findByText("a.tulx");
    await userEvent.clear(path);
    await userEvent.type(path, "/home/u/sub{Enter}");
    await userEvent.type(within(dialog).getByTestId("host-file-dialog-name"), "deep.tulx");
    await userEvent.click(within(dialog).getByRole("button", { name: "Open" }));
    await waitFor(() => expect(late.waiting.length).toBeGreaterThan(0));
    for (const w of [...late.waiting]) await w.answer();
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[4, "/home/u/sub/deep.tulx"]]));
  });

  it("keeps a folder typed while the first listing was on its way, and shows only the newest listing", async () => {
    const { late, bridge, dialog, path } = await lateDialog(5, "/home/u", ["/home/u"]);
    await waitFor(() => expect(late.waiting).toHaveLength(1));
    await userEvent.type(path, "/home/u/sub{Enter}");
    await within(dialog).findByText("deep.tulx");
    // The first folder's listing comes last: it is no longer what the dialog shows.
    await late.waiting[0]!.answer();
    expect(path).toHaveValue("/home/u/sub");
    expect(within(dialog).queryByText("a.tulx")).toBeNull();
    await userEvent.dblClick(within(dialog).getByText("deep.tulx"));
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[5, "/home/u/sub/deep.tulx"]]));
  });

  it("keeps the start folder's path out of the path field someone is about to type in", async () => {
    const { late, bridge, dialog, path } = await lateDialog(6, "/home/u", ["/home/u"]);
    await waitFor(() => expect(late.waiting).toHaveLength(1));
    await userEvent.click(path);
    // The start folder's listing comes between the click into the field and the first key.
    await late.waiting[0]!.answer();
    await within(dialog).findByText("a.tulx");
    await userEvent.keyboard("/home/u/sub{Enter}");
    await userEvent.dblClick(await within(dialog).findByText("deep.tulx"));
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[6, "/home/u/sub/deep.tulx"]]));
    expect(path).toHaveValue("/home/u/sub");
  });

  it("opens a file of a folder typed with a separator at the end, which the field keeps", async () => {
    const { bridge, dialog, path } = await lateDialog(8, "/home/u", []);
    await within(dialog).findByText("a.tulx");
    await userEvent.clear(path);
    await userEvent.type(path, "/home/u/sub/{Enter}");
    await within(dialog).findByText("deep.tulx");
    expect(path).toHaveValue("/home/u/sub/");
    await userEvent.type(within(dialog).getByTestId("host-file-dialog-name"), "deep.tulx{Enter}");
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[8, "/home/u/sub/deep.tulx"]]));
  });

  it("opens a folder typed before the start folder failed and the home folder came instead", async () => {
    const { late, bridge, dialog, path } = await lateDialog(7, "/gone", ["/gone"]);
    await waitFor(() => expect(late.waiting).toHaveLength(1));
    await userEvent.type(path, "/home/u/sub");
    await userEvent.tab();
    // The start folder fails after the typing: the dialog lists the home folder in its place.
    await late.waiting[0]!.fail();
    await within(dialog).findByText("a.tulx");
    expect(bridge.callsOf("HostListFolder")).toEqual([["/gone"], [""]]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Open" }));
    await userEvent.dblClick(await within(dialog).findByText("deep.tulx"));
    await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[7, "/home/u/sub/deep.tulx"]]));
  });

  it.each([
    ["the host's file dialog", "file"],
    ["a dialog of the page", "page"],
  ] as const)("runs no menu command, Save above all, while %s is open", async (_name, kind) => {
    const withSave: HostMenu = JSON.parse(JSON.stringify(MENU)) as HostMenu;
    withSave.items[0].items[3].disabled = false;
    const bridge = installFakeBridge({ HostInfo: () => ({ kind: "browser" }), HostListFolder: () => listing("") });
    const { rerender } = render(
      <BrowserHostFrame>
        <Modal open={kind === "page"} onClose={() => {}} title="Export" />
      </BrowserHostFrame>,
    );
    bridge.fire("host:menu", withSave);
    const strip = await screen.findByTestId("host-menu-strip");
    if (kind === "file") {
      bridge.fire("host:dialogs", [
        { id: 4, kind: "save", title: "Export", default_directory: "", default_filename: "a.csv", filters: [] },
      ]);
    }
    await screen.findByText("Export", { selector: "h2" });

    const pressed = fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    fireEvent.click(within(strip).getByText("File"));
    const save = await waitFor(() => {
      const item = document.querySelector('[data-menu-item="Save"]');
      expect(item).not.toBeNull();
      return item!;
    });
    fireEvent.click(save);
    expect(pressed).toBe(false); // the browser's own save of the page stays shut too
    expect(bridge.callsOf("HostMenuClick")).toEqual([]);

    if (kind === "file") bridge.fire("host:dialogs", []);
    else
      rerender(
        <BrowserHostFrame>
          <Modal open={false} onClose={() => {}} title="Export" />
        </BrowserHostFrame>,
      );
    await waitFor(() => expect(screen.queryByText("Export", { selector: "h2" })).toBeNull());
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    expect(bridge.callsOf("HostMenuClick")).toEqual([["0.3"]]);
  });

  it("closes the whole menu on Escape while a submenu is open", async () => {
    const bridge = setup("browser");
    bridge.fire("host:menu", MENU);
    const strip = await screen.findByTestId("host-menu-strip");
    fireEvent.click(within(strip).getByText("File"));
    fireEvent.mouseEnter(await screen.findByText("New"));
    const item = await screen.findByText("Import");
    fireEvent.keyDown(item, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(bridge.callsOf("HostMenuClick")).toEqual([]);
  });

  it.each([
    ["a chosen existing file, declined", "pick", "Cancel", null],
    ["a chosen existing file, replaced", "pick", "Replace", "/home/u/a.tulx"],
    ["an existing file typed as a full path", "/home/u/sub/deep.tulx", "Replace", "/home/u/sub/deep.tulx"],
    ["a new name", "new.tulx", null, "/home/u/new.tulx"],
    ["a name without extension, saved with the filter's", "fresh", null, "/home/u/fresh.tulx"],
    ["a name without extension whose longer name exists", "a", "Replace", "/home/u/a.tulx"],
    ["a name without extension whose longer name exists, declined", "a", "Cancel", null],
  ] as const)("asks before a save onto an existing file: %s", async (_name, input, answer, saved) => {
    const bridge = setup("browser");
    await waitFor(() => expect(document.documentElement.dataset.host).toBe("browser"));
    bridge.fire("host:dialogs", [
      {
        id: 3,
        kind: "save",
        title: "Save as",
        default_directory: "/home/u",
        default_filename: "copy - a.tulx",
        filters: [{ display_name: "Project File", pattern: "*.tulx" }],
      },
    ]);
    const dialog = await screen.findByTestId("host-file-dialog");
    await within(dialog).findByText("a.tulx");
    if (input === "pick") fireEvent.click(within(dialog).getByText("a.tulx"));
    else if (input.startsWith("/"))
      fireEvent.change(within(dialog).getByTestId("host-file-dialog-path"), { target: { value: input } });
    else fireEvent.change(within(dialog).getByTestId("host-file-dialog-name"), { target: { value: input } });
    fireEvent.click(within(dialog).getByText("Save", { selector: "button" }));
    if (answer !== null) {
      const confirm = await screen.findByTestId("confirm-dialog");
      expect(confirm).toHaveTextContent(/already exists\. Do you want to replace it\?/);
      expect(bridge.callsOf("HostDialogResult")).toEqual([]);
      fireEvent.click(within(confirm).getByText(answer));
    }
    if (saved === null) {
      await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
      await new Promise((r) => setTimeout(r, 20));
      expect(bridge.callsOf("HostDialogResult")).toEqual([]);
      expect(screen.getByTestId("host-file-dialog")).toBeInTheDocument();
    } else {
      await waitFor(() => expect(bridge.callsOf("HostDialogResult")).toEqual([[3, saved]]));
    }
  });
});
