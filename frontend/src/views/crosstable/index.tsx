import { CrosstableDataProvider } from "./CrosstableDataProvider";
import CrossTableView from "./CrossTableView";

/** The Cross Table tab inside its data store. */
export default function CrossTableRoute() {
  return (
    <CrosstableDataProvider>
      <CrossTableView />
    </CrosstableDataProvider>
  );
}
