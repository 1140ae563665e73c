import { useEffect, useState, type MouseEvent } from "react";
import { Box, Divider, ListItemText, Menu, MenuItem, Typography } from "@mui/material";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import { acceleratorText, findAccelerator, HostMenuClick, type HostMenu, type HostMenuItem } from "./hostApi";
import { errorText } from "../format/format";
import { toast } from "../shared/toast";
import { colors } from "../shared/palette";
import { isMenuItemUnavailable } from "../domain/features";
import { isModalOpen } from "../shared/components/Modal";

function click(item: HostMenuItem) {
  // A dialog is modal, as a desktop window's is: no command runs under it (a save would
  // cover it with its progress).
  if (isModalOpen()) return;
  HostMenuClick(item.id).catch((err: unknown) => toast.error(errorText(err, "Menu command failed")));
}

function Items({ items, onDone }: { items: HostMenuItem[]; onDone: () => void }) {
  const [sub, setSub] = useState<{ anchor: HTMLElement; item: HostMenuItem } | null>(null);
  return (
    <>
      {items.map((it) =>
        it.type === "separator" ? (
          <Divider key={it.id} />
        ) : (
          <MenuItem
            key={it.id}
            dense
            disabled={it.disabled || isMenuItemUnavailable(it.label)}
            data-menu-item={it.label}
            onClick={(e: MouseEvent<HTMLElement>) => {
              if (it.type === "submenu") {
                setSub({ anchor: e.currentTarget, item: it });
                return;
              }
              onDone();
              click(it);
            }}
            onMouseEnter={(e: MouseEvent<HTMLElement>) => {
              if (it.type === "submenu") setSub({ anchor: e.currentTarget, item: it });
            }}
            sx={{ minWidth: 220, fontSize: 13 }}
          >
            <ListItemText slotProps={{ primary: { sx: { fontSize: 13 } } }}>{it.label}</ListItemText>
            {it.accelerator && (
              <Typography sx={{ fontSize: 12, color: colors.ombrelGray[600], ml: 3 }}>
                {acceleratorText(it.accelerator)}
              </Typography>
            )}
            {it.type === "submenu" && <ChevronRightIcon fontSize="small" />}
          </MenuItem>
        ),
      )}
      {sub && (
        <Menu
          open
          anchorEl={sub.anchor}
          transitionDuration={0}
          // Escape leaves the whole menu, as it does in a desktop menu bar
          onClose={(_e, reason) => (reason === "escapeKeyDown" ? onDone() : setSub(null))}
          anchorOrigin={{ vertical: "top", horizontal: "right" }}
          transformOrigin={{ vertical: "top", horizontal: "left" }}
          slotProps={{ list: { dense: true } }}
        >
          <Items
            items={sub.item.items}
            onDone={() => {
              setSub(null);
              onDone();
            }}
          />
        </Menu>
      )}
    </>
  );
}

/** The browser host's menu bar, drawn from the backend's menu model. */
export function MenuStrip({ menu }: { menu: HostMenu | null }) {
  const [open, setOpen] = useState<{ anchor: HTMLElement; item: HostMenuItem } | null>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const item = findAccelerator(menu, e);
      if (!item || isMenuItemUnavailable(item.label)) return;
      e.preventDefault();
      click(item);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menu]);

  return (
    <Box
      component="nav"
      role="menubar"
      data-testid="host-menu-strip"
      sx={{
        height: 28,
        flex: "0 0 28px",
        display: "flex",
        alignItems: "stretch",
        background: colors.sageGarden[200],
        borderBottom: `1px solid ${colors.ombrelGray[200]}`,
        px: 0.5,
        userSelect: "none",
      }}
    >
      {(menu?.items ?? [])
        .filter((it) => it.type === "submenu")
        .map((it) => (
          <Box
            key={it.id}
            component="button"
            type="button"
            role="menuitem"
            data-menu={it.label}
            onClick={(e: MouseEvent<HTMLElement>) => setOpen({ anchor: e.currentTarget, item: it })}
            sx={{
              border: "none",
              background: open?.item.id === it.id ? colors.sageGarden[700] : "transparent",
              px: 1.25,
              fontFamily: "inherit",
              fontSize: 13,
              cursor: "pointer",
              "&:hover": { background: colors.sageGarden[500] },
            }}
          >
            {it.label}
          </Box>
        ))}
      {open && (
        <Menu
          open
          anchorEl={open.anchor}
          onClose={() => setOpen(null)}
          transitionDuration={0}
          slotProps={{ list: { dense: true } }}
        >
          <Items items={open.item.items} onDone={() => setOpen(null)} />
        </Menu>
      )}
    </Box>
  );
}
