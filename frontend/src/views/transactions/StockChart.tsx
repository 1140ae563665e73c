import { Fragment, useMemo, useState } from "react";
import {
  Area,
  CartesianGrid,
  ComposedChart,
  Line,
  ReferenceArea,
  ReferenceLine,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import type { app } from "../../bridge/records";
import { formatNumber } from "../../format/format";
import {
  dayMap,
  orderMarkers,
  rightTicks,
  timeTicks,
  tickText,
  type ChartRow,
  type OrderMarker,
  type Range,
  type Visible,
} from "../../domain/transactionGraph";
import { GRAPH_COLORS as C } from "./graphColors";
import type { SeriesName } from "./GraphHeader";

const DAY_MS = 86_400_000;
const whole = (v: unknown) => (typeof v === "number" ? formatNumber(Math.round(v), false) : "");

export interface StockChartProps {
  points: ChartRow[];
  graph: app.TransactionGraphDataHolder;
  visible: Visible;
  names: { stock: string; reorder: string; safety: string; max: string };
  hasRoq: boolean;
  window: { from: number; to: number };
  range: Range;
  today: number;
  hovered: SeriesName | null;
  onZoom(a: number, b: number | null): void;
}

function Markers({ markers, color }: { markers: OrderMarker[]; color: string }) {
  return (
    <>
      {markers.map((m, i) => (
        <Fragment key={i}>
          <ReferenceLine
            yAxisId="left"
            segment={[
              { x: m.time, y: m.base },
              { x: m.time, y: m.top },
            ]}
            stroke={color}
            strokeWidth={3}
            label={{ value: m.label, position: "right", fontSize: 12, offset: 10, fill: color }}
          />
          {m.bracket &&
            [m.base, m.top].map((y) => (
              <ReferenceLine
                key={y}
                yAxisId="left"
                segment={[
                  { x: m.time - DAY_MS / 3, y },
                  { x: m.time + DAY_MS / 3, y },
                ]}
                stroke={color}
                strokeWidth={3}
              />
            ))}
          {m.lead && m.lead.from < m.lead.to && (
            <ReferenceLine
              yAxisId="left"
              segment={[
                { x: m.lead.from, y: m.base },
                { x: m.lead.to, y: m.base },
              ]}
              stroke={color}
              strokeDasharray="3 3"
              label={{ value: "Lead time", position: "bottom", fontSize: 12, fill: color }}
            />
          )}
        </Fragment>
      ))}
    </>
  );
}

/** The stock areas, policy lines, order markers and forecast background of one item. */
export function StockChart(props: StockChartProps) {
  const { points, graph, visible: v, names, hasRoq, window: w, range, today, hovered, onZoom } = props;
  const [drag, setDrag] = useState<{ start: number | null; end: number | null }>({ start: null, end: null });
  const [areaHover, setAreaHover] = useState<SeriesName | null>(null);
  const pointed = hovered ?? areaHover;
  const days = useMemo(() => dayMap(points), [points]);
  const ticks = useMemo(() => timeTicks(points, w.from, w.to, today), [points, w, today]);
  const right = useMemo(() => rightTicks(points, v, w.from, w.to), [points, v, w]);
  const shown = useMemo(() => points.filter((p) => p.time >= w.from && p.time <= w.to), [points, w]);
  const timeAt = (e: { activeLabel?: string | number; activeTooltipIndex?: unknown } | null) => {
    if (!e) return null;
    const t = Number(e.activeLabel);
    if (Number.isFinite(t) && e.activeLabel !== undefined) return t;
    const i = Number(e.activeTooltipIndex);
    return Number.isInteger(i) && shown[i] ? shown[i].time : null;
  };
  const markers = {
    optimal:
      v.optimal && hasRoq
        ? orderMarkers("optimal", graph.collapsed_optimal_graph_data, days, pointed === "optimal")
        : [],
    actual: v.actual && hasRoq ? orderMarkers("actual", graph.data, days, pointed === "actual") : [],
    forecast: v.forecast ? orderMarkers("forecast", graph.forecast_graph_data, days, true) : [],
  };
  const opacity = (s: SeriesName) => (pointed === s ? [1, 0.6] : [0.8, 0.1]);
  const gradient = (s: SeriesName, fill: string) => {
    const [top, bottom] = opacity(s);
    return (
      <linearGradient key={s} id={`fill-${s}`} x1="0" y1="0" x2="0" y2="1">
        <stop offset="0%" stopColor={fill} stopOpacity={top} />
        <stop offset="100%" stopColor={fill} stopOpacity={bottom} />
      </linearGradient>
    );
  };
  const area = (s: SeriesName, key: string, line: string, dashed = false) => (
    <Area
      yAxisId="left"
      type="stepAfter"
      dataKey={key}
      name={names.stock}
      stroke={line}
      strokeDasharray={dashed ? "3" : undefined}
      fill={`url(#fill-${s})`}
      baseValue={0}
      isAnimationActive={false}
      connectNulls={false}
      onMouseEnter={() => setAreaHover(s)}
      onMouseLeave={() => setAreaHover(null)}
    />
  );

  const policyLine = (key: string, name: string, stroke: string, dash?: string) => (
    <Line
      yAxisId="left"
      type="stepAfter"
      dataKey={key}
      name={name}
      stroke={stroke}
      strokeDasharray={dash}
      dot={false}
      isAnimationActive={false}
      connectNulls={false}
    />
  );

  return (
    <ResponsiveContainer width="100%" height="100%">
      <ComposedChart
        data={shown}
        margin={{ top: 50, right: 100, left: 20, bottom: 5 }}
        onMouseDown={(e) => setDrag({ start: timeAt(e), end: null })}
        onMouseMove={(e) => drag.start !== null && setDrag((d) => ({ ...d, end: timeAt(e) }))}
        onMouseUp={() => {
          if (drag.start !== null && drag.end !== null) onZoom(drag.start, drag.end);
          setDrag({ start: null, end: null });
        }}
      >
        <defs>
          {gradient("actual", C.line)}
          {gradient("optimal", C.whatIfLine)}
          {gradient("forecast", C.forecastArea)}
        </defs>
        <CartesianGrid strokeDasharray="2 2" stroke="rgba(200, 200, 200, 0.6)" />
        <XAxis
          dataKey="time"
          type="number"
          scale="time"
          domain={[w.from, w.to]}
          ticks={ticks}
          tickFormatter={(t: number) => tickText(t, today)}
          allowDataOverflow
        />
        <YAxis
          yAxisId="left"
          domain={[range.min, range.max]}
          tickFormatter={(t: number) => formatNumber(Math.round(t), false)}
          allowDataOverflow
        />
        <YAxis
          yAxisId="right"
          orientation="right"
          domain={[range.min, range.max]}
          ticks={right}
          tickFormatter={(t: number) => formatNumber(Math.round(t), false)}
          allowDataOverflow
        />
        <Tooltip
          labelFormatter={(_l, payload) => String((payload?.[0]?.payload as ChartRow | undefined)?.day ?? "")}
          formatter={(value) => whole(value)}
        />
        {v.forecast && (
          <ReferenceArea
            yAxisId="left"
            x1={today}
            x2={w.to}
            fill={C.forecastBackground}
            fillOpacity={1}
            ifOverflow="hidden"
          />
        )}
        {v.actual && area("actual", "value", C.line)}
        {v.optimal && area("optimal", "optimal_value", C.whatIfLine)}
        {v.forecast && area("forecast", "forecast_value", C.forecastLine, true)}
        <Markers markers={markers.optimal} color={C.whatIfReorderReferenceLine} />
        <Markers markers={markers.actual} color={C.reorderReferenceLine} />
        <Markers markers={markers.forecast} color={C.forecastReorderReferenceLine} />
        {v.reorder_point && policyLine("reorder_point", names.reorder, C.reorderPoint)}
        {v.safety_stock && policyLine("safety_stock", names.safety, C.safetyStock, "5 6")}
        {v.max_stock && policyLine("max_stock", names.max, C.maxStock, "10 10")}
        {v.forecast && (
          <ReferenceLine
            yAxisId="left"
            x={today}
            stroke={C.forecastLine}
            strokeDasharray="8"
            strokeWidth={2}
            label={{ value: "Forecast", position: "insideTopLeft", fontSize: 16, fill: C.forecastLine }}
          />
        )}
        <ReferenceLine yAxisId="left" y={0} stroke="grey" />
        {drag.start !== null && drag.end !== null && (
          <ReferenceArea yAxisId="left" x1={drag.start} x2={drag.end} strokeOpacity={0.3} fillOpacity={0.3} />
        )}
      </ComposedChart>
    </ResponsiveContainer>
  );
}
