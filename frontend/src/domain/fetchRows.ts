import {
  GetData,
  GetDataWithLimitSlicer,
  GetSimulationGridData,
  GetSimulationGridDataWithLimitSlicer,
} from "../bridge/app";
import type { app, legacy } from "../bridge/records";

export interface FetchRowsOptions {
  limit?: number;
  offset?: number;
  sortColumn?: string;
  sortDirection?: string;
  search?: string;
  searchColumn?: string;
  columns?: string[];
  criteria?: legacy.XmlCriterion[];
  /** The top-or-bottom limit; the limit-slicer operations are used when given. */
  limitSlicer?: app.LimitSlicer | null;
  /** The simulation's table setup; the simulation operations are used when given. */
  simulation?: app.SimulationClickSlicerSetup | null;
}

/** One page of grid rows from the operation that fits the limit slicer and the simulation. */
export function fetchRows(options: FetchRowsOptions = {}): Promise<app.DataHolder> {
  const {
    limit = 200,
    offset = 0,
    sortColumn = "",
    sortDirection = "asc",
    search = "",
    searchColumn = "",
    columns = [],
    criteria = [],
    limitSlicer,
    simulation,
  } = options;
  const base = [limit, offset, sortColumn, sortDirection, search, searchColumn, columns, criteria] as const;
  const hasSlicer = limitSlicer !== undefined && limitSlicer !== null;
  const hasSimulation = simulation !== undefined && simulation !== null;
  if (hasSimulation && hasSlicer) return GetSimulationGridDataWithLimitSlicer(...base, simulation, limitSlicer);
  if (hasSimulation) return GetSimulationGridData(...base, simulation);
  if (hasSlicer) return GetDataWithLimitSlicer(...base, limitSlicer);
  return GetData(...base);
}

/** The single row of one item: an "AND" "Equal" criterion on the column with the item's value. */
export function fetchItemRow(
  column: { name: string; type: string },
  value: string,
  options: Omit<FetchRowsOptions, "limit" | "offset" | "criteria"> = {},
): Promise<app.DataHolder> {
  const criterion: legacy.XmlCriterion = {
    LogicOperator: "AND",
    Column: { Name: column.name, ColumnType: column.type },
    CompareType: "Equal",
    Target: [value],
  };
  return fetchRows({ ...options, limit: 1, offset: 0, criteria: [criterion] });
}
