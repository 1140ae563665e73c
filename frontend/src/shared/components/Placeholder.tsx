import { Box, Typography } from "@mui/material";

/** Stands in for a screen that is not built yet. */
export function Placeholder({ title, testId }: { title: string; testId: string }) {
  return (
    <Box data-testid={testId} sx={{ p: 3 }}>
      <Typography component="h1" sx={{ fontSize: 22, fontWeight: 700 }}>
        {title}
      </Typography>
    </Box>
  );
}
