import { Placeholder } from "../Placeholder";

export default function CrossTableView() {
  return <Placeholder title="Cross Table" testId="view-crosstable" />;
}
