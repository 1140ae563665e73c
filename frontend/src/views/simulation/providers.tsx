import type { ReactNode } from "react";
import { SimModelProvider } from "./ModelStore";
import { SimulationProvider } from "./SimulationProvider";

/** The simulation's stores: the model columns it works on, then the simulation state. */
export function SimulationProviders({ children }: { children: ReactNode }) {
  return (
    <SimModelProvider>
      <SimulationProvider>{children}</SimulationProvider>
    </SimModelProvider>
  );
}
