import { useEffect, useRef, useState, type RefObject } from "react";

/** A ref that always holds the value of the latest render. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/**
 * The object of an earlier render as long as every field is the same (Object.is): a context
 * value that changes only when one of its parts does, without a second list of its parts.
 */
export function useStableObject<T extends object>(value: T): T {
  const ref = useRef(value);
  const prev = ref.current;
  const keys = Object.keys(value) as (keyof T)[];
  const same = keys.length === Object.keys(prev).length && keys.every((k) => Object.is(value[k], prev[k]));
  if (!same) ref.current = value;
  return ref.current;
}

/** The value once it has stayed the same for ms milliseconds. */
export function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

export type WatchedKey = "Enter" | "Escape" | "ArrowDown" | "ArrowUp" | "ArrowRight" | "ArrowLeft";

/** Calls the handler on each press of the key anywhere in the window. */
export function useKey(key: WatchedKey, handler: (event: KeyboardEvent) => void): void {
  const ref = useLatest(handler);
  useEffect(() => {
    const listener = (event: KeyboardEvent) => {
      if (event.key === key) ref.current(event);
    };
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, [key]);
}

/** Marks an element whose presses never count as outside presses. */
export const OUTSIDE_CLICK_IGNORE = "outside-click-ignore";

const IGNORED = `.${OUTSIDE_CLICK_IGNORE}, [data-outside-click-ignore], [role="listbox"], .MuiAutocomplete-popper, .MuiPopover-root, [data-confirm-dialog]`;

/**
 * Calls the handler on a mouse press outside the element; unless forced,
 * presses in select menus, confirmation dialogs and ignored elements do not count.
 */
export function useOutsideClick<T extends HTMLElement>(
  handler: (event: MouseEvent) => void,
  force = false,
): RefObject<T | null> {
  const element = useRef<T | null>(null);
  const ref = useLatest(handler);
  useEffect(() => {
    const listener = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (!element.current || !target || element.current.contains(target)) return;
      if (!force && target instanceof Element && target.closest(IGNORED)) return;
      ref.current(event);
    };
    document.addEventListener("mousedown", listener);
    return () => document.removeEventListener("mousedown", listener);
  }, [force]);
  return element;
}
