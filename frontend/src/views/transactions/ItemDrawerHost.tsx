import { lazy, Suspense } from "react";
import { useTransactionData } from "../../state/TransactionData";

const ItemDrawer = lazy(() => import("./ItemDrawer"));

/** The item drawer while it is open; its code loads the first time it opens. */
export function ItemDrawerHost() {
  const { drawerOpen } = useTransactionData();
  if (!drawerOpen) return null;
  return (
    <Suspense fallback={null}>
      <ItemDrawer />
    </Suspense>
  );
}
