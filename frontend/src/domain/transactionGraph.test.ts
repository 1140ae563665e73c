import { describe, expect, it } from "vitest";
import type { app } from "../bridge/records";
import {
  averageOf,
  buildChartRows,
  chartPoints,
  dayMap,
  defaultRange,
  orderMarkers,
  rightTicks,
  tickText,
  timeTicks,
  visibleSeries,
  zoomTo,
  type ChartRow,
  type Visible,
} from "./transactionGraph";

const DAY = 86_400_000;
const at = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();
const iso = (y: number, m: number, d: number) =>
  `${y}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}T00:00:00+01:00`;
const g = (date: string, value: number, extra: Partial<app.TransactionGraphData> = {}): app.TransactionGraphData => ({
  date,
  value,
  is_purchase: false,
  purchase_amount: 0,
  suggested_purchase_amount: 0,
  ...extra,
});
/** Policy points on consecutive days of March 2024 from the given day on. */
const units = (first: number, ...u: number[]) =>
  u.map((Units, i) => ({ Units, Date: iso(2024, 3, first + i), Type: "" }));

function holder(p: Partial<app.TransactionGraphDataHolder>): app.TransactionGraphDataHolder {
  return {
    reorder_point_data: [],
    roq_data: [],
    lead_time_data: [],
    safety_stock_data: [],
    max_stock_data: [],
    collapsed_graph_data: [],
    data: [],
    optimal_data: [],
    collapsed_optimal_graph_data: [],
    forecast_graph_data: [],
    collapsed_forecast_graph_data: [],
    ...p,
  };
}

const ALL: Visible = {
  actual: true,
  optimal: true,
  forecast: true,
  reorder_point: true,
  safety_stock: false,
  max_stock: false,
};
const row = (time: number, v: Partial<ChartRow>): ChartRow => ({
  date: "",
  day: "",
  time,
  is_purchase: false,
  purchase_amount: 0,
  suggested_purchase_amount: 0,
  ...v,
});

describe("chart rows of a stock graph result", () => {
  const result = holder({
    collapsed_graph_data: [g(iso(2024, 3, 1), 10), g(iso(2024, 3, 2), 20), g(iso(2024, 3, 3), 30)],
    // no optimal entry for the 2nd: that day gives no row
    collapsed_optimal_graph_data: [g(iso(2024, 3, 1), 5), g(iso(2024, 3, 9), 6), g(iso(2024, 3, 3), 7)],
    reorder_point_data: units(1, 3, 4, 5),
    lead_time_data: units(1, 2, 2, 9),
    collapsed_forecast_graph_data: [g(iso(2024, 3, 4), 12.6)],
  });

  it("pairs actual and optimal entries of the same day and appends the forecast with the last policy values", () => {
    const rows = buildChartRows(result);
    expect(rows.map((r) => [r.day, r.value, r.optimal_value, r.forecast_value, r.reorder_point, r.lead_time])).toEqual([
      ["01-03-2024", 10, 5, undefined, 3, 2],
      ["03-03-2024", 30, 7, undefined, 5, 9],
      ["04-03-2024", undefined, undefined, 12.6, 5, 9],
    ]);
    expect(rows[0].max_stock).toBeUndefined(); // an empty maximum-stock series gives none
    expect(rows[0].time).toBe(at(2024, 3, 1));
  });

  it("pairs the series by day when they start on different days", () => {
    // The optimal stock and the policy values begin a day after the actual stock.
    const shifted = holder({
      collapsed_graph_data: [g(iso(2024, 3, 1), 3), g(iso(2024, 3, 2), 13), g(iso(2024, 3, 3), 10)],
      collapsed_optimal_graph_data: [g(iso(2024, 3, 2), 13), g(iso(2024, 3, 3), 6)],
      reorder_point_data: units(2, 5, 6),
      roq_data: units(2, 10, 10),
    });
    expect(buildChartRows(shifted).map((r) => [r.day, r.value, r.optimal_value, r.reorder_point, r.roq])).toEqual([
      ["02-03-2024", 13, 13, 5, 10],
      ["03-03-2024", 10, 6, 6, 10],
    ]);
  });

  it("has no rows without the per-day lists", () => {
    expect(buildChartRows(undefined)).toEqual([]);
    expect(buildChartRows({ ...result, collapsed_optimal_graph_data: null as never })).toEqual([]);
  });

  it("drops forecast rows while the forecast is hidden, and past rows when only the forecast shows", () => {
    const rows = buildChartRows(result);
    const noForecast = chartPoints(rows, { ...ALL, forecast: false }, at(2024, 3, 3));
    expect(noForecast.map((r) => r.day)).toEqual(["01-03-2024", "03-03-2024"]);
    const onlyForecast = chartPoints(rows, { ...ALL, actual: false, optimal: false }, at(2024, 3, 3));
    expect(onlyForecast.map((r) => r.day)).toEqual(["03-03-2024", "04-03-2024"]);
    expect(onlyForecast[1].forecast_value).toBe(13); // whole units
  });

  it("shows a series only when switched on and, for the stock series, not empty", () => {
    const s = {
      show_actual_graph: true,
      show_optimal_graph: true,
      show_forecast_graph: false,
      master_data_reorder_column: "ROP",
      show_reorder_point_graph: true,
      master_data_safety_column: "",
      show_safety_stock_graph: true,
      master_data_max_column: "Max",
      show_max_stock_graph: false,
    };
    expect(visibleSeries(s, holder({ collapsed_graph_data: [g(iso(2024, 1, 1), 1)] }))).toEqual({
      actual: true,
      optimal: false,
      forecast: false,
      reorder_point: true,
      safety_stock: false,
      max_stock: false,
    });
  });
});

describe("value ranges and zoom", () => {
  const points = [
    row(at(2024, 3, 1), { value: -20, optimal_value: 100, reorder_point: 120 }),
    row(at(2024, 3, 2), { value: 950, optimal_value: 10 }),
    row(at(2024, 3, 3), { value: 5 }),
  ];

  it("spans zero and the visible series' extremes by default, missing values as 0", () => {
    expect(defaultRange(points, ALL)).toEqual({ min: -20, max: 950 });
    expect(defaultRange(points.slice(2), { ...ALL, reorder_point: true })).toEqual({ min: 0, max: 5 });
    expect(
      defaultRange([row(1, { value: -3 })], { ...ALL, optimal: false, forecast: false, reorder_point: false }),
    ).toEqual({
      min: -3,
      max: -3,
    });
  });

  it("adds a tenth of the extremes around the window's values", () => {
    const z = zoomTo(points, ALL, at(2024, 3, 2), at(2024, 3, 1));
    expect(z).toEqual({ from: at(2024, 3, 1), to: at(2024, 3, 2), range: { min: -22, max: 1045 } });
    const positive = zoomTo(points, ALL, at(2024, 3, 3), at(2024, 3, 3) + DAY);
    expect(positive?.range).toEqual({ min: 0, max: 6 }); // missing values count as 0
  });

  it.each([
    ["equal times", at(2024, 3, 1), at(2024, 3, 1)],
    ["no end", at(2024, 3, 1), null],
  ])("resets on %s", (_n, a, b) => {
    expect(zoomTo(points, ALL, a, b)).toBeNull();
  });
});

describe("time axis", () => {
  const days = Array.from({ length: 20 }, (_, i) => row(at(2024, 2, 20) + i * DAY, { value: 1 }));
  const today = at(2024, 3, 5);

  it("ticks the first of a month and today inside the window", () => {
    expect(timeTicks(days, at(2024, 2, 25), at(2024, 3, 8), today)).toEqual([at(2024, 3, 1), today]);
  });

  it("ticks the window's first row when neither falls inside", () => {
    expect(timeTicks(days, at(2024, 3, 6), at(2024, 3, 8), today)).toEqual([at(2024, 3, 6)]);
  });

  it("writes Today or the month and year", () => {
    expect(tickText(today, today)).toBe("Today");
    expect(tickText(at(2024, 3, 1), today)).toBe("Mar '24");
    expect(tickText(at(2009, 12, 1), today)).toBe("Dec '09");
  });

  it("marks 0, the last policy values and the last forecast value on the right", () => {
    const pts = [
      row(1, { value: 30, optimal_value: 25, reorder_point: 40 }),
      row(2, { forecast_value: 70, reorder_point: 40 }),
    ];
    expect(rightTicks(pts, ALL, 0, 10)).toEqual([0, 40, 70]);
    expect(rightTicks(pts, { ...ALL, forecast: false }, 0, 10)).toEqual([0, 25, 30, 40]);
    expect(rightTicks([row(1, { value: 0 })], { ...ALL, reorder_point: false }, 0, 10)).toEqual([0]);
  });
});

describe("summary averages", () => {
  it.each([
    [[], 0],
    [[1, 2, 4], 7 / 3],
  ])("averages %j", (values, want) => {
    expect(averageOf(values.map((v) => g(iso(2024, 1, 1), v)))).toBeCloseTo(want);
  });
});

describe("order markers", () => {
  const points = [
    row(at(2024, 3, 1), { day: "01-03-2024", value: 12, optimal_value: 30, forecast_value: 8, lead_time: 3 }),
    row(at(2024, 3, 3), { day: "03-03-2024", value: 14, optimal_value: 60, lead_time: 1 }),
  ];
  const days = dayMap(points);
  const optimal = [
    g(iso(2024, 3, 2), 80, { is_purchase: true, purchase_amount: 50 }),
    g(iso(2024, 3, 3), 60),
    g(iso(2024, 3, 4), 60, { is_purchase: true, purchase_amount: 0 }),
  ];

  it("marks the last optimal purchase from the previous day's value, with its lead time", () => {
    const [m] = orderMarkers("optimal", optimal, days, false);
    expect(m).toMatchObject({ time: at(2024, 3, 4), base: 60, top: 60, bracket: false, label: "Order (0)" });
    expect(m.lead).toEqual({ from: at(2024, 3, 4), to: at(2024, 3, 4) }); // lead time 1: the purchase day alone
  });

  it("marks every optimal purchase while the optimal area is pointed at", () => {
    const all = orderMarkers("optimal", optimal, days, true);
    expect(all).toHaveLength(2);
    expect(all[0]).toMatchObject({ base: 30, top: 80, bracket: true, label: "Order (50)" });
    expect(all[0].lead).toEqual({ from: at(2024, 3, 2) - 2 * DAY, to: at(2024, 3, 2) });
  });

  it("marks the latest actual purchase with its suggested amount, newest first", () => {
    const actual = [
      g(iso(2024, 3, 2), 9, { is_purchase: true, suggested_purchase_amount: 0 }),
      g(iso(2024, 2, 20), 9, { is_purchase: true, suggested_purchase_amount: 7 }),
    ];
    const [m, ...rest] = orderMarkers("actual", actual, days, false);
    expect(rest).toEqual([]);
    expect(m).toMatchObject({ label: "Optimal (0)", base: 12, bracket: false, lead: null });
  });

  it("marks forecast purchases, without bracket or lead time for 0 units, and none without purchases", () => {
    const forecast = [
      g(iso(2024, 3, 2), 9, { is_purchase: true, purchase_amount: 0 }),
      g(iso(2024, 3, 2), 9, { is_purchase: true, purchase_amount: 4 }),
    ];
    const ms = orderMarkers("forecast", forecast, days, false);
    expect(ms.map((m) => [m.bracket, m.lead !== null, m.base, m.top])).toEqual([
      [false, false, 8, 8],
      [true, true, 8, 12],
    ]);
    expect(orderMarkers("forecast", [g(iso(2024, 3, 2), 9)], days, false)).toEqual([]);
  });
});
