import { Box, IconButton, Tooltip } from "@mui/material";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import LogoutIcon from "@mui/icons-material/Logout";
import FunctionsIcon from "@mui/icons-material/Functions";
import { NavLink, useNavigate } from "react-router-dom";
import { useRef, type ReactNode } from "react";
import { BetaBadge, BrandMark } from "../shared/components/Marks";
import { useConfirm } from "../shared/components/useConfirm";
import { useConfiguratorMode } from "../state/ConfiguratorMode";
import { useEditMode } from "../state/EditMode";
import { useLoading } from "../state/Loading";
import { useUnsavedChanges } from "../state/UnsavedChanges";
import { useSaveProject } from "./saveProject";
import { UnLoadProjectFile } from "../bridge/app";
import { EventsEmit, PageEvent, Quit } from "../bridge/events";
import { DataMenu } from "./DataMenu";
import { UpdateNotice } from "./UpdateNotice";
import { FeedbackButton } from "./FeedbackButton";
import { colors } from "../shared/palette";
import { isAvailable } from "../domain/features";
import { errorText } from "../format/format";
import { toast } from "../shared/toast";
import { useFormulaColumns } from "../state/FormulaColumns";

export const BAR_HEIGHT = 56;

function Tab({
  to,
  children,
  badge,
  disabled = false,
}: {
  to: string;
  children: ReactNode;
  badge?: boolean;
  disabled?: boolean;
}) {
  return (
    <Box
      {...(disabled ? { component: "span", "aria-disabled": true } : { component: NavLink, to })}
      draggable={false}
      sx={{
        position: "relative",
        display: "inline-flex",
        alignItems: "center",
        height: 36,
        px: 2,
        borderRadius: "6px",
        fontSize: 14,
        fontWeight: 600,
        textDecoration: "none",
        color: "#1A1A1A",
        background: "#fff",
        "&:hover": { background: colors.sageGarden[300] },
        "&.active": { background: colors.darkForest[700], color: "#fff" },
        ...(disabled && { opacity: 0.45, cursor: "default", "&:hover": { background: "#fff" } }),
      }}
    >
      {children}
      {badge && <BetaBadge sx={{ position: "absolute", top: -4, right: -6, background: "#fff", color: "#1A1A1A" }} />}
    </Box>
  );
}

/** The bar across the top while a project is open. */
export function TopBar() {
  const configurator = useConfiguratorMode();
  const { editMode } = useEditMode();
  const { isLoading } = useLoading();
  const dimmed = editMode && !configurator;
  return (
    <Box
      component="header"
      data-testid="top-bar"
      sx={{
        height: BAR_HEIGHT,
        flex: `0 0 ${BAR_HEIGHT}px`,
        display: "flex",
        alignItems: "center",
        gap: 1,
        px: 2,
        borderBottom: `1px solid ${colors.ombrelGray[200]}`,
        background: "#fff",
        opacity: dimmed ? 0.5 : 1,
        pointerEvents: dimmed ? "none" : "auto",
        userSelect: "none",
      }}
    >
      <Box
        component={NavLink}
        to="/categorizations"
        draggable={false}
        aria-label="Categorizations home"
        sx={{ display: "flex", mr: 1 }}
      >
        <BrandMark />
      </Box>
      {/* above the busy veil while it shows, so another view can be opened while one loads;
          otherwise in the page's layer, below dialogs and menus */}
      <Box
        component="nav"
        data-testid="view-tabs"
        sx={{
          display: "flex",
          gap: 0.5,
          alignItems: "center",
          position: "relative",
          zIndex: isLoading ? 1950 : undefined,
        }}
      >
        <Tab to="/categorizations">Categorizations</Tab>
        {configurator ? (
          <Tab to="/edit-columns">Columns</Tab>
        ) : (
          <>
            <Tab to="/kpi">KPI</Tab>
            <Tab to="/crosstable">Cross Table</Tab>
            <Tab to="/data">Grid</Tab>
            <Tab to="/simulation" badge disabled={!isAvailable("simulation")}>
              Simulation
            </Tab>
          </>
        )}
      </Box>
      {!configurator && (
        <Box sx={{ ml: 1 }}>
          <DataMenu />
        </Box>
      )}
      <Box sx={{ flex: 1 }} />
      <UpdateNotice />
      <FormulaColumnsButton />
      <FeedbackButton />
      <ExitButton />
    </Box>
  );
}

/** Opens the formula-columns dialog; red while a formula column has errors. */
function FormulaColumnsButton() {
  const { calculatedColumnsHasError } = useFormulaColumns();
  return (
    <Tooltip title={calculatedColumnsHasError ? "Some formula columns contain errors" : "Edit formula columns"}>
      <Box
        component="button"
        type="button"
        data-testid="formula-columns-button"
        disabled={!isAvailable("formulaColumns")}
        onClick={() => EventsEmit(PageEvent.ShowCalculatedColumnsModal)}
        sx={{
          display: "inline-flex",
          alignItems: "center",
          gap: 0.5,
          border: `1px solid ${calculatedColumnsHasError ? "#f87171" : colors.ombrelGray[300]}`,
          background: calculatedColumnsHasError ? "#fee2e2" : "#fff",
          borderRadius: "6px",
          px: 1.5,
          py: 0.5,
          fontFamily: "inherit",
          fontSize: 14,
          cursor: "pointer",
          "&:disabled": { cursor: "default", opacity: 0.45 },
        }}
      >
        {calculatedColumnsHasError ? (
          <WarningAmberIcon sx={{ fontSize: 18, color: "#dc2626" }} />
        ) : (
          <FunctionsIcon sx={{ fontSize: 18 }} />
        )}{" "}
        Formula Columns
      </Box>
    </Tooltip>
  );
}

function ExitButton() {
  const configurator = useConfiguratorMode();
  const { isLoading } = useLoading();
  const { isUnsaved } = useUnsavedChanges();
  const saveProject = useSaveProject();
  const navigate = useNavigate();

  const unload = async () => {
    try {
      await UnLoadProjectFile(true);
    } catch (err) {
      toast.error(errorText(err, "Failed to close the project"));
      return;
    }
    navigate("/");
  };

  const ask = useRef(async () => {});
  const saveAndExit = async () => {
    const outcome = await saveProject();
    // A change committed after the save's snapshot is in no file: ask again rather than unload.
    if (outcome === "saved") await unload();
    else if (outcome === "unsaved") await ask.current();
  };

  const { confirm, dialog } = useConfirm({
    title: "Unsaved changes",
    confirmText: "Exit without saving",
    declineText: "Cancel",
    secondaryAction: { text: "Save & Exit", onClick: () => void saveAndExit() },
  });
  ask.current = async () => {
    if (!isUnsaved() || (await confirm("You have unsaved changes. Are you sure you want to exit without saving?")))
      await unload();
  };

  const onClick = async () => {
    if (isLoading) return;
    if (configurator) {
      Quit();
      return;
    }
    await ask.current();
  };

  return (
    <>
      <IconButton
        aria-label="Exit project"
        title="Exit project"
        data-testid="exit-project"
        onClick={() => void onClick()}
        size="small"
        sx={{ opacity: isLoading ? 0.4 : 1, cursor: isLoading ? "default" : "pointer" }}
      >
        <LogoutIcon fontSize="small" />
      </IconButton>
      {dialog}
    </>
  );
}
