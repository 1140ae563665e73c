// Leaving a column setup after a refused save of the open project's data: its derived tables may
// be half updated, so the whole model is recalculated under the busy overlay.

import { useCallback } from "react";
import { RecalculateAllData } from "../../bridge/app";
import { errorText } from "../../format/format";
import { toast } from "../../shared/toast";
import { useLoading } from "../../state/Loading";

export function useRevertRefused() {
  const loading = useLoading();
  return useCallback(async () => {
    loading.add();
    loading.setText("Reverting changes");
    try {
      await RecalculateAllData();
    } catch (err) {
      toast.error(errorText(err, "Failed to revert the changes"));
    } finally {
      loading.done();
    }
  }, [loading]);
}
