// Operations and events of the window host itself (not of the application).

import { getBridge } from "../bridge/transport";

export type HostKind = "browser" | "desktop";

export interface HostMenuItem {
  id: string;
  label: string;
  type: "text" | "separator" | "submenu";
  accelerator: string | null;
  disabled: boolean;
  items: HostMenuItem[];
}

export interface HostMenu {
  items: HostMenuItem[];
}

export interface HostDialogFilter {
  display_name: string;
  pattern: string;
}

export interface HostDialogRequest {
  id: number;
  kind: "open" | "save";
  title: string;
  default_directory: string;
  default_filename: string;
  filters: HostDialogFilter[];
}

export interface FolderEntry {
  name: string;
  dir: boolean;
  size: number;
  modified: number;
}

export interface FolderListing {
  path: string;
  parent: string;
  entries: FolderEntry[];
}

export const HostEvent = {
  Menu: "host:menu",
  Title: "host:title",
  Dialogs: "host:dialogs",
} as const;

export async function HostInfo(): Promise<{ kind: HostKind }> {
  return getBridge().call<{ kind: HostKind }>("HostInfo");
}

export function HostMenuClick(id: string): Promise<void> {
  return getBridge().call<void>("HostMenuClick", [id]);
}

/** Tells the host which menu items lead to screens the page cannot show yet: they are shown disabled. */
export function HostMenuUnavailable(labels: string[]): Promise<void> {
  return getBridge().call<void>("HostMenuUnavailable", [labels]);
}

/** Answers a file dialog; an empty path cancels it. */
export function HostDialogResult(id: number, path: string): Promise<void> {
  return getBridge().call<void>("HostDialogResult", [id, path]);
}

/** Lists a folder; an empty path lists the home folder. */
export function HostListFolder(path: string): Promise<FolderListing> {
  return getBridge().call<FolderListing>("HostListFolder", [path]);
}

/** Does a file name match one of the filter's ";"-separated patterns ("*.xlsx;*.csv")? */
export function matchesFilter(name: string, pattern: string): boolean {
  const patterns = pattern
    .split(";")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (patterns.length === 0) return true;
  return patterns.some((p) => globToRegExp(p).test(name));
}

function globToRegExp(glob: string): RegExp {
  let re = "";
  for (const ch of glob) {
    if (ch === "*") re += ".*";
    else if (ch === "?") re += ".";
    else re += ch.replace(/[.+^${}()|[\]\\]/g, "\\$&");
  }
  return new RegExp(`^${re}$`, "i");
}

/** The extension a filter stands for (".tulx" for "*.tulx", its first pattern counts); empty for "*". */
export function filterExtension(pattern: string): string {
  const first = pattern.split(";")[0].trim();
  if (!first.startsWith("*.") || first.length === 2 || /[*?[]/.test(first.slice(1))) return "";
  return first.slice(1);
}

/** A path to save with the filter's extension added when its file name has none at all. */
export function withFilterExtension(path: string, pattern: string | undefined): string {
  const ext = pattern === undefined ? "" : filterExtension(pattern);
  const { name } = splitPath(path);
  if (ext === "" || name === "" || name.includes(".")) return path;
  return path + ext;
}

/** Joins a folder and a name with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
  if (folder === "") return name;
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

/** A path split into its folder and its last part, at the last "/" or "\\". */
export function splitPath(path: string): { folder: string; name: string } {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (i < 0) return { folder: "", name: path };
  return { folder: i === 0 ? path.slice(0, 1) : path.slice(0, i), name: path.slice(i + 1) };
}

/** An accelerator as the menu shows it on this platform ("CmdOrCtrl+O" reads "Ctrl+O"). */
export function acceleratorText(accel: string): string {
  return accel
    .split("+")
    .map((part) => (/^(cmdorctrl|commandorcontrol)$/i.test(part) ? "Ctrl" : part))
    .join("+");
}

/** Finds the menu item whose accelerator ("CmdOrCtrl+S") matches a key press. */
export function findAccelerator(
  menu: HostMenu | null,
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">,
): HostMenuItem | null {
  if (!menu) return null;
  const walk = (items: HostMenuItem[]): HostMenuItem | null => {
    for (const it of items) {
      if (it.type === "submenu") {
        const found = walk(it.items);
        if (found) return found;
      } else if (it.type === "text" && it.accelerator && !it.disabled && acceleratorMatches(it.accelerator, e)) {
        return it;
      }
    }
    return null;
  };
  return walk(menu.items);
}

function acceleratorMatches(
  accel: string,
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">,
): boolean {
  const parts = accel.split("+");
  const key = parts.pop() ?? "";
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  const ctrl = mods.has("cmdorctrl") || mods.has("ctrl");
  if (ctrl !== (e.ctrlKey || e.metaKey)) return false;
  if (mods.has("shift") !== e.shiftKey) return false;
  if (mods.has("alt") !== e.altKey) return false;
  return e.key.toLowerCase() === key.toLowerCase();
}
