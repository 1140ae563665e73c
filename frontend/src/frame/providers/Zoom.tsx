import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ReactNode,
  type RefObject,
} from "react";

interface ZoomState {
  zoom: number;
  zoomIn(step: number, maximum: number): void;
  zoomOut(step: number, minimum: number): void;
  reset(): void;
}

const ZoomContext = createContext<ZoomState | undefined>(undefined);

/** One zoom percentage shared by every view; 100 at start. */
export function ZoomProvider({ children }: { children: ReactNode }) {
  const [zoom, setZoom] = useState(100);
  const zoomIn = useCallback((step: number, maximum: number) => setZoom((z) => Math.min(maximum, z + step)), []);
  const zoomOut = useCallback((step: number, minimum: number) => setZoom((z) => Math.max(minimum, z - step)), []);
  const reset = useCallback(() => setZoom(100), []);
  const value = useMemo(() => ({ zoom, zoomIn, zoomOut, reset }), [zoom, zoomIn, zoomOut, reset]);
  return <ZoomContext.Provider value={value}>{children}</ZoomContext.Provider>;
}

/** The zoom value all views share. */
export function useSharedZoom(): ZoomState {
  const v = useContext(ZoomContext);
  if (v === undefined) throw new Error("useSharedZoom must be used inside a ZoomProvider");
  return v;
}

export interface ZoomOptions {
  step?: number;
  maximum?: number;
  minimum?: number;
}

/** A view's zoom: applies the shared value as the CSS zoom of the view's element. */
export function useZoom(target: RefObject<HTMLElement | null>, options: ZoomOptions = {}) {
  const { step = 25, maximum = 300, minimum = 50 } = options;
  const { zoom, zoomIn, zoomOut, reset } = useSharedZoom();
  useEffect(() => {
    const el = target.current;
    if (el) (el.style as CSSStyleDeclaration & { zoom: string }).zoom = `${zoom}%`;
  }, [zoom, target]);
  return {
    zoom,
    zoomIn: () => zoomIn(step, maximum),
    zoomOut: () => zoomOut(step, minimum),
    reset,
    canZoomIn: zoom < maximum,
    canZoomOut: zoom > minimum,
  };
}
