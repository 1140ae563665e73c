import { Placeholder } from "../Placeholder";

export default function CategorizationsView() {
  return <Placeholder title="Categorizations" testId="view-categorizations" />;
}
