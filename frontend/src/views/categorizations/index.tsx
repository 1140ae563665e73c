import { Box, Typography } from "@mui/material";
import { CategoryView } from "./CategoryView";
import { useCategorizations } from "./CategorizationsProvider";

/** The categorization overview: the list, the title and toolbar, and the category view. */
export default function CategorizationsView() {
  const { shown } = useCategorizations();
  return (
    <Box data-testid="view-categorizations" sx={{ display: "flex", height: "100%" }}>
      <Box sx={{ flex: 1, p: 2, minWidth: 0 }}>
        <Typography component="h1" sx={{ fontSize: 22, fontWeight: 700, mb: 1 }}>
          {shown ?? ""}
        </Typography>
        <CategoryView />
      </Box>
    </Box>
  );
}
