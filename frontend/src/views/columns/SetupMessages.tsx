// The messages under a column setup, and the heading of the section they judge.

import type { ReactNode } from "react";
import { Box, Typography } from "@mui/material";
import { ERROR_RED } from "../../shared/palette";

export interface SetupMessage {
  text: string;
  error: boolean;
}

export function SetupMessages({ messages, testId }: { messages: readonly SetupMessage[]; testId: string }) {
  return (
    <Box sx={{ mt: 2 }} data-testid={testId}>
      {messages.map((m) => (
        <Typography key={m.text} sx={{ fontSize: 13, color: m.error ? ERROR_RED : undefined }}>
          {m.text}
        </Typography>
      ))}
    </Box>
  );
}

/** A section heading, underlined in red while the section blocks saving. */
export function SetupHeading({ blocking, children }: { blocking: boolean; children: ReactNode }) {
  return (
    <Typography
      sx={{
        mt: 2,
        mb: 1,
        fontWeight: 700,
        fontSize: 15,
        textDecoration: blocking ? `underline ${ERROR_RED}` : undefined,
      }}
    >
      {children}
    </Typography>
  );
}
