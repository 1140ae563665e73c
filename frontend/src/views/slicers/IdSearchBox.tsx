import { useEffect, useRef, useState } from "react";
import { Box, InputBase } from "@mui/material";
import SearchIcon from "@mui/icons-material/Search";
import { useDebounced } from "../../shared/hooks";
import { colors } from "../../shared/palette";
import { useSlicers } from "../../state/Slicers";

/** Milliseconds of quiet typing before the ID search is applied. */
export const ID_SEARCH_DELAY = 300;

/**
 * The ID search of the slicer bar. Typing is never blocked: the box stays enabled
 * while views load, and the text is applied once typing pauses.
 */
export function IdSearchBox({ column }: { column: string }) {
  const { idSearch, setIdColumnSearch } = useSlicers();
  const [text, setText] = useState(idSearch);
  const settled = useDebounced(text, ID_SEARCH_DELAY);
  const applied = useRef(idSearch);

  // A search changed elsewhere (Clear all) replaces the typed text.
  useEffect(() => {
    if (idSearch === applied.current) return;
    applied.current = idSearch;
    setText(idSearch);
  }, [idSearch]);

  useEffect(() => {
    if (settled === applied.current) return;
    applied.current = settled;
    setIdColumnSearch(settled);
  }, [settled, setIdColumnSearch]);

  return (
    <Box
      sx={{
        display: "flex",
        alignItems: "center",
        border: `1px solid ${colors.ombrelGray[300]}`,
        borderRadius: 1,
        px: 0.5,
      }}
    >
      <SearchIcon sx={{ fontSize: 16 }} />
      <InputBase
        placeholder={`Search ${column}`}
        value={text}
        onChange={(e) => setText(e.target.value)}
        sx={{ fontSize: 13 }}
        inputProps={{ "data-testid": "id-search" }}
      />
    </Box>
  );
}
