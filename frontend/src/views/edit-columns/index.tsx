import { Placeholder } from "../../shared/components/Placeholder";

export default function EditColumnsView() {
  return <Placeholder title="Columns" testId="view-edit-columns" />;
}
