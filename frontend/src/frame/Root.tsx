import { Fragment, useEffect, useMemo, type ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { CssBaseline, ThemeProvider } from "@mui/material";
import { getBridge } from "../bridge/transport";
import { createAppTheme } from "../shared/palette";
import { ErrorBoundary } from "../shared/components/ErrorBoundary";
import { ConfiguratorModeProvider } from "../state/ConfiguratorMode";
import { LoadingProvider, useLoading } from "../state/Loading";
import { ZoomProvider } from "../state/Zoom";
import { VersionProvider } from "../state/Version";
import { UnsavedChangesProvider } from "../state/UnsavedChanges";
import { EditModeProvider } from "../state/EditMode";
import { ColumnsProvider } from "../state/Columns";
import { SettingsProvider } from "../state/Settings";
import { BrowserHostFrame } from "../host/BrowserHost";
import { App } from "./App";
import { SlicersProvider } from "../state/Slicers";
import { DataProvider } from "../state/Data";
import { ModelProvider } from "../state/Model";
import { CategorizationsProvider } from "../state/Categorizations";
import { ValuesProvider } from "../views/categorizations/ValuesProvider";
import { TransactionDataProvider } from "../state/TransactionData";
import { ItemDrawerHost } from "../views/transactions/ItemDrawerHost";
import { SimulationProviders } from "../views/simulation/providers";
import { CalculatedColumnsProvider, NodeDependenciesProvider } from "../state/FormulaColumns";
import { MatrixFormulasProvider } from "../state/MatrixFormulas";
import { RemoteProvider } from "../views/cloud/Remote";

/**
 * The stores of project data start afresh for every loaded project file (and
 * without one), so that nothing of one project reaches the next one's requests
 * or settings.
 */
function ProjectScope({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  return <Fragment key={loadedFile === null ? "none" : `file:${loadedFile}`}>{children}</Fragment>;
}

/**
 * The shared state providers, outermost first. The providers of the screens
 * (remote lists, slicers, grid data, model, dependencies, categorizations,
 * values per category, formula columns, matrix formulas, transactions)
 * follow the settings in that order as they are built.
 */
export function Providers({ children }: { children: ReactNode }) {
  const theme = useMemo(() => createAppTheme(), []);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <BrowserHostFrame>
        <ConfiguratorModeProvider>
          <LoadingProvider>
            <ZoomProvider>
              <VersionProvider>
                <UnsavedChangesProvider>
                  <EditModeProvider>
                    <ProjectScope>
                      <ColumnsProvider>
                        <SettingsProvider>
                          <RemoteProvider>
                            <SlicersProvider>
                              <DataProvider>
                                <ModelProvider>
                                  <NodeDependenciesProvider>
                                    <CategorizationsProvider>
                                      <ValuesProvider>
                                        <CalculatedColumnsProvider>
                                          <MatrixFormulasProvider>
                                            <SimulationProviders>
                                              <TransactionDataProvider>
                                                {children}
                                                <ItemDrawerHost />
                                              </TransactionDataProvider>
                                            </SimulationProviders>
                                          </MatrixFormulasProvider>
                                        </CalculatedColumnsProvider>
                                      </ValuesProvider>
                                    </CategorizationsProvider>
                                  </NodeDependenciesProvider>
                                </ModelProvider>
                              </DataProvider>
                            </SlicersProvider>
                          </RemoteProvider>
                        </SettingsProvider>
                      </ColumnsProvider>
                    </ProjectScope>
                  </EditModeProvider>
                </UnsavedChangesProvider>
              </VersionProvider>
            </ZoomProvider>
          </LoadingProvider>
        </ConfiguratorModeProvider>
      </BrowserHostFrame>
    </ThemeProvider>
  );
}

/** Tells the backend the page is ready once every listener of the first render is registered. */
function ReadyWhenMounted({ children }: { children: ReactNode }) {
  useEffect(() => {
    getBridge().ready();
  }, []);
  return <>{children}</>;
}

export function Root() {
  return (
    <ReadyWhenMounted>
      <ErrorBoundary name="global">
        <MemoryRouter>
          <Providers>
            <App />
          </Providers>
        </MemoryRouter>
      </ErrorBoundary>
    </ReadyWhenMounted>
  );
}
