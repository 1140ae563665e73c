import { useEffect, type ReactNode } from "react";
import { Route, Routes, useLocation, useNavigate } from "react-router-dom";
import { listenAll, PageEvent } from "../bridge/events";
import { useLoading } from "../state/Loading";
import { useConfiguratorMode } from "../state/ConfiguratorMode";
import { DialogHost } from "./DialogHost";
import { ErrorBoundary } from "../shared/components/ErrorBoundary";
import { FrameLayout, StartLayout } from "./Layouts";
import { MissingDimensionNotice } from "./MissingDimensionNotice";
import { StartPage } from "./StartPage";
import { ToastArea } from "../shared/components/ToastArea";
import { useHasAccessKey } from "../shared/feedback";
import CategorizationsView from "../views/categorizations";
import KpiView from "../views/kpi";
import CrossTableView from "../views/crosstable";
import DataView from "../views/datagrid/DataGridView";
import EditColumnsView from "../views/edit-columns";
import SimulationView from "../views/simulation";

function Screen({ name, children }: { name: string; children: ReactNode }) {
  const canComment = useHasAccessKey();
  return (
    <ErrorBoundary key={name} name={name} canComment={canComment}>
      {children}
    </ErrorBoundary>
  );
}

/** Mirrors the page's path on the document for tools that look at it. */
function RouteMarker() {
  const { pathname } = useLocation();
  useEffect(() => {
    document.documentElement.dataset.route = pathname;
  }, [pathname]);
  return null;
}

/** The routes of a loaded project; in configurator mode only two exist. */
function ProjectRoutes() {
  const configurator = useConfiguratorMode();
  return (
    <Routes>
      <Route element={<FrameLayout />}>
        <Route
          path="/categorizations"
          element={
            <Screen name="categorizations">
              <MissingDimensionNotice />
              <CategorizationsView />
            </Screen>
          }
        />
        {configurator ? (
          <Route
            path="/edit-columns"
            element={
              <Screen name="edit-columns">
                <EditColumnsView />
              </Screen>
            }
          />
        ) : (
          <>
            <Route
              path="/kpi"
              element={
                <Screen name="kpi">
                  <KpiView />
                </Screen>
              }
            />
            <Route
              path="/crosstable"
              element={
                <Screen name="crosstable">
                  <CrossTableView />
                </Screen>
              }
            />
            <Route
              path="/data"
              element={
                <Screen name="data">
                  <DataView />
                </Screen>
              }
            />
            <Route
              path="/simulation"
              element={
                <Screen name="simulation">
                  <SimulationView />
                </Screen>
              }
            />
          </>
        )}
        <Route path="*" element={null} />
      </Route>
    </Routes>
  );
}

/** Follows the project's loading and unloading, and draws the routes and the dialog host. */
export function App() {
  const { isProjectLoaded, setLoadedFile } = useLoading();
  const navigate = useNavigate();

  useEffect(
    () =>
      listenAll([
        [
          PageEvent.LoadProject,
          (path) => {
            setLoadedFile(typeof path === "string" ? path : String(path ?? ""));
            navigate("/categorizations");
          },
        ],
        [
          PageEvent.UnloadProject,
          () => {
            setLoadedFile(null);
            navigate("/");
          },
        ],
      ]),
    [navigate, setLoadedFile],
  );

  return (
    <>
      <RouteMarker />
      {isProjectLoaded ? (
        <ProjectRoutes />
      ) : (
        <StartLayout>
          <Screen name="home">
            <StartPage />
          </Screen>
        </StartLayout>
      )}
      <DialogHost />
      <ToastArea />
    </>
  );
}
