import { getBridge, type Listener } from "./transport";
import { PageEvent } from "./pageEvent";

export { PageEvent };

/** Listens to an event with no count limit; returns the cancel function. */
export function EventsOn(name: PageEvent | string, callback: Listener): () => void {
  return getBridge().on(name, callback);
}

/** Emits to the page's own listeners and to the backend's. */
export function EventsEmit(name: PageEvent | string, ...data: unknown[]): void {
  getBridge().emit(name, ...data);
}

/** Writes a text to the backend's log at error level. */
export function LogError(text: string): void {
  getBridge()
    .call("HostLog", ["error", text])
    .catch((err: unknown) => console.error("could not write to the backend's log", err));
}

/** Asks the window to close; the backend's close check applies. */
export function Quit(): void {
  getBridge()
    .call("HostQuit")
    .catch((err: unknown) => console.error("quit request failed", err));
}

export type FileDropCallback = (x: number, y: number, paths: string[]) => void;

/** Name of the host event that carries native file drops (x, y, paths). */
export const FILE_DROP_EVENT = "host:file_drop";
/** Attribute that marks an element as accepting native file drops. */
export const DROP_TARGET_ATTRIBUTE = "data-file-drop-target";

let dropCancel: (() => void) | null = null;

/** Receives native file drops; with useDropTarget only drops on marked elements count. */
export function OnFileDrop(callback: FileDropCallback, useDropTarget: boolean): void {
  OnFileDropOff();
  dropCancel = getBridge().on(FILE_DROP_EVENT, (x, y, paths) => {
    const px = Number(x);
    const py = Number(y);
    const list = Array.isArray(paths) ? paths.map(String) : [];
    if (useDropTarget && !isDropTargetAt(px, py)) return;
    callback(px, py, list);
  });
}

export function OnFileDropOff(): void {
  dropCancel?.();
  dropCancel = null;
}

function isDropTargetAt(x: number, y: number): boolean {
  if (typeof document === "undefined" || typeof document.elementFromPoint !== "function") return false;
  const el = document.elementFromPoint(x, y);
  return el !== null && el.closest(`[${DROP_TARGET_ATTRIBUTE}]`) !== null;
}

/**
 * Listener group: registers several listeners and returns one clean-up
 * function that cancels each of them.
 */
export function listenAll(entries: Array<[PageEvent | string, Listener]>): () => void {
  const cancels = entries.map(([name, cb]) => EventsOn(name, cb));
  return () => {
    for (const cancel of cancels) cancel();
  };
}
