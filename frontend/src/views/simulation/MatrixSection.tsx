// Placeholder replaced by the matrix editor.
import type { ReactNode } from "react";
import type { AdjColumn } from "../../domain/simulationKpis";

export interface MatrixEditorState {
  changes: boolean;
  save(): Promise<void>;
}

export interface MatrixSectionProps {
  adj: AdjColumn;
  other: AdjColumn | undefined;
  secondary: boolean;
  leading: ReactNode;
  onState(state: MatrixEditorState | null): void;
  pageHasChanges: boolean;
  saving: boolean;
  onSave(): void;
}

export function MatrixSection(props: MatrixSectionProps) {
  return <>{props.leading}{props.adj.name}</>;
}
