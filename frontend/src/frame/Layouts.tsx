import type { ReactNode } from "react";
import { Box } from "@mui/material";
import { Outlet } from "react-router-dom";
import { TopBar } from "./TopBar";
import { Header } from "./Header";
import { useConfiguratorMode } from "../state/ConfiguratorMode";
import { SlicerBar } from "../views/slicers/SlicerBar";
import { useCategorizationValues } from "../views/categorizations/ValuesProvider";
import { useCategorizations } from "../state/Categorizations";

/** The slicer bar, with the counts of the shown categorization for the views other than the grid. */
function FrameSlicerBar() {
  const { shown } = useCategorizations();
  const { data } = useCategorizationValues();
  const counts = shown ? { shown: data.filtered_count ?? 0, total: data.total_count ?? 0 } : null;
  return <SlicerBar categorizationCounts={counts} />;
}

/** A project is loaded: top bar, slicer bar, the scrolling content. */
export function FrameLayout() {
  const configurator = useConfiguratorMode();
  return (
    <Box data-testid="frame-layout" sx={{ height: "100%", display: "flex", flexDirection: "column" }}>
      <TopBar />
      {!configurator && <FrameSlicerBar />}
      <Box component="main" sx={{ flex: 1, minHeight: 0, overflow: "auto", mx: 1 }}>
        <Outlet />
      </Box>
    </Box>
  );
}

/** No project: the header and the content. */
export function StartLayout({ children }: { children: ReactNode }) {
  return (
    <Box data-testid="start-layout" sx={{ height: "100%", display: "flex", flexDirection: "column" }}>
      <Header />
      <Box component="main" sx={{ flex: 1, minHeight: 0, overflow: "auto" }}>
        {children}
      </Box>
    </Box>
  );
}
