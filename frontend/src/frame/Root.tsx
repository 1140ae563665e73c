import { Fragment, useEffect, useMemo, type ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { CssBaseline, ThemeProvider } from "@mui/material";
import { getBridge } from "../bridge/transport";
import { createAppTheme } from "../shared/palette";
import { ErrorBoundary } from "../shared/components/ErrorBoundary";
import { ConfiguratorModeProvider } from "./providers/ConfiguratorMode";
import { LoadingProvider, useLoading } from "./providers/Loading";
import { ZoomProvider } from "./providers/Zoom";
import { VersionProvider } from "./providers/Version";
import { UnsavedChangesProvider } from "./providers/UnsavedChanges";
import { EditModeProvider } from "./providers/EditMode";
import { ColumnsProvider } from "./providers/Columns";
import { SettingsProvider } from "./providers/Settings";
import { BrowserHostFrame } from "../host/BrowserHost";
import { App } from "./App";
import { SlicersProvider } from "./providers/Slicers";
import { DataProvider } from "./providers/Data";
import { ModelProvider } from "./providers/Model";
import { CategorizationsProvider } from "./providers/Categorizations";
import { ValuesProvider } from "../views/categorizations/ValuesProvider";
import { TransactionDataProvider } from "./providers/TransactionData";
import { ItemDrawerHost } from "../views/transactions/ItemDrawerHost";
import { SimulationProviders } from "../views/simulation/providers";
import { CalculatedColumnsProvider, NodeDependenciesProvider } from "./providers/FormulaColumns";
import { MatrixFormulasProvider } from "./providers/MatrixFormulas";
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
