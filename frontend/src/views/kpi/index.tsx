import { useEffect, useRef, useState } from "react";
import { GetCategorizations } from "../../bridge/app";
import { useColumns } from "../../frame/providers/Columns";
import { useLoading } from "../../frame/providers/Loading";
import { useSettings } from "../../frame/providers/Settings";
import type { Categorization } from "./categories";
import { KpiProvider } from "./KpiProvider";
import KpiView from "./KpiView";

/** The project's categorizations, read again whenever the columns change. */
function useCategorizations(): Categorization[] {
  const { isProjectLoaded } = useLoading();
  const { columns } = useColumns();
  const [list, setList] = useState<Categorization[]>([]);
  const request = useRef(0);
  useEffect(() => {
    const id = ++request.current;
    if (!isProjectLoaded) {
      setList([]);
      return;
    }
    GetCategorizations()
      .then((l) => {
        if (id === request.current) setList((l ?? []) as Categorization[]);
      })
      .catch((err: unknown) => console.error("error loading the categorizations", err));
  }, [isProjectLoaded, columns]);
  return list;
}

/** The KPI tab inside its data store; the view shows the active categorization first. */
export default function KpiRoute() {
  const categorizations = useCategorizations();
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
