import { Box } from "@mui/material";
import { Link } from "react-router-dom";
import { BrandMark } from "../shared/components/Marks";
import { UpdateNotice } from "./UpdateNotice";
import { FeedbackButton } from "./FeedbackButton";
import { colors } from "../shared/palette";
import { BAR_HEIGHT } from "./TopBar";

/** The start page's header: the product's name instead of the tabs. */
export function Header() {
  return (
    <Box
      component="header"
      data-testid="start-header"
      sx={{
        height: BAR_HEIGHT,
        flex: `0 0 ${BAR_HEIGHT}px`,
        display: "flex",
        alignItems: "center",
        px: 2,
        gap: 1,
        borderBottom: `1px solid ${colors.ombrelGray[200]}`,
        background: "#fff",
      }}
    >
      <Box
        component={Link}
        to="/"
        draggable={false}
        sx={{ display: "flex", alignItems: "center", gap: 1, textDecoration: "none", color: "#1A1A1A" }}
      >
        <BrandMark />
        <Box sx={{ display: "flex", flexDirection: "column", lineHeight: 1.05 }}>
          <Box component="span" sx={{ fontSize: 11 }}>
            Ombrel
          </Box>
          <Box component="span" sx={{ fontSize: 17, fontWeight: 600 }}>
            Vexlor
          </Box>
        </Box>
      </Box>
      <Box sx={{ flex: 1 }} />
      <UpdateNotice />
      <FeedbackButton />
    </Box>
  );
}
