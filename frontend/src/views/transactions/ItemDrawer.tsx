import { useEffect, useState } from "react";
import { Box, CircularProgress, Typography } from "@mui/material";
import { listenAll, PageEvent } from "../../bridge/events";
import { useSettings } from "../../state/Settings";
import { Modal } from "../../shared/components/Modal";
import { BetaBadge } from "../../shared/components/Marks";
import { colors } from "../../shared/palette";
import { DrawerHeader } from "./DrawerHeader";
import { ItemHistoryStrip } from "./ItemHistoryStrip";
import { ItemInfoView } from "./ItemInfoView";
import { TransactionGraph } from "./TransactionGraph";
import { TransactionTableView } from "./TransactionTableView";
import { useTransactionData, type DrawerView } from "../../state/TransactionData";
import { useItemValue } from "./useActiveCategory";

function ItemDrawerTitle() {
  const { referenceVal } = useTransactionData();
  const { settings } = useSettings();
  const column = settings?.InfoViewSettings?.description_column ?? "";
  const description = useItemValue(column || null, referenceVal);
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 1.5 }}>
      <Typography data-testid="drawer-item" sx={{ fontSize: 22, fontWeight: 700 }}>
        {referenceVal ?? ""}
      </Typography>
      {column && description !== null && (
        <>
          <Box sx={{ width: "1px", alignSelf: "stretch", background: colors.ombrelGray[300] }} />
          <Typography sx={{ fontSize: 16 }}>{String(description)}</Typography>
        </>
      )}
    </Box>
  );
}

function ItemDrawerTabs({ view, onChange }: { view: DrawerView; onChange(v: DrawerView): void }) {
  const { hasLumexData, referenceVal } = useTransactionData();
  const tabs: { view: DrawerView; label: string; beta: boolean }[] = [
    ...(hasLumexData && referenceVal !== null
      ? [
          { view: "graph" as const, label: "Transaction Graph ", beta: true },
          { view: "table" as const, label: "Transaction Table ", beta: true },
        ]
      : []),
    { view: "info", label: "Info", beta: false },
  ];
  return (
    <Box role="tablist" sx={{ display: "flex", gap: 2, borderBottom: `1px solid ${colors.ombrelGray[200]}` }}>
      {tabs.map((t) => (
        <Box
          key={t.view}
          role="tab"
          component="button"
          type="button"
          aria-selected={view === t.view}
          onClick={() => onChange(t.view)}
          sx={{
            border: "none",
            background: "none",
            cursor: "pointer",
            fontFamily: "inherit",
            fontSize: 14,
            fontWeight: 600,
            py: 1,
            px: 0.5,
            display: "flex",
            alignItems: "center",
            gap: 0.5,
            borderBottom: view === t.view ? `3px solid ${colors.darkForest[900]}` : "3px solid transparent",
          }}
        >
          {t.label}
          {t.beta && <BetaBadge />}
        </Box>
      ))}
    </Box>
  );
}

/** The full-screen dialog of one item: information, transaction table and stock graph. */
export default function ItemDrawer() {
  const { closeDrawer, initialView, hasLumexData, referenceVal, transactionSettings, graphDataLoading } =
    useTransactionData();
  const [chosen, setChosen] = useState<DrawerView>(initialView ?? "graph");
  const [editMode, setEditMode] = useState(false);
  const needsReference = hasLumexData && !!transactionSettings && !transactionSettings.reference_id_column;

  // a project that just got end-to-end data but no reference column goes to the column setup
  useEffect(() => {
    if (needsReference) setChosen("graph");
  }, [needsReference]);
  useEffect(
    () =>
      listenAll([
        [
          PageEvent.LumexImportDone,
          () => {
            if (needsReference) setChosen("graph");
          },
        ],
      ]),
    [needsReference],
  );

  const view: DrawerView = hasLumexData ? chosen : "info";
  const showsTransactions = hasLumexData && referenceVal !== null;

  return (
    <Modal open onClose={closeDrawer} size="screen" closeText="Close" title={<ItemDrawerTitle />} testId="item-drawer">
      <DrawerHeader view={view} editMode={editMode} onToggleEdit={() => setEditMode((e) => !e)} />
      <ItemHistoryStrip />
      <ItemDrawerTabs view={view} onChange={setChosen} />
      <Box sx={{ position: "relative", height: "calc(100vh - 400px)", minHeight: 300, overflowY: "auto", pt: 1 }}>
        {view === "info" && <ItemInfoView editMode={editMode} />}
        {view === "table" && showsTransactions && <TransactionTableView />}
        {view === "graph" && showsTransactions && <TransactionGraph editMode={editMode} />}
        {view === "graph" && graphDataLoading && (
          <Box
            data-testid="graph-loading"
            sx={{
              position: "absolute",
              inset: 0,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              pointerEvents: "none",
            }}
          >
            <CircularProgress />
          </Box>
        )}
      </Box>
    </Modal>
  );
}
