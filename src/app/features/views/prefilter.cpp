// The pre-filter (the root node's criteria, which remove raw rows before anything is
// evaluated) and the previews of the raw rows it keeps or removes.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "legacy/criteria.hpp"
#include "legacy/model_json.hpp"
#include "legacy/tables.hpp"

namespace app {

namespace {

constexpr std::size_t kCandidateColumns = 10;
constexpr std::int64_t kRawPreviewRows = 100;

// The previews negate the folded condition when exactly one of these holds: the
// removed rows are asked for, or there are criteria at all. Without criteria the
// condition is 1=1, so the kept rows are then all rows and the removed ones none. The
// negation is the engine's: rows whose condition is NULL are kept.
bool NegatePreview(const std::vector<legacy::XmlCriterion>& criteria, bool excluded) {
  return excluded != !criteria.empty();
}

}  // namespace

util::Result<std::vector<legacy::XmlCriterion>> GetFilter(App& app) {
  auto root = getRootNode(app);
  if (!root) {
    LogErrorf(app.Ctx().ctx, "error getting root node in GetFilter: %v", root.error());
    return util::Fail(root.error());
  }
  return std::move(root->Element.Criteria);
}

util::Error UpdateFilter(App& app, const std::vector<legacy::XmlCriterion>& all_criteria) {
  const util::Context ctx = app.Ctx().ctx;
  // A criterion without targets removes nothing, and the engine could not convert it.
  const std::vector<legacy::XmlCriterion> criteria = WithTargets(all_criteria);
  // One the engine could not convert would fail every evaluation: it is refused, named.
  if (auto condition = ViewCriteriaCondition(criteria); !condition) {
    LogErrorf(ctx, "error converting criteria in UpdateFilter: %v", condition.error());
    return condition.error();
  }
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in UpdateFilter: %v", model.error());
    return model.error();
  }
  const std::string table(criteria.empty() ? legacy::kRawDataTable : legacy::kFilteredDataTable);
  for (auto& node : model->Nodes) {
    if (node.NodeType != legacy::kNodeTypeRoot) continue;
    node.Element.Criteria = criteria;
    node.TableName = table;
    node.Element.DataTableName = legacy::kRawDataTable;
    node.Element.FilteredTableName = table;
  }
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in UpdateFilter: %v", err);
    return err;
  }
  if (util::Error err = clearSavedTotalRowCount(app)) {
    LogErrorf(ctx, "error clearing total row count in UpdateFilter: %v", err);
    return err;
  }
  return {};
}

util::Result<DataHolder> GetFilterPreviewData(App& app, const std::vector<legacy::XmlCriterion>& criteria,
                                              bool excluded, std::int64_t limit, std::int64_t offset,
                                              const std::string& sort_column, const std::string& sort_direction,
                                              bool all_columns) {
  const util::Context ctx = app.Ctx().ctx;
  const std::string key = cache::GenerateCacheKey(std::string_view("GetFilterPreviewData"), criteria, excluded, limit,
                                                  offset, sort_column, sort_direction, all_columns);
  if (auto cached = cache::GetFromCache<DataHolder>(key)) return *cached;

  const OpenProject open = app.Current();
  if (!open.Project) return DataHolder{};

  auto imported = GetImportColumns(app);
  if (!imported) {
    LogErrorf(ctx, "error getting import columns in GetFilterPreviewData: %v", imported.error());
    return util::Fail(util::Error("failed getting import columns"));
  }
  std::map<std::string, std::string> types;
  for (const auto& c : *imported) types.emplace(c.Name, c.Type);

  auto shown = GetShownColumnsSettings(app);
  if (!shown) {
    LogErrorf(ctx, "error getting shown columns settings in GetFilterPreviewData: %v", shown.error());
    return util::Fail(util::Error("failed getting shown columns settings"));
  }

  std::vector<std::string> columns;
  if (all_columns) {
    for (const auto& c : *imported) columns.push_back(c.Name);
  } else {
    for (const auto& s : *shown) {
      if (types.contains(s.Name)) columns.push_back(s.Name);
    }
    if (columns.empty()) {
      for (std::size_t i = 0; i < imported->size() && i < kCandidateColumns; ++i)
        columns.push_back((*imported)[i].Name);
    }
    std::erase_if(columns, [&](const std::string& name) { return !validateExistingColumn(app, name); });
  }

  const bool negate = NegatePreview(criteria, excluded);
  dataQueryParams params;
  params.table = std::string(legacy::kRawDataTable);
  params.columns = columns;
  params.limit = limit;
  params.offset = offset;
  params.sortColumn = sort_column;
  params.sortDirection = sort_direction;
  params.criteria = criteria;
  params.negate = negate;
  auto sql = getDataQuery(app, params);
  if (!sql) {
    LogErrorf(ctx, "error getting data query in GetFilterPreviewData: %v", sql.error());
    // A list the database could not parse is told as it is, naming the limit; any other
    // failure (a criterion that cannot be converted) is named after the fixed text.
    if (sql.error().Is(legacy::ErrCriteriaNesting())) return util::Fail(sql.error());
    return util::Fail(util::Errorf("failed generating data query: %w", sql.error()));
  }

  DataHolder out;
  out.rows.emplace();
  {
    auto rows = open.Project->Db.Query(open.projectCtx, *sql);
    if (!rows) {
      LogErrorf(ctx, "error getting data for query (%s) in GetFilterPreviewData: %v", *sql, rows.error());
      return util::Fail(util::Error("failed getting data for query"));
    }
    std::vector<bool> is_date(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto it = types.find(columns[i]);
      is_date[i] = it != types.end() && it->second == "Date";
    }
    while (rows->Next()) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (std::size_t i = 0; i < columns.size(); ++i) {
        row[columns[i]] = PageCell(*rows, static_cast<int>(i), is_date[i]);
      }
      out.rows->push_back(std::move(row));
    }
    if (util::Error err = rows->Err()) {
      LogErrorf(ctx, "error scanning data in GetFilterPreviewData: %v", err);
      return util::Fail(util::Error("failed scanning data for query"));
    }
  }

  auto count = getFilteredRowCount(app, std::string(legacy::kRawDataTable), criteria, "", "", negate);
  if (!count) {
    LogErrorf(ctx, "error getting row count in GetFilterPreviewData: %v", count.error());
    return util::Fail(util::Error("failed getting row count"));
  }

  out.row_count = *count;
  out.total_row_count = *count;
  out.column_totals.emplace();
  out.column_type_map = types;
  out.columns.emplace();
  for (const auto& name : columns) {
    auto it = types.find(name);
    out.columns->push_back({name, it == types.end() ? std::string("Text") : it->second});
  }
  cache::StoreInCache<DataHolder>(key, out);
  return out;
}

util::Result<std::int64_t> GetFilterPreviewDataCount(App& app, const std::vector<legacy::XmlCriterion>& criteria,
                                                     bool excluded) {
  return getFilteredRowCount(app, std::string(legacy::kRawDataTable), criteria, "", "",
                             NegatePreview(criteria, excluded));
}

util::Result<DataHolder> GetRawPreviewData(App& app) {
  return GetFilterPreviewData(app, {}, false, kRawPreviewRows, 0, "", "asc", true);
}

}  // namespace app
