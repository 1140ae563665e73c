export {
  VirtualGrid,
  layoutColumns,
  type GridColumn,
  type RowLook,
  type VirtualGridHandle,
  type VirtualGridProps,
} from "./VirtualGrid";
export {
  usePagedRows,
  pageStarts,
  pageStartOf,
  PAGE_SIZE,
  type PageLoader,
  type PagedRows,
  type PageResult,
  type Row,
} from "./pages";
