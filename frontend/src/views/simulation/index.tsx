import { Placeholder } from "../Placeholder";

export default function SimulationView() {
  return <Placeholder title="Simulation" testId="view-simulation" />;
}
