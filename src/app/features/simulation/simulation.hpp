#pragma once

// The simulation feature: adjustment columns standing in for the columns they adjust,
// evaluated in memory for simulated KPI totals and the simulation grid; making a
// simulation column permanent; the hooks that follow columns through its documents.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.hpp"
#include "app/core/columns.hpp"
#include "app/features/views/views.hpp"
#include "app/settings/records.hpp"
#include "host/dispatcher.hpp"
#include "legacy/model.hpp"

namespace app {

// ---- records ----

// A simulated KPI total for the page.
struct SimulationKPIResult {
  double Count = 0;            // count
  double Min = 0;              // min
  double Max = 0;              // max
  double Avg = 0;              // avg
  double Sum = 0;              // sum
  std::int64_t Timestamp = 0;  // timestamp: Unix seconds at the start of the call

  friend bool operator==(const SimulationKPIResult&, const SimulationKPIResult&) = default;
};

void to_json(nlohmann::ordered_json& j, const SimulationKPIResult& v);

// The simulation setup of a drill-down from the simulation page.
struct SimulationClickSlicerSetup {
  std::string AdjustmentColumn1;                  // adjustment_column_1
  std::string AdjustmentColumn2;                  // adjustment_column_2
  std::vector<std::string> SimulationKpiColumns;  // simulation_kpi_columns

  friend bool operator==(const SimulationClickSlicerSetup&, const SimulationClickSlicerSetup&) = default;
};

void to_json(nlohmann::ordered_json& j, const SimulationClickSlicerSetup& v);
void from_json(const nlohmann::ordered_json& j, SimulationClickSlicerSetup& v);

// ---- scratch tables ----

// "sim_sliced_<n>" or "sim_grid_<n>": n grows across the process (seeded by the clock),
// so two calls never share a name.
std::string NewSimScratchTableName(std::string_view prefix);
inline constexpr std::string_view kSimSlicedPrefix = "sim_sliced_";
inline constexpr std::string_view kSimGridPrefix = "sim_grid_";

// A copy of the state table's rows under a condition, dropped when the holder goes;
// only the holder that created a table drops it.
class SimScratchTable {
 public:
  SimScratchTable() = default;
  SimScratchTable(const SimScratchTable&) = delete;
  SimScratchTable& operator=(const SimScratchTable&) = delete;
  ~SimScratchTable();
  // Creates "CREATE TABLE `name` AS SELECT * FROM <source> WHERE <condition>" under the
  // project context.
  util::Error Create(const OpenProject& open, std::string_view prefix, const std::string& source,
                     const SqlCondition& condition);
  const std::string& Name() const { return name_; }
  bool Active() const { return !name_.empty(); }

 private:
  OpenProject open_;
  std::string name_;
};

// The context that reads the table and keys in-memory results on the fingerprint.
util::Context withSimSlicedTable(const util::Context& ctx, const std::string& table, const std::string& fingerprint);

// ---- the sliced table of a batch of totals ----

util::Error PrepareSimulation(App& app, const std::vector<legacy::XmlCriterion>& criteria);
void CleanupSimulation(App& app);
// The simulation context; a cancelled one (or none, failing) between unload and load.
util::Result<util::Context> simContext(App& app);

// ---- settings ----

util::Result<settings::SimulationSettings> GetSimulationSettings(App& app);

// Hooks of the simulation's documents.
util::Error renameColumnInE2ETransactionSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInSimulationSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error removeColumnFromE2ETransactionSettings(App& app, const std::string& name);

util::Error removeColumnFromSimulationSettings(App& app, const std::string& name);

// ---- the model as a simulation sees it ----

// Rewrites every calculated column of the nodes so that references to each adjustment
// column's original name (whole "[name]" tokens, bindings and per-category formulas)
// name the adjustment column instead.
void RewriteForAdjustments(std::vector<legacy::XmlNode>& nodes,
                           const std::vector<settings::AdjustmentColumn>& adjustments);

// ---- simulated totals ----

util::Result<SimulationKPIResult> GetSimulationTotal(App& app, settings::SimulationKPISettings kpi,
                                                     const std::string& categorization, const std::string& category,
                                                     const std::vector<legacy::XmlCriterion>& criteria);

util::Result<SimulationKPIResult> GetSimulationTotalWithLimitSlicer(App& app, settings::SimulationKPISettings kpi,
                                                                    const std::string& categorization,
                                                                    const std::string& category,
                                                                    const std::vector<legacy::XmlCriterion>& criteria,
                                                                    const LimitSlicer& limit_slicer);

struct SimulatedKpi {
  double Sum = 0;
  double Min = 0;
  double Max = 0;
};

// The rows a simulated total runs over: the context that names the table to evaluate,
// the table and condition of the items, their ids, and the key of those rows (the
// slice's fingerprint and the criteria, never the ids themselves).
struct SimRows {
  util::Context ctx = util::Context::Background();
  std::string table;
  SqlCondition condition{"(1=1)"};
  std::vector<std::string> ids;
  std::string key;
};

// The distinct item ids of the rows' table under their condition.
util::Result<std::vector<std::string>> ReadSimIds(const OpenProject& open, const SimRows& rows,
                                                  const std::string& id_column);

// Sum, minimum and maximum of the node's simulated values over the rows' ids (an id
// without a value counts 0).
util::Result<SimulatedKpi> computeSimulatedKPI(App& app, const SimRows& rows,
                                               std::vector<settings::AdjustmentColumn> adjustments,
                                               const legacy::XmlNode& kpi_node, const std::string& categorization,
                                               const std::string& category);

// The simulated sums of the columns a per-category KPI builds on that depend on an
// adjusted column.
util::Result<std::map<std::string, double>> getSimulationSums(App& app, const SimRows& rows,
                                                              const std::string& categorization,
                                                              const legacy::XmlNode& kpi_node,
                                                              settings::SimulationKPISettings kpi,
                                                              const std::string& category);

// True when the node builds, directly or not, on a column one of the adjustments stands in for.
util::Result<bool> nodeDependsOnAdjustment(const std::vector<legacy::XmlNode>& nodes,
                                           const std::vector<settings::AdjustmentColumn>& adjustments,
                                           const legacy::XmlNode& node);

// The nodes a simulation evaluates again: every calculated column or matrix formula
// named like an adjustment column, then the extra nodes; each table once.
std::vector<legacy::XmlNode> SimulationChangedNodes(const std::vector<legacy::XmlNode>& nodes,
                                                    const std::vector<settings::AdjustmentColumn>& adjustments,
                                                    const std::vector<legacy::XmlNode>& extra);

// ---- cache keys ----

util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> getAdjustmentCalcColsForCache(
    App& app, std::vector<settings::AdjustmentColumn>& adjustments, const std::string& categorization,
    const std::string& category);

util::Result<std::vector<legacy::XmlElementTypeMatrixFormula>> getAdjustmentMatrixFormulasForCache(
    App& app, std::vector<settings::AdjustmentColumn>& adjustments);

util::Result<std::string> getSimulationKpiDepsCacheHash(App& app, const legacy::XmlNode& node);

// The criteria narrowed to the category on the categorization column, sorted by column.
std::vector<legacy::XmlCriterion> NormalisedCriteria(std::vector<legacy::XmlCriterion> criteria,
                                                     const std::string& categorization, const std::string& category);

util::Result<std::string> generateSimulationTotalCacheKey(App& app, settings::SimulationKPISettings& kpi,
                                                          const legacy::XmlNode& kpi_node, const std::string& source,
                                                          const std::vector<legacy::XmlCriterion>& criteria,
                                                          const std::string& categorization,
                                                          const std::string& category);

// ---- making a simulation column permanent ----

util::Error ReplaceWithSimulationColumn(App& app, const std::string& name);

// ---- the simulation grid ----

util::Result<DataHolder> GetSimulationGridData(App& app, std::int64_t limit, std::int64_t offset,
                                               const std::string& sort_column, const std::string& sort_direction,
                                               const std::string& search, const std::string& search_column,
                                               const std::vector<std::string>& columns,
                                               const std::vector<legacy::XmlCriterion>& criteria,
                                               const SimulationClickSlicerSetup& click_slicer);

util::Result<DataHolder> GetSimulationGridDataWithLimitSlicer(
    App& app, std::int64_t limit, std::int64_t offset, const std::string& sort_column,
    const std::string& sort_direction, const std::string& search, const std::string& search_column,
    const std::vector<std::string>& columns, const std::vector<legacy::XmlCriterion>& criteria,
    const SimulationClickSlicerSetup& click_slicer, const LimitSlicer& limit_slicer);

// True when the cell passes a search text with an optional comparison operator.
bool simMatchesSearch(const nlohmann::ordered_json& cell, const std::string& search);

// Binds the feature's page operations; app must outlive the dispatcher.
util::Error BindSimulationOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
