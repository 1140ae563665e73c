import { useCallback, useEffect } from "react";
import { Box } from "@mui/material";
import { useSettings } from "../../state/Settings";
import { useEditMode } from "../../state/EditMode";
import { useSlicers } from "../../state/Slicers";
import { useLatest } from "../../shared/hooks";
import { NumberScope, useNumberScope } from "../../shared/components/numberScope";
import { abcColorsDiffer, settingsWithAbcColors } from "../../domain/categorizationEdit";
import { CategoryView } from "./CategoryView";
import { useCategorizations } from "../../state/Categorizations";
import { SidePanel } from "./SidePanel";
import { Title, Toolbar } from "./Toolbar";
import { useLeaveQuestion } from "./LeaveEditDialog";

/** The categorization overview: the list, the title and toolbar, and the category view. */
export default function CategorizationsView() {
  const store = useCategorizations();
  const storeRef = useLatest(store);
  const { updateCategorizationSettings } = useSettings();
  const { clearSlicers } = useSlicers();
  const { editMode, setLeaveHandler } = useEditMode();
  // the edit's Number fields: a refused text holds the save back, a typed number counts as a change
  const entries = useNumberScope();
  const leave = useLeaveQuestion(store.invalidName || entries.refused);

  // Saves the picked ABC colours, then a rename, then the definition; true when all of it was stored.
  const save = useCallback(async () => {
    const s = storeRef.current;
    const copy = s.editedCopy;
    const shown = s.shownCategorization;
    if (!copy || !shown) return false;
    if (s.editedAbcColors && abcColorsDiffer(s.editedAbcColors, s.storedAbcColors))
      await updateCategorizationSettings(
        settingsWithAbcColors(s.categorizationSettings, shown.Name, s.editedAbcColors),
      );
    let current = shown;
    if (copy.Name !== shown.Name) {
      const renamed = await s.rename(shown, copy.Name);
      if (!renamed) return false;
      current = renamed;
      clearSlicers();
    }
    const saved = await s.update({ ...copy, Name: current.Name });
    if (!saved) return false;
    s.setEditedCopy(saved);
    return true;
  }, [storeRef, updateCategorizationSettings, clearSlicers]);

  // Leaving edit mode with unsaved changes asks first.
  const { ask } = leave;
  useEffect(() => {
    if (!editMode) return;
    return setLeaveHandler(async () => {
      if (!storeRef.current.changesMade) return true;
      const answer = await ask();
      if (answer === "discard") storeRef.current.discardEdit();
      if (answer === "save") return save();
      return answer === "discard";
    });
  }, [editMode, setLeaveHandler, ask, save, storeRef]);

  const view = (
    <Box data-testid="view-categorizations" sx={{ display: "flex", height: "100%" }}>
      <SidePanel />
      <Box sx={{ flex: 1, p: 2, minWidth: 0 }}>
        {store.shownCategorization && (
          <>
            <Title />
            <Toolbar
              onCancel={() => {
                store.discardEdit();
                entries.restart();
              }}
              onSave={() => void save()}
              entries={entries}
            />
          </>
        )}
        <CategoryView />
      </Box>
      {leave.dialog}
    </Box>
  );
  return <NumberScope scope={entries}>{view}</NumberScope>;
}
