import { EditColumnsView } from "./EditColumnsView";

export default function EditColumnsRoute() {
  return <EditColumnsView />;
}
