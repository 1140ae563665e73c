// The data grid: pages of the state table with row counts and column totals, the
// totals of selected rows and single-item value lookups.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/read_pass.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/row_order.hpp"
#include "app/features/views/scan_totals.hpp"
#include "app/features/views/views.hpp"
#include "dates/dates.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

// Serves pages of table rows to a grid, together with the matching row count, the table's full row
// count, per-column totals and single-row value lookups by id. getDataInternal is the hub. It
// prepares the query through PrepareRowQuery and checks the result cache. It then starts
// CountAndTotals beside the page read, and reads the page either by row ids from a ready
// background row order or through the SQL query. Count and totals come from the cache, from one
// parallel scan of the state table, or from separate count and sum queries. PageCell turns each
// cell into JSON and renders date columns as UTC text.
template <>
struct util::fields::Describe<app::DataHolder> {
  using R = app::DataHolder;
  // These field names become the JSON keys that to_json writes for a DataHolder, in this order.
  static constexpr auto kFields =
      std::make_tuple(F("columns", &R::columns), F("rows", &R::rows), F("row_count", &R::row_count),
                      F("total_row_count", &R::total_row_count), F("column_totals", &R::column_totals),
                      F("column_type_map", &R::column_type_map));
};

namespace app {

namespace {

// NaN and infinities become 0.0 so they can be written as JSON numbers; finite values pass through
// unchanged.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// "2006-01-02T15:04:05.999999Z": a date-time in UTC, trailing zeros of the fraction left out.
std::string DateTimeText(calculation::DateTime t) {
  using namespace std::chrono;
  // floor rounds toward negative infinity, so the fraction computed below is never negative, even
  // for times before the epoch.
  const auto secs = floor<seconds>(t);
  // Only whole seconds are formatted here; the fraction is appended by hand below.
  std::string out = dates::Format(sys_seconds(secs), "2006-01-02T15:04:05");
  // frac is counted in ticks of t's duration; the six-digit padding below treats it as
  // microseconds, so 0.25 s gives 250000.
  const auto frac = (t - secs).count();
  if (frac > 0) {
    std::string digits = std::to_string(frac);
    // Left-padding to six places keeps leading zeros: frac 5000 becomes "005000", trimming
    // trailing zeros leaves "005", and the result ends ".005Z".
    digits.insert(0, 6 - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  // A time on a whole second gets no fraction at all, for example "...T15:04:05Z".
  return out + "Z";
}

// The negate flag is part of the key, so a count and its negated count are cached apart;
// CountAndTotals passes negate false and so shares entries with getFilteredRowCount.
std::string FilteredRowCountKey(const std::string& table, const std::vector<legacy::XmlCriterion>& criteria,
                                const std::string& search, const std::string& search_column, bool negate) {
  return cache::GenerateCacheKey(std::string_view("getFilteredRowCount"), table, criteria, search, search_column,
                                 negate);
}

// Shared by CountAndTotals and getColumnTotals, so totals cached by either are found by the other
// for the same table, columns, search and criteria.
std::string ColumnTotalsKey(const std::string& table, const std::vector<std::string>& columns,
                            const std::string& search, const std::string& search_column,
                            const std::vector<legacy::XmlCriterion>& criteria) {
  return cache::GenerateCacheKey(std::string_view("getColumnTotals"), table, columns, search, search_column, criteria);
}

// Keeps only the requested columns typed "Number", in requested order and with duplicates kept;
// every other column gets no total.
std::vector<std::string> NumberColumns(const StateColumns& state, const std::vector<std::string>& columns) {
  std::vector<std::string> numbers;
  for (const auto& c : columns) {
    if (state.TypeOf(c) == "Number") numbers.push_back(c);
  }
  return numbers;
}

// A per-category column's total is its categories' total, not the sum of its cells.
util::Error ApplyPerCategoryTotals(App& app, const std::string& table, const std::vector<std::string>& numbers,
                                   const std::vector<legacy::XmlCriterion>& criteria,
                                   std::map<std::string, double>& totals) {
  // The criteria are bound only when the first per-category column is met, so with none of them no
  // condition is ever built.
  std::optional<SqlCondition> condition;
  for (const auto& name : numbers) {
    auto column = CalculatedColumnByName(app, name);
    // A failed lookup aborts the whole call, while a null result or a column that is not
    // per-category keeps its summed value.
    if (!column) return column.error();
    if (!*column || !(*column)->PerCategory) continue;
    if (!condition) {
      auto bound = BoundCriteriaWhereClause(criteria, legacy::kStateTable);
      if (!bound) return bound.error();
      condition = std::move(*bound);
    }
    // Overwrites the summed entry for this name with the category total.
    auto total = getPerCategoryTotal(app, table, **column, *condition, {}, {});
    if (!total) return total.error();
    totals[name] = Finite(*total);
  }
  return {};
}

// The query parameters that sum columns over every row matching the search and criteria.
dataQueryParams SumParams(const std::string& table, const std::vector<std::string>& numbers, const std::string& search,
                          const std::string& search_column, const std::vector<legacy::XmlCriterion>& criteria) {
  // Only the filter inputs, the sum flag and limit -1 are set; sort and offset keep their
  // defaults, which cannot change a sum.
  dataQueryParams params;
  params.table = table;
  params.columns = numbers;
  params.limit = -1;
  params.search = search;
  params.searchColumn = search_column;
  params.criteria = criteria;
  params.sum = true;
  return params;
}

// The matching row count and the column totals of the state table read together by
// row-id ranges in parallel; nullopt where that pass does not apply.
util::Result<std::optional<std::pair<std::int64_t, std::map<std::string, double>>>> ScanStateTableTotals(
    App& app, const OpenProject& open, const std::vector<std::string>& columns, const std::string& search,
    const std::string& search_column, const std::vector<legacy::XmlCriterion>& criteria) {
  using Out = std::optional<std::pair<std::int64_t, std::map<std::string, double>>>;
  // catalogue->first is the typed column list that StateColumns is built from.
  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) return util::Fail(catalogue.error());
  const StateColumns state = StateColumns::From(catalogue->first);
  const std::vector<std::string> numbers = NumberColumns(state, columns);
  // With no number columns the pass does not apply; the caller then falls back to getColumnTotals,
  // which returns an empty map.
  if (numbers.empty()) return Out();
  auto row_id = processing::RowIdName(open.Project->Db, legacy::kStateTable);
  // Without a row-id column the table cannot be split into id ranges, so the pass does not apply.
  if (!row_id) return Out();

  const dataQueryParams params = SumParams(std::string(legacy::kStateTable), numbers, search, search_column, criteria);
  // The full SQL and the bare condition come from the same params, so the parallel scan filters
  // exactly as the single query would.
  auto sql = BuildDataQuery(params, state);
  if (!sql) return util::Fail(sql.error());
  auto condition = BuildDataCondition(params, state);
  if (!condition) return util::Fail(condition.error());
  auto scanned = ScanCountAndSums(open, *condition, numbers, *sql, *row_id);
  if (!scanned) return util::Fail(scanned.error());
  // ScanCountAndSums returning nullopt means the range pass declined; it is not an error.
  if (!*scanned) return Out();

  std::map<std::string, double> totals;
  // The sums are positional and follow the order of numbers.
  for (std::size_t i = 0; i < numbers.size(); ++i) totals[numbers[i]] = Finite((*scanned)->sums[i]);
  // The same per-category override as in getColumnTotals, so both paths yield the same totals.
  if (util::Error err = ApplyPerCategoryTotals(app, std::string(legacy::kStateTable), numbers, criteria, totals)) {
    return util::Fail(err);
  }
  // The count comes from the same pass that produced the sums.
  return Out(std::in_place, (*scanned)->count, std::move(totals));
}

// The matching row count (count, when known, is used as it is) and the column totals
// of a filter, each from the data cache or read and cached; over the state table both
// are read in one pass by row-id ranges in parallel where that gives the same values.
util::Result<std::pair<std::int64_t, std::map<std::string, double>>> CountAndTotals(
    App& app, const OpenProject& open, const std::string& table, const std::vector<std::string>& columns,
    const std::string& search, const std::string& search_column, const std::vector<legacy::XmlCriterion>& criteria,
    std::optional<std::int64_t> count) {
  const util::Context ctx = app.Ctx().ctx;
  const std::string count_key = FilteredRowCountKey(table, criteria, search, search_column, false);
  const std::string totals_key = ColumnTotalsKey(table, columns, search, search_column, criteria);
  // A count that is already known, such as the size of a row order, skips the cache lookup.
  if (!count) {
    if (auto cached = cache::GetFromCache<std::int64_t>(count_key)) count = *cached;
  }
  auto cached_totals = cache::GetFromCache<std::map<std::string, double>>(totals_key);
  // The scan is tried only when the totals are not cached and the table is the state table; when
  // the totals are cached, only the count needs reading, by its own query.
  if (!cached_totals && table == legacy::kStateTable) {
    auto scanned = ScanStateTableTotals(app, open, columns, search, search_column, criteria);
    if (!scanned) {
      LogErrorf(ctx, "error getting column totals in getDataInternal: %v", scanned.error());
      return util::Fail(scanned.error());
    }
    if (*scanned) {
      // A known count is kept over the scanned one, and only a scanned count is written to the
      // cache.
      if (!count) {
        count = (*scanned)->first;
        cache::StoreInCache<std::int64_t>(count_key, *count);
      }
      // Both keys are stored, so the next call with the same filter is served from the cache.
      cache::StoreInCache<std::map<std::string, double>>(totals_key, (*scanned)->second);
      return std::pair(*count, std::move((*scanned)->second));
    }
  }

  // The count query runs on a separate read through ReadBeside while the totals are read on this
  // thread. The lambda captures by reference, and the job is waited on before either error is
  // returned.
  std::future<util::Result<std::int64_t>> filtered_job;
  if (!count) {
    filtered_job =
        ReadBeside(app, [&] { return getFilteredRowCount(app, table, criteria, search, search_column, false); });
  }
  // Cached totals are used even when the count still has to be read.
  auto totals = cached_totals ? util::Result<std::map<std::string, double>>(std::move(*cached_totals))
                              : getColumnTotals(app, table, columns, search, search_column, criteria);
  if (filtered_job.valid()) {
    auto filtered = filtered_job.get();
    if (!filtered) {
      LogErrorf(ctx, "error getting filtered row count in getDataInternal: %v", filtered.error());
      return util::Fail(filtered.error());
    }
    // From here on count always holds a value: it was passed in, found in the cache, or read by
    // the job.
    count = *filtered;
  }
  if (!totals) {
    LogErrorf(ctx, "error getting column totals in getDataInternal: %v", totals.error());
    return util::Fail(totals.error());
  }
  return std::pair(*count, std::move(*totals));
}

}  // namespace

// Non-date columns return their stored value as is. Every non-null cell of a date column goes
// through FormulaValue. A null cell is null in either kind of column.
nlohmann::ordered_json PageCell(const dbtools::Rows& rows, int column, bool date_column) {
  switch (rows.ColumnType(column)) {
    case dbtools::Value::Type::Null:
      return nullptr;
    case dbtools::Value::Type::Integer:
      if (!date_column) return rows.Int(column);
      break;
    case dbtools::Value::Type::Real:
      // Reals pass through Finite, so NaN and infinities are written as 0.
      if (!date_column) return Finite(rows.Real(column));
      break;
    case dbtools::Value::Type::Text:
    case dbtools::Value::Type::Blob:
      if (!date_column) return rows.Text(column);
      break;
  }
  // Reached only for non-null cells of date columns.
  const calculation::Value v = processing::FormulaValue(rows, column, true);
  // A date-column cell that does not read as a date-time is returned as a number, and as 0 if it
  // is not finite.
  if (!v.IsDateTime()) return Finite(v.number());
  return DateTimeText(v.datetime());
}

void to_json(nlohmann::ordered_json& j, const DataHolder& v) { j = util::fields::ToJson(v); }

// A rough size for cache accounting: the struct itself, plus string lengths for the columns and
// ApproxBytes for the rows, totals and type map.
std::size_t CacheBytes(const DataHolder& v) {
  std::size_t n = sizeof(DataHolder);
  if (v.columns) {
    for (const auto& c : *v.columns) n += sizeof(c) + c.Name.size() + c.Type.size();
  }
  if (v.rows) n += cache::ApproxBytes(*v.rows);
  if (v.column_totals) n += cache::ApproxBytes(*v.column_totals);
  if (v.column_type_map) n += cache::ApproxBytes(*v.column_type_map);
  return n;
}

util::Result<std::string> getDataQuery(App& app, const dataQueryParams& params) {
  // The column catalogue is read on every call, so each query is built against the current column
  // types.
  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) return util::Fail(catalogue.error());
  return BuildDataQuery(params, StateColumns::From(catalogue->first));
}

util::Result<DataHolder> GetData(App& app, std::int64_t limit, std::int64_t offset, const std::string& sort_column,
                                 const std::string& sort_direction, const std::string& search,
                                 const std::string& search_column, const std::vector<std::string>& columns,
                                 const std::vector<legacy::XmlCriterion>& criteria) {
  // Always reads the state table, with the criteria passed through unchanged.
  return getDataInternal(app, std::string(legacy::kStateTable), limit, offset, sort_column, sort_direction, search,
                         search_column, columns, criteria);
}

util::Result<DataHolder> GetDataWithLimitSlicer(App& app, std::int64_t limit, std::int64_t offset,
                                                const std::string& sort_column, const std::string& sort_direction,
                                                const std::string& search, const std::string& search_column,
                                                const std::vector<std::string>& columns,
                                                const std::vector<legacy::XmlCriterion>& criteria,
                                                const LimitSlicer& limit_slicer) {
  // The criteria shape the slicer's table expression, and getDataInternal gets an empty criteria
  // list, so the filter is applied only once.
  auto table = LimitSlicerTable(app, "GetDataWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  return getDataInternal(app, *table, limit, offset, sort_column, sort_direction, search, search_column, columns, {});
}

// Does nothing if the column is already shown. Otherwise it appends the column with its type from
// the full column list, or "Text" when the column is not found, and writes the whole list back.
util::Error ShowNewColumn(App& app, const std::string& name) {
  auto saved = GetShownColumnsSettings(app);
  if (!saved) return saved.error();
  std::vector<settings::ShownColumnSetting> shown = std::move(*saved);
  if (std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return s.Name == name; })) return {};
  auto all = GetAllColumns(app);
  if (!all) return all.error();
  auto made = std::find_if(all->begin(), all->end(), [&](const auto& c) { return c.Name == name; });
  shown.push_back({name, made == all->end() ? std::string("Text") : made->Type});
  return UpdateSetting(app, "ShownColumnsSetting", shown);
}

// An empty request falls back to the saved shown-columns setting. Order is kept, duplicates stay,
// and any name missing from all_columns is dropped.
util::Result<std::vector<std::string>> prepareAndValidateShownColumns(
    App& app, const std::vector<std::string>& requested, const std::vector<data::ColumnWithType>& all_columns) {
  std::vector<std::string> names = requested;
  if (names.empty()) {
    auto saved = GetShownColumnsSettings(app);
    if (!saved) return util::Fail(saved.error());
    for (const auto& s : *saved) names.push_back(s.Name);
  }
  // The names the stored definition holds, exactly; the catalogue was read from it.
  std::erase_if(names, [&](const std::string& name) {
    return std::none_of(all_columns.begin(), all_columns.end(), [&](const auto& c) { return c.Name == name; });
  });
  return names;
}

util::Result<DataHolder> getDataInternal(App& app, const std::string& table, std::int64_t limit, std::int64_t offset,
                                         const std::string& sort_column, const std::string& sort_direction,
                                         const std::string& search, const std::string& search_column,
                                         const std::vector<std::string>& columns,
                                         std::vector<legacy::XmlCriterion> criteria) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  // With no open project the result is an empty DataHolder, not an error.
  if (!open.Project) return DataHolder{};

  // The criteria are moved into PrepareRowQuery; from here on use params.criteria.
  auto query = PrepareRowQuery(app, table, columns, std::move(criteria));
  if (!query) {
    const RowQueryError& failed = query.error();
    // Only the log message differs by failed step; the same error is returned in every case.
    switch (failed.step) {
      case RowQueryError::Step::Catalogue:
        LogErrorf(ctx, "error getting state table columns in getDataInternal: %v", failed.err);
        break;
      case RowQueryError::Step::ShownColumns:
        LogErrorf(ctx, "error preparing columns to show in getDataInternal: %v", failed.err);
        break;
      case RowQueryError::Step::IdColumn:
        LogErrorf(ctx, "error getting id column in getDataInternal: %v", failed.err);
        break;
    }
    return util::Fail(failed.err);
  }
  dataQueryParams& params = query->params;
  const std::vector<std::string>& shown = params.columns;
  const StateColumns& state = query->state;

  // The key uses the validated shown columns, not the requested ones, so requests that differ only
  // in unknown column names share one entry.
  const std::string key = cache::GenerateCacheKey(std::string_view("getDataInternal"), table, limit, offset,
                                                  sort_column, sort_direction, search, search_column, shown,
                                                  params.criteria);
  // A cache hit returns before the total row count is read.
  if (auto cached = cache::GetFromCache<DataHolder>(key)) return *cached;

  auto total = getTotalRowCountInternal(app, false);
  if (!total) {
    LogErrorf(ctx, "error getting total row count in getDataInternal: %v", total.error());
    return util::Fail(total.error());
  }

  // Paging, sort and search are set only after the key and the total; PrepareRowQuery already
  // filled in the table, columns and criteria.
  params.limit = limit;
  params.offset = offset;
  params.sortColumn = sort_column;
  params.sortDirection = sort_direction;
  params.search = search;
  params.searchColumn = search_column;

  // Pages of the state table follow its row order for their sort and filter, read
  // once in the background: pages asked for before it is there are read by the query,
  // later ones by row id.
  std::shared_ptr<const RowOrder> order;
  const RowOrder::Ids* order_ids = nullptr;  // points into order
  std::string row_id;
  // Row-id paging applies only to the state table with a positive limit; otherwise row_id stays
  // empty and no order is looked up or started.
  if (table == legacy::kStateTable && limit > 0) {
    if (auto name = processing::RowIdName(open.Project->Db, legacy::kStateTable)) row_id = std::move(*name);
  }
  params.rowId = row_id;
  auto sql = BuildDataQuery(params, state);
  if (!sql) {
    LogErrorf(ctx, "error getting data query in getDataInternal: %v", sql.error());
    return util::Fail(sql.error());
  }
  // FindRowOrder only looks up an existing order; a new one is started after the page is read.
  if (!row_id.empty()) order = FindRowOrder(params);
  if (order) {
    // An order that is not ready is not waited for, so this page uses the SQL query. A failed
    // order is logged as a warning and also falls back to SQL.
    if (order->Ready()) {
      const RowOrder::Ids& ids = order->Wait();
      if (ids) {
        order_ids = &ids;
      } else {
        LogWarnf(ctx, "error reading the row order in getDataInternal: %v", ids.error());
      }
    }
  }

  // The matching row count and the totals scan the table too: they run beside the page,
  // over the state table in one pass by row-id ranges where that pass applies.
  std::optional<std::int64_t> known_count;
  // The size of the ready order's id list is taken as the matching row count, so CountAndTotals
  // skips both the count cache and the count query.
  if (order_ids) known_count = static_cast<std::int64_t>((*order_ids)->size());
  // Count and totals run while the page is read below; the lambda captures locals, including
  // params and known_count, by reference.
  auto sums_job = ReadBeside(
      app, [&] { return CountAndTotals(app, open, table, shown, search, search_column, params.criteria, known_count); });
  // is_date is indexed like shown, which matches the column positions the page is read by.
  std::vector<bool> is_date(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) is_date[i] = state.TypeOf(shown[i]) == "Date";
  DataHolder out;
  if (order_ids) {
    const std::vector<std::int64_t>& ids = **order_ids;
    // The offset is clamped to between 0 and the id count, and so is the end. For example, with
    // 100 ids, offset 90 and limit 25, ids 90 to 99 are read, and a negative offset starts at 0.
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)), ids.size());
    // limit is positive here, because an order is looked up only when limit > 0.
    const std::size_t last = std::min<std::size_t>(first + static_cast<std::size_t>(limit), ids.size());
    auto page =
        ReadRowsById(open, std::vector<std::int64_t>(ids.begin() + first, ids.begin() + last), shown, is_date, row_id);
    // A failed read by id is only a warning; out.rows stays empty, so the SQL query below reads
    // the page instead.
    if (page) {
      out.rows = std::move(*page);
    } else {
      LogWarnf(ctx, "error reading rows by id in getDataInternal: %v", page.error());
    }
  }
  // The SQL path runs when no order was ready or the read by id failed.
  if (!out.rows) {
    auto rows = open.Project->Db.Query(open.projectCtx, *sql);
    if (!rows) {
      LogErrorf(ctx, "error getting data for query (%s) in getDataInternal: %v", *sql, rows.error());
      return util::Fail(rows.error());
    }
    out.rows.emplace();
    while (rows->Next()) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (std::size_t i = 0; i < shown.size(); ++i) {
        // Cells are read by position i and named by shown[i].
        row[shown[i]] = PageCell(*rows, static_cast<int>(i), is_date[i]);
      }
      out.rows->push_back(std::move(row));
    }
    // An iteration error is checked after the loop, and any rows already collected are discarded.
    if (util::Error err = rows->Err()) {
      LogErrorf(ctx, "error getting data for query (%s) in getDataInternal: %v", *sql, err);
      return util::Fail(err);
    }
  }

  // The error is returned without logging here, since CountAndTotals has already logged it.
  auto sums = sums_job.get();
  if (!sums) return util::Fail(sums.error());
  // Later pages of this order are read by row id once it is there.
  if (!row_id.empty() && !order) (void)FindOrStartRowOrder(app, open, params, row_id, *total);

  out.total_row_count = *total;
  out.row_count = sums->first;
  out.column_totals = std::move(sums->second);
  // The type map covers every state column, not just the shown ones.
  out.column_type_map = state.types;
  out.columns.emplace();
  for (const auto& name : shown) out.columns->push_back({name, state.TypeOf(name)});
  // Only a fully assembled result is cached.
  cache::StoreInCache<DataHolder>(key, out);
  return out;
}

util::Result<std::int64_t> getFilteredRowCount(App& app, const std::string& table,
                                               const std::vector<legacy::XmlCriterion>& criteria,
                                               const std::string& search, const std::string& search_column,
                                               bool negate) {
  // A project is required before the cache is checked, so with no project this fails even if a
  // count is cached.
  auto loaded = app.RequireProject("getFilteredRowCount");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  const std::string key = FilteredRowCountKey(table, criteria, search, search_column, negate);
  if (auto cached = cache::GetFromCache<std::int64_t>(key)) return *cached;

  dataQueryParams params;
  params.table = table;
  params.limit = -1;
  params.search = search;
  params.searchColumn = search_column;
  params.criteria = criteria;
  params.count = true;
  params.negate = negate;
  auto sql = getDataQuery(app, params);
  if (!sql) return util::Fail(sql.error());
  auto row = open.Project->Db.QueryRow(open.projectCtx, *sql);
  if (!row) return util::Fail(row.error());
  // The count query returns one row, and its first column holds the count.
  const std::int64_t count = row->at(0).AsInt();
  cache::StoreInCache<std::int64_t>(key, count);
  return count;
}

util::Result<std::map<std::string, double>> getColumnTotals(App& app, const std::string& table,
                                                            const std::vector<std::string>& columns,
                                                            const std::string& search, const std::string& search_column,
                                                            const std::vector<legacy::XmlCriterion>& criteria,
                                                            std::map<std::string, double>* partial) {
  // partial, when given, receives on failure the totals read so far: empty if the sum query
  // failed, or the plain sums if a per-category total failed.
  auto loaded = app.RequireProject("getColumnTotals");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  const std::string key = ColumnTotalsKey(table, columns, search, search_column, criteria);
  if (auto cached = cache::GetFromCache<std::map<std::string, double>>(key)) return *cached;

  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) return util::Fail(catalogue.error());
  const StateColumns state = StateColumns::From(catalogue->first);
  const std::vector<std::string> numbers = NumberColumns(state, columns);
  std::map<std::string, double> totals;
  // With no number columns the result is an empty map; it is not cached and partial is left
  // untouched.
  if (numbers.empty()) return totals;

  auto fail = [&](util::Error err) -> util::Result<std::map<std::string, double>> {
    if (partial) *partial = totals;
    return util::Fail(std::move(err));
  };

  const dataQueryParams params = SumParams(table, numbers, search, search_column, criteria);
  auto sql = BuildDataQuery(params, state);
  if (!sql) return fail(sql.error());
  auto row = open.Project->Db.QueryRow(open.projectCtx, *sql);
  if (!row) return fail(row.error());
  // Bounded by both sizes, so a short result row leaves the later columns out of totals.
  for (std::size_t i = 0; i < numbers.size() && i < row->size(); ++i) totals[numbers[i]] = Finite((*row)[i].AsReal());
  if (util::Error err = ApplyPerCategoryTotals(app, table, numbers, criteria, totals)) return fail(err);
  // Only complete totals are cached.
  cache::StoreInCache<std::map<std::string, double>>(key, totals);
  return totals;
}

util::Result<std::map<std::string, double>> GetSelectedRowTotals(App& app, const std::vector<std::string>& ids,
                                                                 const std::vector<std::string>& columns) {
  auto id = getIdColumn(app);
  if (!id) {
    LogErrorf(app.Ctx().ctx, "error getting id column in GetSelectedRowTotals: %v", id.error());
    return util::Fail(id.error());
  }
  // Each id is run through SanitizeValue and single-quoted, forming the IN list of a derived
  // table.
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ", ";
    list += "'" + legacy::SanitizeValue(ids[i]) + "'";
  }
  const std::string table =
      util::Format("(select * from %s where `%s` in (%s))", legacy::kStateTable, legacy::SanitizeColumn(*id), list);
  // The derived table string is part of the totals cache key, so each distinct id set is cached
  // separately; search and criteria are empty.
  return getColumnTotals(app, table, columns, "", "", {});
}

util::Result<ColumnValue> ExtractStateTableColumnValue(App& app, const std::string& column, const std::string& id) {
  // The cache is checked before a project is required, so a cached value is returned even when no
  // project is open.
  const std::string key = cache::GenerateCacheKey(std::string_view("ExtractStateTableColumnValue"), column, id);
  if (auto cached = cache::GetFromCache<ColumnValue>(key)) return *cached;
  auto loaded = app.RequireProject("ExtractStateTableColumnValue");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  auto id_column = getIdColumn(app);
  if (!id_column) return util::Fail(id_column.error());
  auto type = getColumnType(app, column);
  if (!type) return util::Fail(type.error());
  // The id is bound as a parameter, not spliced into the SQL, and only the first matching row is
  // read.
  const std::string sql = util::Format("SELECT `%s` FROM %s WHERE `%s` = ?", legacy::SanitizeColumn(column),
                                       legacy::kStateTable, legacy::SanitizeColumn(*id_column));
  auto rows = open.Project->Db.Query(open.projectCtx, sql, {id});
  if (!rows) return util::Fail(rows.error());
  if (!rows->Next()) {
    if (util::Error err = rows->Err()) return util::Fail(err);
    // No matching row gives ErrNoRows, unless iteration itself failed.
    return util::Fail(dbtools::ErrNoRows());
  }
  // A column typed "Date" is rendered as UTC text through PageCell's date path.
  ColumnValue value = PageCell(*rows, 0, *type == "Date");
  cache::StoreInCache<ColumnValue>(key, value);
  return value;
}

util::Result<std::map<std::string, ColumnValue>> ExtractStateTableColumnValues(App& app,
                                                                               const std::vector<std::string>& columns,
                                                                               const std::string& id) {
  // Uses the current project's context for the query.
  return ExtractStateTableColumnValuesCtx(app, app.Current().projectCtx, columns, id);
}

util::Result<std::map<std::string, ColumnValue>> ExtractStateTableColumnValuesCtx(
    App& app, const util::Context& ctx, const std::vector<std::string>& columns, const std::string& id) {
  // An empty column list returns an empty map before the id column or the project is checked.
  if (columns.empty()) return std::map<std::string, ColumnValue>();
  auto id_column = getIdColumn(app);
  if (!id_column) return util::Fail(id_column.error());
  // Column order is part of the key, so the same columns in another order are cached separately.
  const std::string key = cache::GenerateCacheKey(std::string_view("ExtractStateTableColumnValues"), id, columns);
  if (auto cached = cache::GetFromCache<std::map<std::string, ColumnValue>>(key)) return *cached;
  const OpenProject open = app.Current();
  // The project check comes after the cache lookup, so cached values are returned even without a
  // project.
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) return util::Fail(catalogue.error());

  std::string list;
  // Escaped names are comma-joined in the order of columns, so result position i belongs to
  // columns[i].
  for (const auto& c : legacy::EscapeAndSanitizeColumns(columns)) list += (list.empty() ? "" : ", ") + c;
  const std::string sql = util::Format("SELECT %s FROM %s WHERE `%s` = ? LIMIT 1", list, legacy::kStateTable,
                                       legacy::SanitizeColumn(*id_column));
  auto rows = open.Project->Db.Query(ctx, sql, {id});
  if (!rows) return util::Fail(rows.error());
  if (!rows->Next()) {
    if (util::Error err = rows->Err()) return util::Fail(err);
    return util::Fail(dbtools::ErrNoRows());
  }
  std::map<std::string, ColumnValue> out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto it = catalogue->second.find(columns[i]);
    // catalogue->second maps names to types; a column missing from it is treated as not a date.
    const bool is_date = it != catalogue->second.end() && it->second == "Date";
    out[columns[i]] = PageCell(*rows, static_cast<int>(i), is_date);
  }
  cache::StoreInCache<std::map<std::string, ColumnValue>>(key, out);
  return out;
}

}  // namespace app
