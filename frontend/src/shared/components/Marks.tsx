import { Box } from "@mui/material";

/** The product mark: an arc over a bar. */
export function BrandMark({ color = "#304642", size = 28, title }: { color?: string; size?: number; title?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" role="img" aria-label={title ?? "Ombrel Vexlor"}>
      <path d="M4 18 A12 12 0 0 1 28 18" fill="none" stroke={color} strokeWidth="4" strokeLinecap="round" />
      <rect x="6" y="23" width="20" height="4" rx="2" fill={color} />
    </svg>
  );
}

/** The cloud service's mark with its word mark. */
export function CloudMark({ height = 16 }: { height?: number }) {
  return (
    <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.5, fontWeight: 700 }}>
      <svg height={height} width={height * 1.4} viewBox="0 0 28 20" aria-hidden="true">
        <path
          d="M7 18h14a5 5 0 0 0 0-10 7 7 0 0 0-13-1 5.5 5.5 0 0 0-1 11z"
          fill="#4BB6D8"
          stroke="#276C93"
          strokeWidth="1.5"
        />
      </svg>
      <span style={{ fontSize: height * 0.85 }}>Skylo</span>
    </Box>
  );
}

export function BetaBadge({ sx }: { sx?: object }) {
  return (
    <Box
      component="span"
      sx={{
        border: "1px solid currentColor",
        borderRadius: "4px",
        fontSize: 9,
        fontWeight: 700,
        lineHeight: 1,
        px: "3px",
        py: "2px",
        letterSpacing: 0.5,
        ...sx,
      }}
    >
      BETA
    </Box>
  );
}
