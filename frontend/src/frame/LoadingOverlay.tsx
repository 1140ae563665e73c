import { Box } from "@mui/material";
import { keyframes } from "@emotion/react";
import { useLoading, type OverlayPosition } from "../state/Loading";
import { BrandMark } from "../shared/components/Marks";

const move = keyframes`
  0% { transform: translateX(-40px); }
  50% { transform: translateX(40px); }
  100% { transform: translateX(-40px); }
`;

const PLACES: Record<OverlayPosition, object> = {
  center: { alignItems: "center", justifyContent: "center" },
  "top-left": { alignItems: "flex-start", justifyContent: "flex-start" },
  "top-right": { alignItems: "flex-start", justifyContent: "flex-end" },
  "bottom-left": { alignItems: "flex-end", justifyContent: "flex-start" },
  "bottom-right": { alignItems: "flex-end", justifyContent: "flex-end" },
  top: { alignItems: "flex-start", justifyContent: "center" },
  bottom: { alignItems: "flex-end", justifyContent: "center" },
};

/** The busy overlay: covers the window above every dialog while the counter is above 0. */
export function LoadingOverlay({ noBackground = false }: { noBackground?: boolean }) {
  const { isLoading, text, position } = useLoading();
  if (!isLoading) return null;
  return (
    <Box
      data-testid="loading-overlay"
      sx={{
        position: "fixed",
        inset: 0,
        zIndex: 1900,
        display: "flex",
        p: 3,
        ...PLACES[position],
        background: noBackground ? "transparent" : "rgba(255, 255, 255, 0.5)",
        pointerEvents: noBackground ? "none" : "auto",
      }}
    >
      <Box
        sx={{
          width: 200,
          background: "#fff",
          borderRadius: 2,
          boxShadow: 3,
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          py: 1,
          pointerEvents: "auto",
        }}
      >
        <Box
          sx={{
            height: 100,
            width: 200,
            display: "flex",
            flexDirection: "column",
            alignItems: "center",
            justifyContent: "center",
          }}
        >
          <BrandMark size={48} />
          <Box
            sx={{
              width: 8,
              height: 8,
              borderRadius: "50%",
              background: "#FF9C66",
              mt: 1,
              animation: `${move} 1.4s ease-in-out infinite`,
            }}
          />
        </Box>
        {text && (
          <Box
            data-testid="loading-text"
            sx={{ maxWidth: 184, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", fontSize: 13 }}
          >
            {text}
          </Box>
        )}
      </Box>
    </Box>
  );
}
