import { Box } from "@mui/material";
import { useSettings } from "../../state/Settings";
import { colors } from "../../shared/palette";
import { textColorFor } from "../../format/format";
import { categoryGrid, rgb } from "../../domain/categories";
import { useCategorization } from "../../state/useCategorization";

/** The whole category grid of a categorization; a click toggles a category. */
export function CategoryPicker({
  categorization,
  value,
  onToggle,
}: {
  categorization: string;
  value: string[];
  onToggle: (name: string) => void;
}) {
  const cat = useCategorization(categorization);
  const { settings } = useSettings();
  const abc =
    (settings?.CategorizationSettings ?? []).find((c) => c.categorization === categorization)?.abc_colors ?? [];
  if (!cat) return null;
  const { cells, rows } = categoryGrid(cat, abc);
  const grid = Array.from({ length: rows * 3 }, (_, i) => cells.find((c) => c.y * 3 + c.x === i) ?? null);
  const any = value.length > 0;
  return (
    <Box data-testid="category-picker" sx={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 0.5 }}>
      {grid.map((c, i) => {
        if (!c) return <Box key={i} />;
        const chosen = value.includes(c.name);
        const fg = textColorFor({ r: c.color.Red, g: c.color.Green, b: c.color.Blue });
        return (
          <Box
            key={i}
            role="button"
            data-testid="category-option"
            aria-pressed={chosen}
            onClick={() => onToggle(c.name)}
            sx={{
              background: rgb(c.color),
              color: fg,
              px: 1,
              py: 0.5,
              borderRadius: 1,
              cursor: "pointer",
              fontSize: 13,
              textAlign: "center",
              opacity: any && !chosen ? 0.35 : 1,
              outline: chosen ? `2px solid ${colors.darkForest[900]}` : "none",
            }}
          >
            {c.name}
          </Box>
        );
      })}
    </Box>
  );
}

export const toggle = (list: string[], name: string) =>
  list.includes(name) ? list.filter((n) => n !== name) : [...list, name];
