import { Box } from "@mui/material";
import { useSettings } from "../../frame/providers/Settings";
import { CategoryView } from "./CategoryView";
import { useCategorizations } from "../../frame/providers/Categorizations";
import { SidePanel } from "./SidePanel";
import { Title, Toolbar } from "./Toolbar";

/** The categorization overview: the list, the title and toolbar, and the category view. */
export default function CategorizationsView() {
  const store = useCategorizations();
  const { loadSettings } = useSettings();

  // Drops the edit: the shown categorization again, with the stored colours.
  const cancel = () => {
    void loadSettings();
    store.setEditedCopy(store.shownCategorization);
  };

  // The editor saves a rename first, then the definition.
  const save = async () => {
    const copy = store.editedCopy;
    const shown = store.shownCategorization;
    if (!copy || !shown) return;
    let current = shown;
    if (copy.Name !== shown.Name) {
      const renamed = await store.rename(shown, copy.Name);
      if (!renamed) return;
      current = renamed;
    }
    const saved = await store.update({ ...copy, Name: current.Name });
    if (saved) store.setEditedCopy(saved);
  };

  return (
    <Box data-testid="view-categorizations" sx={{ display: "flex", height: "100%" }}>
      <SidePanel />
      <Box sx={{ flex: 1, p: 2, minWidth: 0 }}>
        {store.shownCategorization && (
          <>
            <Title />
            <Toolbar onCancel={cancel} onSave={() => void save()} />
          </>
        )}
        <CategoryView />
      </Box>
    </Box>
  );
}
