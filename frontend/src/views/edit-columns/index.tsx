import { Placeholder } from "../Placeholder";

export default function EditColumnsView() {
  return <Placeholder title="Columns" testId="view-edit-columns" />;
}
