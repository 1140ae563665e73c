import { useCallback, useMemo, useState, type ReactNode } from "react";
import { ZoomContext } from "../shared/zoom";

export { useSharedZoom } from "../shared/zoom";

/** One zoom percentage shared by every view; 100 at start. */
export function ZoomProvider({ children }: { children: ReactNode }) {
  const [zoom, setZoom] = useState(100);
  const zoomIn = useCallback((step: number, maximum: number) => setZoom((z) => Math.min(maximum, z + step)), []);
  const zoomOut = useCallback((step: number, minimum: number) => setZoom((z) => Math.max(minimum, z - step)), []);
  const reset = useCallback(() => setZoom(100), []);
  const value = useMemo(() => ({ zoom, zoomIn, zoomOut, reset }), [zoom, zoomIn, zoomOut, reset]);
  return <ZoomContext.Provider value={value}>{children}</ZoomContext.Provider>;
}
