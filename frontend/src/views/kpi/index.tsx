import { useState } from "react";
import { useSettings } from "../../state/Settings";
import { useCategorizations } from "../../state/Categorizations";
import { KpiProvider } from "./KpiProvider";
import KpiView from "./KpiView";

/** The KPI tab inside its data store; the view shows the active categorization first. */
export default function KpiRoute() {
  const categorizations = useCategorizations().list;
  const { settings } = useSettings();
  const [chosen, setChosen] = useState<string | null>(null);
  const active = settings?.ActiveCategorizationSetting ?? "";
  const names = categorizations.map((c) => c.Name);
  const shown = chosen && names.includes(chosen) ? chosen : names.includes(active) ? active : null;
  return (
    <KpiProvider categorization={shown}>
      <KpiView categorizations={categorizations} shown={shown} onShow={setChosen} />
    </KpiProvider>
  );
}
