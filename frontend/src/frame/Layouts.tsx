import type { ReactNode } from "react";
import { Box } from "@mui/material";
import { Outlet } from "react-router-dom";
import { TopBar } from "./TopBar";
import { Header } from "./Header";
import { useConfiguratorMode } from "./providers/ConfiguratorMode";
import { SlicerBar } from "../views/slicers/SlicerBar";

/** A project is loaded: top bar, slicer bar, the scrolling content. */
export function FrameLayout() {
  const configurator = useConfiguratorMode();
  return (
    <Box data-testid="frame-layout" sx={{ height: "100%", display: "flex", flexDirection: "column" }}>
      <TopBar />
      {!configurator && <SlicerBar />}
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
