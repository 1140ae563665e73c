import { Placeholder } from "../Placeholder";

export default function KpiView() {
  return <Placeholder title="KPI" testId="view-kpi" />;
}
