import { createContext, useContext, useEffect, type RefObject } from "react";

/** The one zoom percentage every view shares, and its changes. */
export interface ZoomState {
  zoom: number;
  zoomIn(step: number, maximum: number): void;
  zoomOut(step: number, minimum: number): void;
  reset(): void;
}

/** Filled by the zoom provider (state/Zoom.tsx). */
export const ZoomContext = createContext<ZoomState | undefined>(undefined);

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
