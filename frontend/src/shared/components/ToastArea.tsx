import { useEffect, useState } from "react";
import { Box, IconButton } from "@mui/material";
import CheckCircleIcon from "@mui/icons-material/CheckCircle";
import ErrorIcon from "@mui/icons-material/Error";
import InfoIcon from "@mui/icons-material/Info";
import CloseIcon from "@mui/icons-material/Close";
import { toast, type Toast } from "../toast";
import { BrandMark } from "./Marks";
import { SUCCESS_ICON_COLOR } from "../palette";

function ToastItem({ t }: { t: Toast }) {
  const icon =
    t.icon === "brand" ? (
      <BrandMark size={20} />
    ) : t.kind === "success" ? (
      <CheckCircleIcon sx={{ color: SUCCESS_ICON_COLOR }} />
    ) : t.kind === "error" ? (
      <ErrorIcon sx={{ color: "#dc2626" }} />
    ) : (
      <InfoIcon sx={{ color: "#3F9DC1" }} />
    );
  return (
    <Box
      role={t.kind === "error" ? "alert" : "status"}
      data-toast={t.kind}
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 1,
        background: "#fff",
        boxShadow: 3,
        borderRadius: 1.5,
        px: 1.5,
        py: 1,
        maxWidth: 420,
        fontSize: 14,
      }}
    >
      {icon}
      <Box sx={{ flex: 1, wordBreak: "break-word" }}>{t.message}</Box>
      <IconButton size="small" aria-label="Dismiss" onClick={() => toast.dismiss(t.id)}>
        <CloseIcon fontSize="inherit" />
      </IconButton>
    </Box>
  );
}

/** Toasts: bottom left (top right when asked), above everything else. */
export function ToastArea() {
  const [items, setItems] = useState<Toast[]>([]);
  useEffect(() => toast.subscribe(setItems), []);
  const at = (placement: Toast["placement"]) => items.filter((t) => t.placement === placement);
  const stack = { position: "fixed" as const, zIndex: 2000, display: "flex", flexDirection: "column" as const, gap: 1 };
  return (
    <>
      <Box sx={{ ...stack, left: 16, bottom: 16 }} data-testid="toasts">
        {at("bottom-left").map((t) => (
          <ToastItem key={t.id} t={t} />
        ))}
      </Box>
      <Box sx={{ ...stack, right: 16, top: 16 }}>
        {at("top-right").map((t) => (
          <ToastItem key={t.id} t={t} />
        ))}
      </Box>
    </>
  );
}
