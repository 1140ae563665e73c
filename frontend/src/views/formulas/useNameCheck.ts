import { useEffect, useState } from "react";
import { ValidateNewColumnName } from "../../bridge/app";

/**
 * Whether a name is free for a new column, asked again on every change; the
 * current name of the element counts as free. Only the newest answer counts.
 */
export function useNameFree(name: string, currentName: string | null): boolean {
  const [free, setFree] = useState(true);
  useEffect(() => {
    let live = true;
    // A blank name is not asked about: it is refused as empty, not as taken.
    if ((currentName !== null && name === currentName) || name.trim() === "") {
      setFree(true);
      return;
    }
    ValidateNewColumnName(name)
      .then((ok) => live && setFree(!!ok))
      .catch(() => live && setFree(false));
    return () => {
      live = false;
    };
  }, [name, currentName]);
  return free;
}

/** Names may not hold characters the formula language cannot reference. */
export function acceptsName(text: string): boolean {
  return !/[[\]`'"]/.test(text);
}
