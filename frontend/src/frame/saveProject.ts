import { useCallback } from "react";
import { SaveProjectFile } from "../bridge/app";
import { errorText } from "../format/format";
import { toast } from "../shared/toast";
import { useUnsavedChanges } from "../state/UnsavedChanges";

/**
 * How a save before leaving the project ended: "saved" when the file holds every change,
 * "unsaved" when the save succeeded but the backend still holds changes (one committed
 * after the save took its snapshot), "failed" when the save failed (already reported).
 */
export type SaveOutcome = "saved" | "unsaved" | "failed";

/** Saves the open project for a step that leaves it (quit, unload, open another). */
export function useSaveProject(): () => Promise<SaveOutcome> {
  const { isUnsaved } = useUnsavedChanges();
  return useCallback(async () => {
    try {
      await SaveProjectFile();
    } catch (err) {
      toast.error(errorText(err, "Failed to save the project"));
      return "failed";
    }
    // The backend clears its flag only when nothing changed after the snapshot, and tells
    // the page before it answers; the page never clears it itself.
    return isUnsaved() ? "unsaved" : "saved";
  }, [isUnsaved]);
}
