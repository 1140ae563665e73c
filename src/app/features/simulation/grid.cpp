// The simulation grid: a data-grid page whose simulated columns show the values the
// model gives with the adjustment columns standing in, the stored value kept beside
// each under "__orig__" and the column name; totals over every row under the criteria.

#include <algorithm>
#include <cmath>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/data_query.hpp"
#include "legacy/model_json.hpp"
#include "legacy/tables.hpp"
#include "util/numbers.hpp"

namespace app {

void to_json(nlohmann::ordered_json& j, const SimulationClickSlicerSetup& v) {
  j = nlohmann::ordered_json{{"adjustment_column_1", v.AdjustmentColumn1},
                             {"adjustment_column_2", v.AdjustmentColumn2},
                             {"simulation_kpi_columns", v.SimulationKpiColumns}};
}

void from_json(const nlohmann::ordered_json& j, SimulationClickSlicerSetup& v) {
  v = {};
  if (!j.is_object()) return;
  if (auto it = j.find("adjustment_column_1"); it != j.end() && it->is_string()) it->get_to(v.AdjustmentColumn1);
  if (auto it = j.find("adjustment_column_2"); it != j.end() && it->is_string()) it->get_to(v.AdjustmentColumn2);
  if (auto it = j.find("simulation_kpi_columns"); it != j.end() && it->is_array()) {
    for (const auto& c : *it) {
      if (c.is_string()) v.SimulationKpiColumns.push_back(c.get<std::string>());
    }
  }
}

namespace {

using Json = nlohmann::ordered_json;
using Results = std::map<std::string, processing::ItemValues>;

constexpr std::string_view kOrig = "__orig__";

double CellNumber(const Json& cell) { return cell.is_number() ? cell.get<double>() : 0.0; }

// The item key of an ID cell as the in-memory evaluation writes it.
std::string ItemKey(const Json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_number_integer()) return std::to_string(cell.get<std::int64_t>());
  if (cell.is_null()) return "";
  return cell.dump();
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::vector<std::string> computeEffectiveSimCols(const settings::SimulationSettings& doc,
                                                 const SimulationClickSlicerSetup& click) {
  if (!click.SimulationKpiColumns.empty()) return click.SimulationKpiColumns;
  std::vector<std::string> out;
  for (const auto& setup : doc.KPISetups) {
    for (const auto& kpi : setup.KPIs) {
      if (kpi.IsSimulation && !kpi.ColumnName.empty()) out.push_back(kpi.ColumnName);
    }
  }
  return out;
}

std::vector<settings::AdjustmentColumn> AppliedAdjustments(const settings::SimulationSettings& doc,
                                                           const SimulationClickSlicerSetup& click) {
  std::vector<std::string> wanted;
  for (const auto* name : {&click.AdjustmentColumn1, &click.AdjustmentColumn2}) {
    if (!name->empty()) wanted.push_back(*name);
  }
  if (wanted.empty()) {
    for (const auto* name : {&doc.PrimaryAdjustmentColumnToEdit, &doc.SecondaryAdjustmentColumnToEdit}) {
      if (!name->empty()) wanted.push_back(*name);
    }
  }
  std::vector<settings::AdjustmentColumn> out;
  for (const auto& a : doc.AdjustmentColumns) {
    for (const auto& w : wanted) {
      if (legacy::EqualFold(a.Name, w) || legacy::EqualFold(a.OrigName, w)) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

// Every node the simulation gives values to, by name; empty when nothing applies or the
// evaluation fails (the page then shows the stored values).
std::shared_ptr<const Results> buildSimulationResultForRows(App& app, const util::Context& ctx,
                                                           const std::vector<std::string>& sim_cols,
                                                           const std::vector<settings::AdjustmentColumn>& applied) {
  static const auto none = std::make_shared<const Results>();
  if (sim_cols.empty()) return none;
  auto model = GetModel(app);
  if (!model) return none;
  RewriteForAdjustments(model->Nodes, applied);
  std::vector<legacy::XmlNode> simulated;
  for (const auto& column : sim_cols) {
    for (const auto& node : model->Nodes) {
      if ((node.NodeType == legacy::kNodeTypeCalculatedColumn || node.NodeType == legacy::kNodeTypeMatrixFormula) &&
          ElementName(node) == column) {
        simulated.push_back(node);
        break;
      }
    }
  }
  const auto changed = SimulationChangedNodes(model->Nodes, applied, simulated);
  if (changed.empty()) return none;
  auto results = calculateNodesAndDependentNodesFromModelForSimulation(app, ctx, *model, changed);
  if (!results) {
    LogWarnf(app.Ctx().ctx, "error simulating in getSimulationGridDataInternal: %v", results.error());
    return none;
  }
  return *results;
}

// A simulated calculated column shown per category totals its formula over the simulated
// sums of the columns it builds on, like the simulated KPI tiles.
void PerCategoryTotals(App& app, const util::Context& ctx, const std::string& table,
                       const std::vector<legacy::XmlCriterion>& read_criteria,
                       const std::vector<legacy::XmlCriterion>& criteria, const std::vector<std::string>& sim_cols,
                       const std::vector<settings::AdjustmentColumn>& applied,
                       std::map<std::string, double>& column_totals) {
  const util::Context log_ctx = app.Ctx().ctx;
  auto nodes = GetModelNodes(app);
  if (!nodes) return;
  std::optional<SimRows> rows;
  for (const auto& name : sim_cols) {
    const legacy::XmlNode* node = nullptr;
    for (const auto& n : *nodes) {
      if (n.NodeType == legacy::kNodeTypeCalculatedColumn && n.Element.CalculatedColumn.Name == name) node = &n;
    }
    if (node == nullptr || !node->Element.CalculatedColumn.PerCategory) continue;
    if (!rows) {
      auto condition = BoundCriteriaWhereClause(read_criteria, legacy::kStateTable);
      if (!condition) {
        LogErrorf(log_ctx, "error getting criteria where clause in getSimulationGridDataInternal: %v",
                  condition.error());
        return;
      }
      rows.emplace();
      rows->ctx = ctx;
      rows->table = table;
      rows->condition = std::move(*condition);
      rows->key = cache::GenerateCacheKey(std::string_view("simulation grid"), table == legacy::kStateTable, criteria);
      auto id = getIdColumn(app);
      if (!id) return;
      auto ids = ReadSimIds(app.Current(), *rows, *id);
      if (!ids) {
        LogErrorf(log_ctx, "error querying ids in getSimulationGridDataInternal: %v", ids.error());
        return;
      }
      rows->ids = std::move(*ids);
    }
    settings::SimulationKPISettings kpi;
    kpi.ColumnName = name;
    kpi.AdjustmentColumns = applied;
    auto sums = getSimulationSums(app, *rows, "", *node, kpi, "");
    if (!sums) {
      LogErrorf(log_ctx, "error getting simulation sums for %s in getSimulationGridDataInternal: %v", name,
                sums.error());
      continue;
    }
    auto total = getPerCategoryTotal(app, table, node->Element.CalculatedColumn, rows->condition, *sums, applied);
    if (!total) {
      LogErrorf(log_ctx, "error getting per category total for %s in getSimulationGridDataInternal: %v", name,
                total.error());
      continue;
    }
    column_totals[name] = std::isfinite(*total) ? *total : 0.0;
  }
}

}  // namespace

bool simMatchesSearch(const Json& cell, const std::string& search) {
  auto [op, operand] = parseSearchOperator(search);
  auto number = util::ParseFloat(operand);
  if (!number) return false;
  const double v = CellNumber(cell);
  if (op == "<") return v < *number;
  if (op == ">") return v > *number;
  if (op == "<=") return v <= *number;
  if (op == ">=") return v >= *number;
  return v == *number;
}

namespace {

util::Result<DataHolder> getSimulationGridDataInternal(App& app, const std::string& table, std::int64_t limit,
                                                       std::int64_t offset, const std::string& sort_column,
                                                       const std::string& sort_direction, const std::string& search,
                                                       const std::string& search_column,
                                                       const std::vector<std::string>& columns,
                                                       std::vector<legacy::XmlCriterion> criteria,
                                                       const SimulationClickSlicerSetup& click) {
  const util::Context log_ctx = app.Ctx().ctx;
  criteria = WithTargets(std::move(criteria));
  const OpenProject open = app.Current();
  if (!open.Project) return DataHolder{};

  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) {
    LogErrorf(log_ctx, "error getting state table columns in getSimulationGridDataInternal: %v", catalogue.error());
    return util::Fail(catalogue.error());
  }
  const auto& [all_columns, type_map] = *catalogue;
  const StateColumns state = StateColumns::From(all_columns);
  auto shown = prepareAndValidateShownColumns(app, columns, all_columns);
  if (!shown) {
    LogErrorf(log_ctx, "error preparing columns to show in getSimulationGridDataInternal: %v", shown.error());
    return util::Fail(shown.error());
  }
  auto id = getIdColumn(app);
  if (!id) {
    LogErrorf(log_ctx, "error getting id column in getSimulationGridDataInternal: %v", id.error());
    return util::Fail(id.error());
  }

  auto doc_read = GetSimulationSettings(app);
  const settings::SimulationSettings doc = doc_read ? *doc_read : settings::SimulationSettings{};
  const std::vector<std::string> sim_cols = computeEffectiveSimCols(doc, click);
  const std::vector<settings::AdjustmentColumn> applied = AppliedAdjustments(doc, click);
  const bool sort_in_memory = Contains(sim_cols, sort_column);
  const bool search_in_memory = !search.empty() && Contains(sim_cols, search_column);
  const bool in_memory = sort_in_memory || search_in_memory;

  if (!Contains(*shown, *id)) shown->push_back(*id);
  for (const auto& c : click.SimulationKpiColumns) {
    if (state.Has(c) && !Contains(*shown, c)) shown->push_back(c);
  }

  const std::string key =
      cache::GenerateCacheKey(std::string_view("getSimulationGridDataInternal"), table, limit, offset, sort_column,
                              sort_direction, search, search_column, *shown, criteria, sim_cols, click, applied);
  if (auto cached = cache::GetFromCache<DataHolder>(key)) return *cached;

  auto sim_ctx = simContext(app);
  if (!sim_ctx) return util::Fail(sim_ctx.error());
  util::Context eval_ctx = *sim_ctx;
  std::string read_table = table;
  std::vector<legacy::XmlCriterion> read_criteria = criteria;
  SimScratchTable scratch;
  if (table == legacy::kStateTable && !criteria.empty()) {
    auto condition = BoundCriteriaWhereClause(criteria, legacy::kStateTable);
    if (condition && !scratch.Create(open, kSimGridPrefix, std::string(legacy::kStateTable), *condition)) {
      read_table = "`" + scratch.Name() + "`";
      read_criteria.clear();
      eval_ctx = withSimSlicedTable(*sim_ctx, scratch.Name(), cache::GenerateCacheKey(criteria));
    }
  }

  dataQueryParams params;
  params.table = read_table;
  params.columns = *shown;
  params.limit = in_memory ? -1 : limit;
  params.offset = in_memory ? 0 : offset;
  params.sortColumn = sort_in_memory ? "" : sort_column;
  params.sortDirection = sort_direction;
  params.search = search_in_memory ? "" : search;
  params.searchColumn = search_in_memory ? "" : search_column;
  params.criteria = read_criteria;
  auto sql = BuildDataQuery(params, state);
  if (!sql) {
    LogErrorf(log_ctx, "error getting data query in getSimulationGridDataInternal: %v", sql.error());
    return util::Fail(sql.error());
  }
  auto total = getTotalRowCountInternal(app, false);
  if (!total) {
    LogErrorf(log_ctx, "error getting total row count in getSimulationGridDataInternal: %v", total.error());
    return util::Fail(total.error());
  }
  auto filtered = getFilteredRowCount(app, read_table, read_criteria, params.search, params.searchColumn, false);
  if (!filtered) {
    LogErrorf(log_ctx, "error getting filtered row count in getSimulationGridDataInternal: %v", filtered.error());
    return util::Fail(filtered.error());
  }
  auto totals = getColumnTotals(app, read_table, *shown, params.search, params.searchColumn, read_criteria);
  if (!totals) {
    LogErrorf(log_ctx, "error getting column totals in getSimulationGridDataInternal: %v", totals.error());
    return util::Fail(totals.error());
  }

  std::vector<Json> rows;
  {
    auto result = open.Project->Db.Query(open.projectCtx, *sql);
    if (!result) {
      LogErrorf(log_ctx, "error getting data for query (%s) in getSimulationGridDataInternal: %v", *sql,
                result.error());
      return util::Fail(result.error());
    }
    while (result->Next()) {
      Json row = Json::object();
      for (std::size_t i = 0; i < shown->size(); ++i) {
        row[(*shown)[i]] = PageCell(*result, static_cast<int>(i), state.TypeOf((*shown)[i]) == "Date");
      }
      rows.push_back(std::move(row));
    }
    if (util::Error err = result->Err()) {
      LogErrorf(log_ctx, "error scanning data in getSimulationGridDataInternal: %v", err);
      return util::Fail(err);
    }
  }

  DataHolder out;
  out.total_row_count = *total;
  out.row_count = *filtered;
  std::map<std::string, double> column_totals = *totals;

  const auto shared_results = buildSimulationResultForRows(app, eval_ctx, sim_cols, applied);
  const Results& results = *shared_results;
  if (!results.empty()) {
    // The item keys of every row under the table, criteria and search, for the totals.
    std::optional<std::vector<std::string>> all_ids;
    dataQueryParams ids_params = params;
    ids_params.columns = {*id};
    ids_params.limit = -1;
    ids_params.offset = 0;
    ids_params.sortColumn.clear();
    if (auto ids_sql = BuildDataQuery(ids_params, state)) {
      if (auto id_rows = open.Project->Db.Query(eval_ctx, *ids_sql)) {
        all_ids.emplace();
        while (id_rows->Next()) all_ids->push_back(ItemKey(PageCell(*id_rows, 0, false)));
        if (id_rows->Err()) all_ids.reset();
      }
    }
    if (!all_ids) LogErrorf(log_ctx, "error querying ids in getSimulationGridDataInternal: %v", "");
    // Simulated columns first, then the other nodes the simulation changed.
    std::vector<std::string> order = sim_cols;
    for (const auto& [name, values] : results) {
      (void)values;
      const bool adjustment = std::any_of(applied.begin(), applied.end(), [&](const auto& a) {
        return legacy::EqualFold(a.Name, name) || legacy::EqualFold(a.OrigName, name);
      });
      if (!adjustment && !Contains(order, name)) order.push_back(name);
    }
    std::set<std::string> done;
    for (const auto& name : order) {
      auto it = results.find(name);
      if (it == results.end() || !done.insert(name).second) continue;
      const std::string orig_key = std::string(kOrig) + name;
      column_totals[orig_key] = column_totals.count(name) ? column_totals[name] : 0.0;
      double page_sum = 0;
      for (auto& row : rows) {
        if (!row.contains(name)) continue;
        auto value = it->second.find(ItemKey(row[*id]));
        if (value == it->second.end()) continue;
        row[orig_key] = row[name];
        const double v = std::isfinite(value->second) ? value->second : 0.0;
        row[name] = v;
        page_sum += v;
      }
      if (all_ids) {
        double sum = 0;
        for (const auto& item : *all_ids) {
          auto value = it->second.find(item);
          if (value != it->second.end() && std::isfinite(value->second)) sum += value->second;
        }
        column_totals[name] = sum;
      } else {
        column_totals[name] = page_sum;
      }
    }
  }

  if (!results.empty()) {
    PerCategoryTotals(app, eval_ctx, read_table, read_criteria, criteria, sim_cols, applied, column_totals);
  }

  if (in_memory) {
    if (search_in_memory) {
      std::erase_if(rows, [&](const Json& row) {
        auto it = row.find(search_column);
        return it == row.end() || !simMatchesSearch(*it, search);
      });
      out.row_count = static_cast<std::int64_t>(rows.size());
      for (const auto& name : sim_cols) {
        double sum = 0;
        for (const auto& row : rows) {
          if (auto it = row.find(name); it != row.end()) sum += CellNumber(*it);
        }
        column_totals[name] = sum;
      }
    }
    // The rows' order by their sort values, read once; only the page's rows are kept.
    std::vector<std::pair<double, std::size_t>> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto cell = sort_in_memory ? rows[i].find(sort_column) : rows[i].end();
      order[i] = {cell != rows[i].end() ? CellNumber(*cell) : 0.0, i};
    }
    if (sort_in_memory) {
      const bool desc = sort_direction == "desc";
      std::stable_sort(order.begin(), order.end(), [desc](const auto& a, const auto& b) {
        return desc ? a.first > b.first : a.first < b.first;
      });
    }
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)), rows.size());
    std::size_t last = rows.size();
    if (limit > 0 && first + static_cast<std::size_t>(limit) < last) last = first + static_cast<std::size_t>(limit);
    std::vector<Json> page;
    page.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) page.push_back(std::move(rows[order[k].second]));
    rows = std::move(page);
  }

  out.rows = std::move(rows);
  out.column_totals = std::move(column_totals);
  out.column_type_map = type_map;
  out.columns.emplace();
  for (const auto& name : *shown) out.columns->push_back({name, state.TypeOf(name)});
  // A cancelled simulation shows stored values: such a page is not kept.
  if (!eval_ctx.Err()) cache::StoreInCache<DataHolder>(key, out);
  return out;
}

}  // namespace

util::Result<DataHolder> GetSimulationGridData(App& app, std::int64_t limit, std::int64_t offset,
                                               const std::string& sort_column, const std::string& sort_direction,
                                               const std::string& search, const std::string& search_column,
                                               const std::vector<std::string>& columns,
                                               const std::vector<legacy::XmlCriterion>& criteria,
                                               const SimulationClickSlicerSetup& click_slicer) {
  return getSimulationGridDataInternal(app, std::string(legacy::kStateTable), limit, offset, sort_column,
                                       sort_direction, search, search_column, columns, criteria, click_slicer);
}

util::Result<DataHolder> GetSimulationGridDataWithLimitSlicer(
    App& app, std::int64_t limit, std::int64_t offset, const std::string& sort_column,
    const std::string& sort_direction, const std::string& search, const std::string& search_column,
    const std::vector<std::string>& columns, const std::vector<legacy::XmlCriterion>& criteria,
    const SimulationClickSlicerSetup& click_slicer, const LimitSlicer& limit_slicer) {
  return getSimulationGridDataInternal(app, getLimitSlicerSubTableQuery(limit_slicer, criteria), limit, offset,
                                       sort_column, sort_direction, search, search_column, columns, {}, click_slicer);
}

}  // namespace app
