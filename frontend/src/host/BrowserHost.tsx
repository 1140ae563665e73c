import { useEffect, useState, type ReactNode } from "react";
import { Box } from "@mui/material";
import { EventsOn } from "../bridge/events";
import { getBridge, type ConnectionState } from "../bridge/transport";
import { unavailableMenuItems } from "../domain/features";
import {
  HostEvent,
  HostInfo,
  HostMenuUnavailable,
  type HostDialogRequest,
  type HostKind,
  type HostMenu,
} from "./hostApi";
import { MenuStrip } from "./MenuStrip";
import { FileDialog } from "./FileDialog";

/**
 * The browser host's window parts: the menu strip above the page, the file
 * dialogs and the title. Only the title is kept in the desktop host.
 */
export function BrowserHostFrame({ children }: { children: ReactNode }) {
  const [kind, setKind] = useState<HostKind | null>(null);
  const [menu, setMenu] = useState<HostMenu | null>(null);
  const [dialogs, setDialogs] = useState<HostDialogRequest[]>([]);
  const [connection, setConnection] = useState<ConnectionState>("connected");

  useEffect(() => getBridge().onConnectionChange(setConnection), []);

  useEffect(() => {
    const cancels = [
      EventsOn(HostEvent.Menu, (m) => setMenu((m as HostMenu | null) ?? null)),
      EventsOn(HostEvent.Title, (t) => {
        if (typeof t === "string") document.title = t;
      }),
      EventsOn(HostEvent.Dialogs, (list) => setDialogs(Array.isArray(list) ? (list as HostDialogRequest[]) : [])),
    ];
    HostInfo()
      .then((info) => setKind(info?.kind ?? null))
      .catch((err: unknown) => console.error("host information unavailable", err));
    // Both hosts' menus follow the page's rule of which features can be used.
    HostMenuUnavailable(unavailableMenuItems()).catch((err: unknown) =>
      console.error("the host's menu could not be told the unavailable items", err),
    );
    return () => cancels.forEach((c) => c());
  }, []);

  // A file dropped on the page must not make the browser leave it for the file.
  useEffect(() => {
    const stop = (e: DragEvent) => e.preventDefault();
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", stop);
    return () => {
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", stop);
    };
  }, []);

  const browser = kind === "browser";
  useEffect(() => {
    document.documentElement.dataset.host = kind ?? "";
  }, [kind]);

  return (
    <Box sx={{ height: "100vh", display: "flex", flexDirection: "column", overflow: "hidden" }}>
      {browser && <MenuStrip menu={menu} />}
      {browser && connection === "lost" && (
        <Box role="status" data-testid="host-disconnected" sx={{ background: "#FBF1D1", fontSize: 13, px: 2, py: 0.5 }}>
          The connection to Ombrel Vexlor was lost. Reconnecting…
        </Box>
      )}
      {browser && connection === "stopped" && <StoppedNotice />}
      <Box sx={{ flex: 1, minHeight: 0, position: "relative" }}>{children}</Box>
      {browser && dialogs.length > 0 && <FileDialog key={dialogs[0].id} request={dialogs[0]} />}
    </Box>
  );
}

/** Covers the page once the program has ended on purpose: nothing on it can work any more. */
function StoppedNotice() {
  return (
    <Box
      role="alert"
      data-testid="host-stopped"
      sx={{
        position: "fixed",
        inset: 0,
        zIndex: 3000,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        background: "rgba(255, 255, 255, 0.9)",
      }}
    >
      <Box sx={{ maxWidth: 480, textAlign: "center", fontSize: 15 }}>
        <Box component="p" sx={{ fontWeight: 700, fontSize: 18, m: 0, mb: 1 }}>
          Ombrel Vexlor has stopped.
        </Box>
        <Box component="p" sx={{ m: 0 }}>
          To go on working, start Ombrel Vexlor again and open the address it shows.
        </Box>
      </Box>
    </Box>
  );
}
