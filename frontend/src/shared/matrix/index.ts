export { MatrixGrid, MatrixGridRow, type MatrixGridProps, type BulkKind } from "./MatrixGrid";
export { cellKey, cellValue, mergePriority, setCell, setCells, zeroCells, type MatrixCell } from "./cells";
