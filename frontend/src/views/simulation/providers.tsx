import type { ReactNode } from "react";
import { SimulationProvider } from "./SimulationProvider";

/** The simulation's state; the model columns it works on come from the model editors' stores. */
export function SimulationProviders({ children }: { children: ReactNode }) {
  return <SimulationProvider>{children}</SimulationProvider>;
}
