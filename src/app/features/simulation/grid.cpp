// The simulation grid: a data-grid page whose simulated columns show the values the
// model gives with the adjustment columns standing in, the stored value kept beside
// each under "__orig__" and the column name; totals over every row under the criteria.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/row_order.hpp"
#include "legacy/model_json.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "util/numbers.hpp"

namespace app {

// The JSON keys here are the ones from_json reads back below.
void to_json(nlohmann::ordered_json& j, const SimulationClickSlicerSetup& v) {
  j = nlohmann::ordered_json{{"adjustment_column_1", v.AdjustmentColumn1},
                             {"adjustment_column_2", v.AdjustmentColumn2},
                             {"simulation_kpi_columns", v.SimulationKpiColumns}};
}

// The setup is reset first. Input that is not an object leaves it empty, keys of the wrong type
// are ignored, and array entries that are not strings are skipped.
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
using Results = processing::RowResults;

// Prefix for the stored value kept beside a simulated cell. A column "Sales" keeps its stored
// value under "__orig__Sales".
constexpr std::string_view kOrig = "__orig__";

// Null, text and any other non-number cell count as 0.
double CellNumber(const Json& cell) { return cell.is_number() ? cell.get<double>() : 0.0; }

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A non-empty click list replaces the document's list outright. Otherwise every simulation KPI
// that has a column, over all setups in order, is used. Duplicates are kept.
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

// Same precedence as the simulated columns: the click's adjustment names when either is set, else
// the document's primary and secondary. Matches ignore case and may hit Name or OrigName. The
// output follows the document's order, and each column is added at most once because of the break.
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
  // One shared empty result serves every case where nothing applies, so callers always get a
  // non-null pointer.
  static const auto none = std::make_shared<const Results>();
  if (sim_cols.empty()) return none;
  auto model = GetModel(app);
  if (!model) return none;
  // The nodes are rewritten before the simulated nodes are picked, so the copies pushed below
  // carry the rewrite.
  RewriteForAdjustments(model->Nodes, applied);
  std::vector<legacy::XmlNode> simulated;
  // Only the first calculated-column or matrix-formula node with the name is taken. A name without
  // such a node is skipped.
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
  // A failed evaluation is logged and yields the empty result, so the page falls back to stored
  // values instead of failing.
  if (!results) {
    LogWarnf(app.Ctx().ctx, "error simulating in getSimulationGridDataInternal: %v", results.error());
    return none;
  }
  return *results;
}

// A simulated calculated column shown per category totals its formula over the simulated
// sums of the columns it builds on, like the simulated KPI tiles. source and criteria are
// the page's own (the state table or a limit slicer's selection): they key the sums, so
// that no two selections share them; table is what is read (a scratch copy, perhaps).
void PerCategoryTotals(App& app, const util::Context& ctx, const std::string& source, const std::string& table,
                       const std::vector<legacy::XmlCriterion>& read_criteria,
                       const std::vector<legacy::XmlCriterion>& criteria, const std::vector<std::string>& sim_cols,
                       const std::vector<settings::AdjustmentColumn>& applied,
                       std::map<std::string, double>& column_totals) {
  // The rows shared by all per-category columns are built once, for the first such column. A
  // failure while building them stops every total. A failure for one column only skips that
  // column, which keeps the total it already had.
  const util::Context log_ctx = app.Ctx().ctx;
  auto nodes = GetModelNodes(app);
  if (!nodes) return;
  std::optional<SimRows> rows;
  for (const auto& name : sim_cols) {
    const legacy::XmlNode* node = nullptr;
    // No break here: when several calculated columns share the name, the last one wins.
    for (const auto& n : *nodes) {
      if (n.NodeType == legacy::kNodeTypeCalculatedColumn && n.Element.CalculatedColumn.Name == name) node = &n;
    }
    if (node == nullptr || !node->Element.CalculatedColumn.PerCategory) continue;
    if (!rows) {
      // read_criteria is empty when a scratch copy already holds the selection, so the condition
      // then selects every row of that copy.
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
      // The key uses source and criteria, not the scratch table's name, so the same selection keys
      // the same sums across calls.
      rows->key = cache::GenerateCacheKey(std::string_view("simulation grid"), source, criteria);
      auto id = getIdColumn(app);
      // Without an ID column the totals are left as they are, with no log.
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
    // A NaN or infinite total is shown as 0.
    column_totals[name] = std::isfinite(*total) ? *total : 0.0;
  }
}

}  // namespace

// The operator and the number come from the search text. An operand that isn't a number matches
// nothing, and a cell that isn't a number compares as 0. Any other operator, or none, means
// equality. For example, ">=5" against a cell of 7 matches.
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

// A column the simulation gave values to.
struct SimColumn {
  std::string name;
  // Borrowed from the RowResults it was found in, so it stays valid only while those results are
  // alive.
  const processing::RowValues* values;
};

// The simulated columns first, then the other nodes the simulation changed (not the
// adjustments), each once.
std::vector<SimColumn> SimColumns(const processing::RowResults& results, const std::vector<std::string>& sim_cols,
                                  const std::vector<settings::AdjustmentColumn>& applied) {
  // The simulated columns come first, in their own order. Every other result column that is not an
  // applied adjustment follows, in the order the results iterate.
  std::vector<std::string> order = sim_cols;
  for (const auto& [name, values] : results.columns) {
    (void)values;
    const bool adjustment = std::any_of(applied.begin(), applied.end(), [&](const auto& a) {
      return legacy::EqualFold(a.Name, name) || legacy::EqualFold(a.OrigName, name);
    });
    if (!adjustment && !Contains(order, name)) order.push_back(name);
  }
  std::vector<SimColumn> out;
  for (const auto& name : order) {
    const processing::RowValues* values = results.Find(name);
    // A name with no values in the results is dropped, for example a simulated column the
    // evaluation did not change.
    if (values == nullptr) continue;
    if (std::any_of(out.begin(), out.end(), [&](const SimColumn& c) { return c.name == name; })) continue;
    out.push_back({name, values});
  }
  return out;
}

// The slot of the item an ID cell names; other than text cells name none (the
// evaluation refuses such keys).
std::optional<std::size_t> SlotOf(const processing::SimItems& items, const Json& cell) {
  if (!cell.is_string()) return std::nullopt;
  // FindKey gives no slot for an ID that the evaluation did not see.
  return items.FindKey(cell.get_ref<const std::string&>());
}

Json GridRow(const dbtools::Rows& result, const std::vector<std::string>& shown, const std::vector<bool>& is_date) {
  Json row = Json::object();
  // Cells are read by position, so shown and is_date must line up with the query's columns.
  for (std::size_t i = 0; i < shown.size(); ++i) row[shown[i]] = PageCell(result, static_cast<int>(i), is_date[i]);
  return row;
}

// The rows of a query over the shown columns; with positions, only the rows at those
// positions of the result, in that order.
util::Result<std::vector<Json>> ReadGridRows(const OpenProject& open, const std::string& sql,
                                             const std::vector<std::string>& shown, const std::vector<bool>& is_date,
                                             const std::vector<std::size_t>* positions) {
  std::vector<Json> out;
  std::unordered_map<std::size_t, std::size_t> wanted;
  // In positions mode the output is pre-sized and each wanted result position maps to its output
  // index. Result rows that aren't wanted are stepped over but still fetched.
  if (positions != nullptr) {
    out.resize(positions->size());
    for (std::size_t k = 0; k < positions->size(); ++k) wanted.emplace((*positions)[k], k);
    // No positions means no rows, so the query is not run.
    if (positions->empty()) return out;
  }
  auto result = open.Project->Db.Query(open.projectCtx, sql);
  if (!result) return util::Fail(result.error());
  for (std::size_t i = 0; result->Next(); ++i) {
    if (positions == nullptr) {
      out.push_back(GridRow(*result, shown, is_date));
    } else if (auto at = wanted.find(i); at != wanted.end()) {
      out[at->second] = GridRow(*result, shown, is_date);
    }
  }
  // A cursor error shows up only after iteration ends, so it is checked here.
  if (util::Error err = result->Err()) return util::Fail(err);
  return out;
}

// Every row of a query whose first column is the ID: the slot of its item, its row id
// (when row_id names it) and the numbers of the other columns.
struct BulkRows {
  std::vector<std::optional<std::size_t>> slots;
  std::vector<std::int64_t> rowids;
  std::vector<std::vector<double>> stored;
};

// Expects the ID as columns[0]. A non-empty row_id is put in front of it, which shifts every
// column by lead. For example, with columns {ID, A, B} and row_id set, the query reads rowid, ID,
// A, B: the ID is read at 1, and stored[0] and stored[1] take A and B from 2 and 3.
util::Result<BulkRows> ReadBulk(const OpenProject& open, dataQueryParams params, const StateColumns& state,
                                const processing::SimItems& items, const std::string& row_id) {
  const std::vector<std::string> columns = params.columns;
  if (!row_id.empty()) params.columns.insert(params.columns.begin(), row_id);
  auto sql = BuildDataQuery(params, state);
  if (!sql) return util::Fail(sql.error());
  const int lead = row_id.empty() ? 0 : 1;
  std::vector<bool> is_date(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) is_date[k] = state.TypeOf(columns[k]) == "Date";
  BulkRows out;
  // One vector of stored numbers for each column after the ID.
  out.stored.resize(columns.empty() ? 0 : columns.size() - 1);
  auto result = open.Project->Db.Query(open.projectCtx, *sql);
  if (!result) return util::Fail(result.error());
  while (result->Next()) {
    if (lead > 0) out.rowids.push_back(result->Int(0));
    // An ID that is not text gets no slot, like an ID the evaluation did not see.
    out.slots.push_back(result->ColumnType(lead) == dbtools::Value::Type::Text ? items.FindKey(result->TextView(lead))
                                                                               : std::nullopt);
    for (std::size_t k = 0; k < out.stored.size(); ++k) {
      const int column = lead + 1 + static_cast<int>(k);
      // is_date is indexed by the caller's columns, so k + 1 skips the ID.
      out.stored[k].push_back(CellNumber(PageCell(*result, column, is_date[k + 1])));
    }
  }
  if (util::Error err = result->Err()) return util::Fail(err);
  return out;
}

// Builds one page of the grid. Values of simulated columns cannot be sorted or searched in SQL.
// When the sort or the search is on such a column, every row is read and sorted, filtered and
// paged in memory. Otherwise SQL pages the rows. In both paths the page's simulated cells and the
// column totals are then overwritten with simulated values.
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
  // No open project gives an empty page, not an error.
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
  // A document that can't be read is treated as empty: no simulation columns and no adjustments,
  // unless the click names them.
  const settings::SimulationSettings doc = doc_read ? *doc_read : settings::SimulationSettings{};
  const std::vector<std::string> sim_cols = computeEffectiveSimCols(doc, click);
  const std::vector<settings::AdjustmentColumn> applied = AppliedAdjustments(doc, click);
  const bool sort_in_memory = Contains(sim_cols, sort_column);
  const bool search_in_memory = !search.empty() && Contains(sim_cols, search_column);
  const bool in_memory = sort_in_memory || search_in_memory;

  // The ID is always read, because simulated values are looked up by it. The click's KPI columns
  // are added when the state table has them.
  if (!Contains(*shown, *id)) shown->push_back(*id);
  for (const auto& c : click.SimulationKpiColumns) {
    if (state.Has(c) && !Contains(*shown, c)) shown->push_back(c);
  }

  // The key is built after shown has been extended and includes the click setup and the applied
  // adjustments, so each one gets its own cached page.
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
  // Only inside the inner branch does reading switch to a scratch copy holding the criteria's
  // selection, with no criteria of its own and an evaluation context bound to that copy. When the
  // condition doesn't build, the state table is read under the criteria.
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
  // In memory, SQL returns every row unpaged, and the sort or search on the simulated column is
  // left to the code below.
  params.limit = in_memory ? -1 : limit;
  params.offset = in_memory ? 0 : offset;
  params.sortColumn = sort_in_memory ? "" : sort_column;
  // The direction is passed on even when the sort column is cleared, because the in-memory sort
  // reads it too.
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
  // With an in-memory search the SQL search is empty, so this count covers every row under the
  // criteria. It is replaced by the number of matches later.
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

  DataHolder out;
  out.total_row_count = *total;
  out.row_count = *filtered;
  // Starts from the SQL totals of stored values. Simulated columns are overwritten below.
  std::map<std::string, double> column_totals = *totals;

  // Evaluated on eval_ctx, so a scratch selection limits the evaluation to the same rows that are
  // read.
  const auto shared_results = buildSimulationResultForRows(app, eval_ctx, sim_cols, applied);
  const processing::RowResults& results = *shared_results;
  const std::vector<SimColumn> sim = SimColumns(results, sim_cols, applied);
  std::vector<bool> is_date(shown->size());
  for (std::size_t i = 0; i < shown->size(); ++i) is_date[i] = state.TypeOf((*shown)[i]) == "Date";
  // The table by its own name (not a limited selection), whose rows can be read by row id.
  const std::string plain = scratch.Active()               ? scratch.Name()
                            : table == legacy::kStateTable ? std::string(legacy::kStateTable)
                                                           : std::string();

  std::vector<Json> rows;
  // The simulated columns' totals over the rows a search kept, and the slots of every
  // row under the criteria and the stored columns' search.
  std::map<std::string, double> searched_totals;
  // Stays unset when there are no results or the ID read fails. The totals then fall back to the
  // sum over the page.
  std::optional<std::vector<std::optional<std::size_t>>> all_slots;
  if (!in_memory) {
    auto page = ReadGridRows(open, *sql, *shown, is_date, nullptr);
    if (!page) {
      LogErrorf(log_ctx, "error getting data for query (%s) in getSimulationGridDataInternal: %v", *sql, page.error());
      return util::Fail(page.error());
    }
    rows = std::move(*page);
    if (!results.empty()) {
      // Reading the whole evaluated table with no criteria and no search means every evaluated row
      // is a grid row, so the slots come straight from the results without a query.
      if (!plain.empty() && read_criteria.empty() && params.search.empty()) {
        // Every row of the evaluated table.
        all_slots.emplace(results.rows->size());
        for (std::size_t row = 0; row < results.rows->size(); ++row) (*all_slots)[row] = results.rows->Slot(row);
      } else {
        // Otherwise the filtered query is run again for the IDs only. The sort is dropped because
        // it doesn't change the sums.
        dataQueryParams ids_params = params;
        ids_params.columns = {*id};
        ids_params.sortColumn.clear();
        // A failure here is logged but not returned: the page still shows, and its totals fall
        // back to the page sum.
        auto bulk = ReadBulk(open, ids_params, state, *results.rows, "");
        if (bulk) {
          all_slots = std::move(bulk->slots);
        } else {
          LogErrorf(log_ctx, "error querying ids in getSimulationGridDataInternal: %v", bulk.error());
        }
      }
    }
  } else {
    // Every row's sort and search values, read once; only the page's rows are read whole.
    dataQueryParams bulk_params = params;
    std::string row_id;
    if (!plain.empty()) {
      // With a row id, the page's rows can later be fetched by id instead of by reading the query
      // again.
      if (auto name = processing::RowIdName(open.Project->Db, plain)) row_id = std::move(*name);
    }
    // The bulk read holds the ID followed by each shown column that is simulated, whether through
    // sim_cols or through the results.
    bulk_params.columns = {*id};
    std::vector<std::string> bulk_names;
    for (const auto& name : *shown) {
      const bool simulated = Contains(sim_cols, name) ||
                             std::any_of(sim.begin(), sim.end(), [&](const SimColumn& c) { return c.name == name; });
      if (simulated && name != *id) bulk_names.push_back(name);
    }
    bulk_params.columns.insert(bulk_params.columns.end(), bulk_names.begin(), bulk_names.end());
    // With no results every slot is empty, so value_of falls back to the stored numbers.
    static const processing::SimItems kNoRows;
    auto bulk = ReadBulk(open, bulk_params, state, results.empty() ? kNoRows : *results.rows, row_id);
    if (!bulk) {
      LogErrorf(log_ctx, "error getting data in getSimulationGridDataInternal: %v", bulk.error());
      return util::Fail(bulk.error());
    }
    // Each bulk column's simulated values, or null when the evaluation gave none for it.
    std::vector<const processing::RowValues*> bulk_values(bulk_names.size(), nullptr);
    for (std::size_t k = 0; k < bulk_names.size(); ++k) {
      for (const auto& c : sim) {
        if (c.name == bulk_names[k]) bulk_values[k] = c.values;
      }
    }
    // A shown simulated column's number of a row: its simulated value, else the stored one.
    auto value_of = [&](const std::string& name, std::size_t i) -> std::optional<double> {
      auto at = std::find(bulk_names.begin(), bulk_names.end(), name);
      if (at == bulk_names.end()) return std::nullopt;
      const std::size_t k = static_cast<std::size_t>(at - bulk_names.begin());
      const auto& slot = bulk->slots[i];
      // The simulated value is used only when the row has a slot and the column holds a value for
      // that slot. A NaN or infinite value becomes 0.
      if (bulk_values[k] != nullptr && slot && bulk_values[k]->present[*slot]) {
        const double v = bulk_values[k]->values[*slot];
        return std::isfinite(v) ? v : 0.0;
      }
      return bulk->stored[k][i];
    };
    // Positions index the bulk rows, starting in the order of the SQL result.
    std::vector<std::size_t> positions(bulk->slots.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    all_slots = bulk->slots;
    if (search_in_memory) {
      std::erase_if(positions, [&](std::size_t i) {
        auto v = value_of(search_column, i);
        // A row is dropped when its search column isn't among the bulk columns (no value) or its
        // value fails the search.
        return !v || !simMatchesSearch(Json(*v), search);
      });
      // The match count replaces the SQL count, which ignored this search.
      out.row_count = static_cast<std::int64_t>(positions.size());
    }
    if (sort_in_memory) {
      std::vector<std::pair<double, std::size_t>> order(positions.size());
      for (std::size_t k = 0; k < positions.size(); ++k) {
        // Missing values sort as 0. stable_sort keeps the SQL order among equal values.
        order[k] = {value_of(sort_column, positions[k]).value_or(0.0), positions[k]};
      }
      const bool desc = sort_direction == "desc";
      std::stable_sort(order.begin(), order.end(),
                       [desc](const auto& a, const auto& b) { return desc ? a.first > b.first : a.first < b.first; });
      for (std::size_t k = 0; k < order.size(); ++k) positions[k] = order[k].second;
    }
    // The offset is clamped to [0, size], and a limit of 0 or less takes the rest. For example, 25
    // positions with offset 20 and limit 10 give rows 20 to 24, which is 5 rows.
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)), positions.size());
    std::size_t last = positions.size();
    if (limit > 0 && first + static_cast<std::size_t>(limit) < last) last = first + static_cast<std::size_t>(limit);
    const std::vector<std::size_t> page_positions(positions.begin() + first, positions.begin() + last);
    util::Result<std::vector<Json>> page = std::vector<Json>();
    // With row ids, the page's rows are fetched by id from the plain table in page order. Without
    // them, the query is read again and the rows at the page's positions are picked out.
    if (!row_id.empty()) {
      std::vector<std::int64_t> ids;
      ids.reserve(page_positions.size());
      for (std::size_t i : page_positions) ids.push_back(bulk->rowids[i]);
      page = ReadRowsById(open, ids, *shown, is_date, row_id, "`" + plain + "`");
    } else {
      page = ReadGridRows(open, *sql, *shown, is_date, &page_positions);
    }
    if (!page) {
      LogErrorf(log_ctx, "error reading the page in getSimulationGridDataInternal: %v", page.error());
      return util::Fail(page.error());
    }
    rows = std::move(*page);
    // With an in-memory search, the simulated columns' totals cover every matching row, not only
    // the page.
    if (search_in_memory) {
      for (const auto& name : sim_cols) {
        double sum = 0;
        for (std::size_t i : positions) sum += value_of(name, i).value_or(0.0);
        searched_totals[name] = sum;
      }
    }
  }

  // The page's simulated cells, the stored value kept beside each; totals over all rows.
  for (const auto& c : sim) {
    const std::string orig_key = std::string(kOrig) + c.name;
    // The stored total is saved under the orig key before the column's own total is overwritten.
    column_totals[orig_key] = column_totals.count(c.name) ? column_totals[c.name] : 0.0;
    double page_sum = 0;
    for (auto& row : rows) {
      // The column may be simulated without being shown, and then there is no cell to replace.
      if (!row.contains(c.name)) continue;
      auto slot = SlotOf(*results.rows, row[*id]);
      // A row without a slot or a simulated value keeps its stored cell and gets no orig key.
      if (!slot || !c.values->present[*slot]) continue;
      row[orig_key] = row[c.name];
      // A NaN or infinite simulated value is shown as 0 and added to the page sum as 0.
      const double v = std::isfinite(c.values->values[*slot]) ? c.values->values[*slot] : 0.0;
      row[c.name] = v;
      page_sum += v;
    }
    // The total covers every row under the criteria that has a simulated value. NaN and infinite
    // values are left out.
    if (all_slots) {
      double sum = 0;
      for (const auto& slot : *all_slots) {
        if (!slot || !c.values->present[*slot]) continue;
        const double v = c.values->values[*slot];
        if (std::isfinite(v)) sum += v;
      }
      column_totals[c.name] = sum;
    } else {
      column_totals[c.name] = page_sum;
    }
  }

  // Per-category columns replace the row sum with a total of their formula.
  if (!results.empty()) {
    PerCategoryTotals(app, eval_ctx, table, read_table, read_criteria, criteria, sim_cols, applied, column_totals);
  }
  // Applied last, so a searched total overrides both the row sum and a per-category total.
  for (const auto& [name, sum] : searched_totals) column_totals[name] = sum;

  out.rows = std::move(rows);
  out.column_totals = std::move(column_totals);
  out.column_type_map = type_map;
  out.columns.emplace();
  // The column list follows the shown order, including the ID and the click columns added above.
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
  // Reads the state table under the given criteria.
  return getSimulationGridDataInternal(app, std::string(legacy::kStateTable), limit, offset, sort_column,
                                       sort_direction, search, search_column, columns, criteria, click_slicer);
}

util::Result<DataHolder> GetSimulationGridDataWithLimitSlicer(
    App& app, std::int64_t limit, std::int64_t offset, const std::string& sort_column,
    const std::string& sort_direction, const std::string& search, const std::string& search_column,
    const std::vector<std::string>& columns, const std::vector<legacy::XmlCriterion>& criteria,
    const SimulationClickSlicerSetup& click_slicer, const LimitSlicer& limit_slicer) {
  // The slicer's table is built from the criteria, so the internal call gets no criteria, and the
  // table's name takes their place in the cache keys.
  auto table = LimitSlicerTable(app, "GetSimulationGridDataWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  return getSimulationGridDataInternal(app, *table, limit, offset, sort_column, sort_direction, search, search_column,
                                       columns, {}, click_slicer);
}

}  // namespace app
