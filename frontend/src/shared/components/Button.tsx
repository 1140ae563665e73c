import type { ReactNode, MouseEvent } from "react";
import { Box, Tooltip } from "@mui/material";
import { colors } from "../palette";

export type ButtonVariant = "primary" | "secondary" | "danger" | "plain";

const STYLES: Record<ButtonVariant, object> = {
  primary: { background: colors.darkForest[900], color: "#fff", border: `1px solid ${colors.darkForest[900]}` },
  secondary: { background: colors.sageGarden[300], color: "#1A1A1A", border: `1px solid ${colors.sageGarden[900]}` },
  danger: { background: "#dc2626", color: "#fff", border: "1px solid #dc2626" },
  plain: { background: "#fff", color: "#1A1A1A", border: `1px solid ${colors.ombrelGray[300]}` },
};

export interface ButtonProps {
  children: ReactNode;
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  tooltip?: string;
  variant?: ButtonVariant;
  title?: string;
  type?: "button" | "submit";
  sx?: object;
  "data-testid"?: string;
}

/** A button with an optional tooltip; dimmed and not clickable when disabled. */
export function Button({
  children,
  onClick,
  disabled,
  tooltip,
  variant = "plain",
  title,
  type = "button",
  sx,
  ...rest
}: ButtonProps) {
  const button = (
    <Box
      component="button"
      type={type}
      title={title}
      disabled={disabled}
      onClick={disabled ? undefined : onClick}
      data-testid={rest["data-testid"]}
      sx={{
        ...STYLES[variant],
        borderRadius: "6px",
        px: 2,
        py: 0.75,
        fontFamily: "inherit",
        fontSize: 14,
        fontWeight: 600,
        cursor: disabled ? "default" : "pointer",
        opacity: disabled ? 0.5 : 1,
        pointerEvents: disabled ? "none" : "auto",
        ...sx,
      }}
    >
      {children}
    </Box>
  );
  if (!tooltip) return button;
  return (
    <Tooltip title={tooltip}>
      <span style={{ display: "inline-flex" }}>{button}</span>
    </Tooltip>
  );
}
