import { render } from "@testing-library/react";
import { useEffect, type ReactNode } from "react";
import { MemoryRouter, useLocation, type InitialEntry } from "react-router-dom";
import { Providers } from "../frame/Root";
import { useLoading } from "../state/Loading";

/** Where the router of the drawn screen stands now. */
export const where: { pathname: string; state: unknown } = { pathname: "", state: null };

function LoadedProject() {
  const { setLoadedFile } = useLoading();
  const loc = useLocation();
  Object.assign(where, { pathname: loc.pathname, state: loc.state });
  useEffect(() => setLoadedFile("/p/a.tulx"), [setLoadedFile]);
  return null;
}

/** Draws `ui` inside the app's providers at `entry`, with a project file loaded. */
export function renderLoaded(entry: InitialEntry, ui: ReactNode) {
  return render(
    <MemoryRouter initialEntries={[entry]}>
      <Providers>
        <LoadedProject />
        {ui}
      </Providers>
    </MemoryRouter>,
  );
}
