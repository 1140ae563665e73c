// Keys of the simulation's cached results: what decides a result, with every
// definition normalised so that only its content counts.

#include <algorithm>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"
#include "legacy/model_json.hpp"
#include "processing/graph.hpp"

namespace app {

namespace {

// Every copied definition gets this fixed name, so definitions that differ only in name give the
// same key.
constexpr const char* kNormalisedName = "tmp";

void SortByName(std::vector<settings::AdjustmentColumn>& adjustments) {
  // stable_sort keeps adjustments with equal names in their given order, so the same input always
  // gives the same key order.
  std::stable_sort(adjustments.begin(), adjustments.end(),
                   [](const auto& a, const auto& b) { return a.Name < b.Name; });
}

}  // namespace

// Sorts the caller's vector in place, so the caller sees the new order. Adjustments with no
// calculated column are skipped, and a lookup error aborts the whole list.
util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> getAdjustmentCalcColsForCache(
    App& app, std::vector<settings::AdjustmentColumn>& adjustments, const std::string& categorization,
    const std::string& category) {
  SortByName(adjustments);
  std::vector<legacy::XmlElementTypeCalculatedColumn> out;
  for (const auto& adjustment : adjustments) {
    auto found = CalculatedColumnByName(app, adjustment.Name);
    if (!found) return util::Fail(found.error());
    if (!*found) continue;
    legacy::XmlElementTypeCalculatedColumn element = **found;
    element.Name = kNormalisedName;
    // For a formula on the categorization column with a category given, only that category's value
    // is kept. For example, values A, B, C with category B leave [B]. A category with no value
    // leaves the list empty.
    if (element.Column.Name == categorization && !category.empty()) {
      auto it =
          std::find_if(element.Values.begin(), element.Values.end(), [&](const auto& v) { return v.Key == category; });
      std::vector<legacy::XmlAdvancedFormulaValue> kept;
      if (it != element.Values.end()) kept.push_back(*it);
      element.Values = std::move(kept);
    }
    // Values are ordered by key, so their stored order does not change the key.
    std::stable_sort(element.Values.begin(), element.Values.end(),
                     [](const auto& a, const auto& b) { return a.Key < b.Key; });
    out.push_back(std::move(element));
  }
  return out;
}

// Sorts the caller's vector in place as above. Names without a matrix formula are skipped.
util::Result<std::vector<legacy::XmlElementTypeMatrixFormula>> getAdjustmentMatrixFormulasForCache(
    App& app, std::vector<settings::AdjustmentColumn>& adjustments) {
  SortByName(adjustments);
  std::vector<legacy::XmlElementTypeMatrixFormula> out;
  for (const auto& adjustment : adjustments) {
    auto found = GetMatrixFormula(app, adjustment.Name);
    if (!found) return util::Fail(found.error());
    if (!*found) continue;
    legacy::XmlElementTypeMatrixFormula element = **found;
    element.Name = kNormalisedName;
    out.push_back(std::move(element));
  }
  return out;
}

util::Result<std::string> getSimulationKpiDepsCacheHash(App& app, const legacy::XmlNode& node) {
  auto nodes = GetModelNodes(app);
  if (!nodes) return util::Fail(nodes.error());
  auto deps = processing::GetNodeDependencies(*nodes, node);
  if (!deps) return util::Fail(deps.error());
  // The key covers the node's model dependencies, so a change to any node it depends on gives a
  // different key.
  return cache::GenerateCacheKey(*deps);
}

// Works on a copy. Criteria on the categorization column are narrowed to the category: targets [X,
// Y] become [Y] for category Y, and [] for category Z. An empty category leaves every target as
// is.
std::vector<legacy::XmlCriterion> NormalisedCriteria(std::vector<legacy::XmlCriterion> criteria,
                                                     const std::string& categorization, const std::string& category) {
  if (!category.empty()) {
    for (auto& c : criteria) {
      if (c.Column.Name != categorization) continue;
      const bool has = std::find(c.Target.begin(), c.Target.end(), category) != c.Target.end();
      c.Target = has ? std::vector<std::string>{category} : std::vector<std::string>{};
    }
  }
  // Criteria are ordered by column name, so the order in which the slicer lists them does not
  // matter.
  std::stable_sort(criteria.begin(), criteria.end(),
                   [](const auto& a, const auto& b) { return a.Column.Name < b.Column.Name; });
  return criteria;
}

util::Result<std::string> generateSimulationTotalCacheKey(App& app, settings::SimulationKPISettings& kpi,
                                                          const legacy::XmlNode& kpi_node, const std::string& source,
                                                          const std::vector<legacy::XmlCriterion>& criteria,
                                                          const std::string& categorization,
                                                          const std::string& category) {
  // Both helpers reorder kpi.AdjustmentColumns in place, so the caller's settings come back sorted
  // by name.
  auto calc_cols = getAdjustmentCalcColsForCache(app, kpi.AdjustmentColumns, categorization, category);
  if (!calc_cols) return util::Fail(calc_cols.error());
  auto matrices = getAdjustmentMatrixFormulasForCache(app, kpi.AdjustmentColumns);
  if (!matrices) return util::Fail(matrices.error());
  // The KPI node's own formula is copied and renamed like the adjustments, so renaming the KPI
  // does not change the key.
  legacy::XmlElementTypeCalculatedColumn element = kpi_node.Element.CalculatedColumn;
  element.Name = kNormalisedName;
  auto deps = getSimulationKpiDepsCacheHash(app, kpi_node);
  if (!deps) return util::Fail(deps.error());
  // A fixed operation name leads the inputs. The criteria go in normalised, so only their content
  // counts.
  return cache::GenerateCacheKey(
      std::string_view("getSimulationTotalInternal"), kpi.Aggregation, kpi.ColumnName, kpi.IsSimulation, categorization,
      category, NormalisedCriteria(criteria, categorization, category), source, *calc_cols, *matrices, element, *deps);
}

}  // namespace app
