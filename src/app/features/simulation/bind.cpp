// The simulation feature's page operations.

#include "app/core/operation_binder.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/simulation/transactions.hpp"
#include "legacy/model_json.hpp"

namespace app {

util::Error BindSimulationOperations(host::Dispatcher& dispatcher, App& app) {
  OperationBinder bind(dispatcher, app);
  bind("CancelGetSimulationData", &App::CancelGetSimulationData);
  // Simulated totals, the sliced table of a batch, the simulation grid and making a
  // simulation column permanent.
  bind("PrepareSimulation", PrepareSimulation);
  bind("CleanupSimulation", CleanupSimulation);
  bind("GetSimulationTotal", GetSimulationTotal);
  bind("GetSimulationTotalWithLimitSlicer", GetSimulationTotalWithLimitSlicer);
  bind("GetSimulationGridData", GetSimulationGridData);
  bind("GetSimulationGridDataWithLimitSlicer", GetSimulationGridDataWithLimitSlicer);
  bind("ReplaceWithSimulationColumn", ReplaceWithSimulationColumn);

  // Item transactions and the stock graph.
  bind("GetE2ETransactionData", GetE2ETransactionData);
  bind("GetE2ETransactionSettings", GetE2ETransactionSettings);
  bind("UpdateE2ETransactionSettings", ModelEdit<UpdateE2ETransactionSettings>::Call);
  bind("GetLumexDrilldownColumnsByTable", GetLumexDrilldownColumnsByTable);
  bind("GetLumexDrilldownColumnsForGraph", GetLumexDrilldownColumnsForGraph);
  bind("GetLumexDrilldownDistinctColumnValues", GetLumexDrilldownDistinctColumnValues);
  bind("GetTransactionGraphData", GetTransactionGraphData);
  bind("GetTransactionWhatIfAdjustmentColumns", GetTransactionWhatIfAdjustmentColumns);
  return bind.Error();
}

}  // namespace app
