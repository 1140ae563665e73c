import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { EventsOn, PageEvent } from "../bridge/events";

const ConfiguratorModeContext = createContext<boolean | undefined>(undefined);

/** Configurator mode: false at start, set by "opened_from_configurator", never cleared. */
export function ConfiguratorModeProvider({ children }: { children: ReactNode }) {
  const [on, setOn] = useState(false);
  useEffect(() => EventsOn(PageEvent.OpenedFromConfigurator, () => setOn(true)), []);
  return <ConfiguratorModeContext.Provider value={on}>{children}</ConfiguratorModeContext.Provider>;
}

export function useConfiguratorMode(): boolean {
  const v = useContext(ConfiguratorModeContext);
  if (v === undefined) throw new Error("useConfiguratorMode must be used within a ConfiguratorModeProvider");
  return v;
}
