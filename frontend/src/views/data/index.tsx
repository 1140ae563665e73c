import { Placeholder } from "../Placeholder";

export default function DataView() {
  return <Placeholder title="Grid" testId="view-data" />;
}
