import { useRef, useState } from "react";
import { Box, Popover, Typography } from "@mui/material";
import type { Color } from "../../domain/categories";
import { rgb } from "../../domain/categories";

const c = (Red: number, Green: number, Blue: number): Color => ({ Red, Green, Blue });

export const COLOR_SECTIONS: { heading: string; colors: { color: Color; label?: string }[] }[] = [
  {
    heading: "ABC Categorization Colors",
    colors: [
      { color: c(165, 226, 163), label: "A" },
      { color: c(246, 221, 29), label: "B" },
      { color: c(255, 26, 26), label: "C" },
    ],
  },
  {
    heading: "Ombrel Colors",
    colors: [c(48, 70, 66), c(238, 224, 195), c(208, 213, 197), c(255, 90, 0), c(225, 219, 235)].map((color) => ({
      color,
    })),
  },
  {
    heading: "Neutral Colors",
    colors: [c(255, 255, 255), c(0, 0, 0), c(149, 149, 149), c(214, 218, 217)].map((color) => ({ color })),
  },
  {
    heading: "Other Colors",
    colors: [
      c(86, 144, 104),
      c(67, 177, 85),
      c(75, 182, 216),
      c(204, 189, 228),
      c(134, 25, 25),
      c(167, 117, 0),
      c(158, 135, 193),
      c(0, 0, 139),
    ].map((color) => ({ color })),
  },
];

const PANEL_HEIGHT = 320;

/** A swatch of the current colour; its panel opens upwards near the bottom of the window. */
export function ColorPicker({ value, onChange }: { value: Color; onChange: (c: Color) => void }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [up, setUp] = useState(false);
  return (
    <>
      <Box
        component="button"
        type="button"
        ref={anchor}
        aria-label="Choose colour"
        onClick={(e) => {
          e.stopPropagation();
          const r = anchor.current?.getBoundingClientRect();
          setUp(!!r && window.innerHeight - r.bottom < PANEL_HEIGHT);
          setOpen(true);
        }}
        sx={{
          width: 22,
          height: 22,
          borderRadius: "4px",
          border: "1px solid #9ca3af",
          bgcolor: rgb(value),
          cursor: "pointer",
        }}
      />
      <Popover
        open={open}
        anchorEl={anchor.current}
        onClose={() => setOpen(false)}
        anchorOrigin={{ vertical: up ? "top" : "bottom", horizontal: "left" }}
        transformOrigin={{ vertical: up ? "bottom" : "top", horizontal: "left" }}
        onClick={(e) => e.stopPropagation()}
      >
        <Box sx={{ p: 1.5, width: 240 }} data-testid="color-panel">
          {COLOR_SECTIONS.map((s) => (
            <Box key={s.heading} sx={{ mb: 1 }}>
              <Typography sx={{ fontSize: 11, fontWeight: 700, mb: 0.5 }}>{s.heading}</Typography>
              <Box sx={{ display: "flex", gap: 0.5, flexWrap: "wrap" }}>
                {s.colors.map(({ color, label }) => (
                  <Box
                    key={rgb(color)}
                    component="button"
                    type="button"
                    title={rgb(color)}
                    onClick={() => {
                      onChange(color);
                      setOpen(false);
                    }}
                    sx={{
                      width: 24,
                      height: 24,
                      borderRadius: "4px",
                      border: "1px solid #d1d5db",
                      bgcolor: rgb(color),
                      cursor: "pointer",
                      fontSize: 11,
                      fontWeight: 700,
                    }}
                  >
                    {label}
                  </Box>
                ))}
              </Box>
            </Box>
          ))}
        </Box>
      </Popover>
    </>
  );
}
