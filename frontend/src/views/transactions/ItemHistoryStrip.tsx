import { useEffect, useState } from "react";
import { Box, Tooltip, Typography } from "@mui/material";
import type { app } from "../../bridge/records";
import { textColorFor } from "../../format/format";
import { badgeGradient, historySegments, rgbText, segmentTooltip } from "../../domain/transactionItem";
import { useTransactionData } from "../../state/TransactionData";
import { useActiveCategorization } from "./useActiveCategory";

const NOT_FOUND = { r: 200, g: 200, b: 200 };

/** The item's last twelve months in the active categorization, runs of equal values merged. */
export function ItemHistoryStrip() {
  const { referenceVal, getItemHistoryData } = useTransactionData();
  const active = useActiveCategorization();
  const [points, setPoints] = useState<app.ItemHistoryDataPoint[]>([]);

  useEffect(() => {
    setPoints([]);
    if (!active.name || referenceVal === null) return;
    let live = true;
    const column = active.name;
    void getItemHistoryData(referenceVal, [column]).then((h) => {
      if (live) setPoints(h?.[column]?.data ?? []);
    });
    return () => {
      live = false;
    };
  }, [active.name, referenceVal, getItemHistoryData]);

  if (!active.name || referenceVal === null) return null;
  const segments = historySegments(points);
  return (
    <Box data-testid="item-history-strip" sx={{ display: "flex", alignItems: "flex-end", gap: 1.5, my: 1 }}>
      <Box sx={{ flex: 1 }}>
        <Box sx={{ display: "flex" }}>
          {segments.map((s, i) => (
            <Typography
              key={i}
              sx={{ width: `${(s.width / 12.01) * 100}%`, fontSize: 11, color: "grey.600", textAlign: "center" }}
            >
              {s.label.slice(0, 3)}
            </Typography>
          ))}
        </Box>
        <Box sx={{ display: "flex", height: 26 }}>
          {segments.map((s, i) => {
            const c = s.found ? (active.colorOf(String(s.value ?? "")) ?? NOT_FOUND) : NOT_FOUND;
            const [from, to] = badgeGradient(c);
            const differs = i > 0 && String(segments[i - 1].value ?? "") !== String(s.value ?? "");
            return (
              <Tooltip key={i} title={segmentTooltip(s)}>
                <Box
                  data-testid="history-segment"
                  data-width={s.width}
                  sx={{
                    width: `${(s.width / 12.01) * 100}%`,
                    display: "flex",
                    alignItems: "center",
                    justifyContent: "center",
                    fontSize: 12,
                    fontWeight: 700,
                    color: textColorFor(c),
                    background: `linear-gradient(${rgbText(from)}, ${rgbText(to)})`,
                    borderLeft: differs ? "1px solid #fff" : "none",
                  }}
                >
                  {s.found ? String(s.value ?? "") : "-"}
                </Box>
              </Tooltip>
            );
          })}
        </Box>
      </Box>
      <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{active.name}</Typography>
    </Box>
  );
}
