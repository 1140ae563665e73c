import { Placeholder } from "../../shared/components/Placeholder";

export default function SimulationView() {
  return <Placeholder title="Simulation" testId="view-simulation" />;
}
