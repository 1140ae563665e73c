import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { GetCrosstableData, GetCrosstableDataWithLimitSlicer } from "../../bridge/app";
import { useColumns } from "../../state/Columns";
import { useLoading } from "../../state/Loading";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { isMissingColumn, missingColumnText } from "../../shared/missingColumn";
import { EMPTY_DATA, canLoad, crossSetting, loadError, type CrossSetting, type CrossTableData } from "./model";

export interface CrosstableDataState {
  crosstableData: CrossTableData;
  crosstableSettings: CrossSetting;
  error: string;
  loading: boolean;
}

const Ctx = createContext<CrosstableDataState | undefined>(undefined);

/** The cross table of the stored setting under the slicers. */
export function CrosstableDataProvider({ children }: { children: ReactNode }) {
  const { isProjectLoaded, add, done, setText } = useLoading();
  const { columns, idColumn } = useColumns();
  const { settings } = useSettings();
  const { slicers, limitSlicer, idSearch } = useSlicers();
  const idName = idColumn?.name ?? "";
  const stored = settings?.CrossTableSettings;
  const setting = useMemo(() => crossSetting(stored, idName), [JSON.stringify(stored ?? null), idName]);
  const [data, setData] = useState<CrossTableData>(EMPTY_DATA);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const requests = useLatestRequest();

  useEffect(() => {
    const isLatest = requests.start();
    if (!isProjectLoaded) {
      setData(EMPTY_DATA);
      setError("");
      return;
    }
    if (!canLoad(setting, idName)) return;
    const { vertical, horizontal, content, aggregation } = setting;
    // A column a data update dropped: the table says which one instead of failing.
    const gone = [vertical, horizontal, content].find((name) => isMissingColumn(name, columns));
    if (gone !== undefined) {
      setData(EMPTY_DATA);
      setError(missingColumnText(gone, "Choose another column for the cross table."));
      return;
    }
    add();
    setText("Loading Cross Table");
    setLoading(true);
    const call = limitSlicer
      ? GetCrosstableDataWithLimitSlicer(vertical, horizontal, content, aggregation, slicers, limitSlicer)
      : GetCrosstableData(vertical, horizontal, content, aggregation, slicers);
    call
      .then((d) => {
        if (!isLatest()) return;
        setData(d ?? EMPTY_DATA);
        setError("");
      })
      .catch((err: unknown) => {
        if (!isLatest()) return;
        setError(loadError(err));
      })
      .finally(() => {
        done();
        if (isLatest()) setLoading(false);
      });
  }, [isProjectLoaded, setting, idName, columns, idSearch, slicers, limitSlicer, add, done, setText, requests]);

  const value = useMemo(
    () => ({ crosstableData: data, crosstableSettings: setting, error, loading }),
    [data, setting, error, loading],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useCrosstableData(): CrosstableDataState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useCrosstableData must be used within a CrosstableDataProvider");
  return v;
}
