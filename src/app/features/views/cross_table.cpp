// The cross table: cells, row and column totals and the grand total of one column
// over the values of a vertical and a horizontal column, under the slicers.

#include <algorithm>
#include <cmath>
#include <set>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "app/utils/query.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

// Field list for the JSON form of a cross table: headers, cells, both total maps and the grand
// total, under these snake_case keys.
template <>
struct util::fields::Describe<app::CrossTableData> {
  using R = app::CrossTableData;
  static constexpr auto kFields =
      std::make_tuple(F("headers_y", &R::HeadersY), F("headers_x", &R::HeadersX), F("table_data", &R::TableData),
                      F("totals_y", &R::TotalsY), F("totals_x", &R::TotalsX), F("total", &R::Total));
};

namespace app {

void to_json(nlohmann::ordered_json& j, const CrossTableData& v) { j = util::fields::ToJson(v); }

namespace {

// Keeps NaN and infinities, which JSON cannot represent, out of every cell and total by turning
// them into 0.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

bool IsCount(std::string_view aggregation) { return legacy::EqualFold(aggregation, "COUNT"); }

// The aggregation is written into the SQL as a function name: only the five known ones.
util::Error CheckAggregation(std::string_view aggregation) {
  // The match ignores letter case, and the name is written as given, so "sum" passes and is sent
  // as sum(…); SQLite accepts function names in any case.
  for (std::string_view known : {"SUM", "AVG", "MIN", "MAX", "COUNT"}) {
    if (legacy::EqualFold(aggregation, known)) return {};
  }
  return util::Error("invalid aggregation");
}

std::string ValueExpression(std::string_view aggregation, const std::string& content) {
  // COUNT aggregates the constant 1, so rows with a NULL content still count, and count(value)
  // then equals the row count. For example, COUNT over "Amount" selects count(1), count(1).
  return IsCount(aggregation) ? "1" : util::Format("`%s`", legacy::SanitizeColumn(content));
}

// Axis headers: texts as they are, numbers in their text form and null as the empty
// text, each once. Null and the empty text are one value of the axis throughout.
std::vector<std::string> Headers(const std::vector<ColumnValue>& values) {
  // The input comes from getTableDistinctColumnValues in SQLite order, NULL first. So the single
  // empty header takes the first empty position. Anything neither text nor number also becomes the
  // empty text. For example, [null, 5, "", "a"] gives ["", "5", "a"].
  std::vector<std::string> out;
  out.reserve(values.size());
  bool empty_seen = false;
  for (const auto& v : values) {
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (v.is_number()) {
      text = v.dump();
    }
    if (text.empty()) {
      if (empty_seen) continue;
      empty_seen = true;
    }
    out.push_back(std::move(text));
  }
  return out;
}

// An aggregate of one group with the number of values it covers, so that the null
// group and the empty-text group can be merged into one.
struct Partial {
  // Empty when the aggregate read back was NULL. n is the SQL count of values behind it and serves
  // as the weight when averages are merged.
  std::optional<double> value;
  double n = 0;
};

// An empty addition changes nothing, and an empty target simply takes the addition. MIN and MAX
// keep the extreme, AVG is weighted by the counts, and SUM and COUNT add. For example, AVG 2 over
// 1 value merged with 5 over 3 gives (2·1 + 5·3) / 4 = 4.25.
void Merge(std::string_view aggregation, Partial& into, const Partial& add) {
  if (!add.value) return;
  if (!into.value) {
    into = add;
    return;
  }
  const double a = *into.value, b = *add.value;
  if (legacy::EqualFold(aggregation, "MIN")) {
    into.value = std::min(a, b);
  } else if (legacy::EqualFold(aggregation, "MAX")) {
    into.value = std::max(a, b);
  } else if (legacy::EqualFold(aggregation, "AVG")) {
    into.value = into.n + add.n > 0 ? (a * into.n + b * add.n) / (into.n + add.n) : 0.0;
  } else {
    into.value = a + b;
  }
  // The counts add up for every aggregation, so a later merge weighs the combined group correctly.
  into.n += add.n;
}

// One grouped read: "g value, aggregate, count" per row, or with two group columns.
util::Result<Partial> ReadPartial(const dbtools::Rows& rows, int first) {
  // Column first holds the aggregate, scanned into the optional; column first + 1 holds the count,
  // read as a real.
  Partial p;
  if (util::Error err = utils::Scan(rows.Get(first), p.value)) return util::Fail(err);
  p.n = rows.Get(first + 1).AsReal();
  return p;
}

}  // namespace

util::Result<CrossTableData> GetCrosstableData(App& app, const std::string& vertical, const std::string& horizontal,
                                               const std::string& content, const std::string& aggregation,
                                               const std::vector<legacy::XmlCriterion>& criteria) {
  // Reads the state table directly, with the criteria applied as its condition.
  return getCrosstableDataInternal(app, std::string(legacy::kStateTable), vertical, horizontal, content, aggregation,
                                   criteria);
}

util::Result<CrossTableData> GetCrosstableDataWithLimitSlicer(App& app, const std::string& vertical,
                                                              const std::string& horizontal, const std::string& content,
                                                              const std::string& aggregation,
                                                              const std::vector<legacy::XmlCriterion>& criteria,
                                                              const LimitSlicer& limit_slicer) {
  // The criteria go to LimitSlicerTable and are not passed on again, so the internal call filters
  // with an empty list.
  auto table = LimitSlicerTable(app, "GetCrosstableDataWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  return getCrosstableDataInternal(app, *table, vertical, horizontal, content, aggregation, {});
}

util::Result<CrossTableData> getCrosstableDataInternal(App& app, const std::string& table, const std::string& vertical,
                                                       const std::string& horizontal, const std::string& content,
                                                       const std::string& aggregation,
                                                       const std::vector<legacy::XmlCriterion>& criteria) {
  const util::Context ctx = app.Ctx().ctx;
  if (!app.Current().Project) return util::Fail(app.ProjectNotLoaded("getCrosstableDataInternal"));
  // The key covers the table and every option including the criteria. A hit returns before the
  // aggregation is validated.
  const std::string key =
      cache::GenerateCacheKey("getCrosstableDataInternal", table, vertical, horizontal, content, aggregation, criteria);
  if (auto cached = cache::GetFromCache<CrossTableData>(key)) return *cached;

  // Checked before any query, since the aggregation is written into the SQL as a function name.
  if (util::Error err = CheckAggregation(aggregation)) {
    LogErrorf(ctx, "invalid aggregation (%s) in getCrosstableDataInternal", aggregation);
    return util::Fail(err);
  }
  // The condition is in the store's form, without an alias, because every query below reads the
  // table unaliased.
  auto condition = ViewCriteriaCondition(criteria);
  if (!condition) {
    LogErrorf(ctx, "error getting whereclause in getCrosstableDataInternal: %v", condition.error());
    return util::Fail(condition.error());
  }
  auto fail = [&](const util::Error& err) -> util::Result<CrossTableData> {
    LogErrorf(ctx, "error in getCrosstableDataInternal: %v", err);
    return util::Fail(err);
  };

  // Both axes are read under the same condition; each of these reads is cached in its own right.
  auto ys = getTableDistinctColumnValues(app, vertical, table, *condition);
  if (!ys) return fail(ys.error());
  auto xs = getTableDistinctColumnValues(app, horizontal, table, *condition);
  if (!xs) return fail(util::WrapErr(xs.error(), "error getting distinct column values for X"));

  std::string too_many;
  // Both axes are checked before failing, so one error can name both. For example, 1200 vertical
  // values and 50 horizontal values give a single line about the vertical column.
  if (ys->size() > kCrossTableMaxAxisValues) {
    too_many = util::Format("Column '%s' contains too many distinct values. (Max: 1000, %s: %d)\n", vertical, vertical,
                            ys->size());
  }
  if (xs->size() > kCrossTableMaxAxisValues) {
    too_many = util::Format("%sColumn '%s' contains too many distinct values. (Max: 1000, %s: %d)\n", too_many,
                            horizontal, horizontal, xs->size());
  }
  if (!too_many.empty()) return util::Fail(util::Error(too_many));

  CrossTableData out;
  // The headers merge NULL and the empty text into one "" entry; the cell and total reads below
  // merge their groups the same way.
  out.HeadersY = Headers(*ys);
  out.HeadersX = Headers(*xs);

  // An empty result means content is a plain column. Calculated columns flagged PerCategory are
  // computed by their own helpers; any other content goes through SQL aggregation.
  auto calc = CalculatedColumnByName(app, content);
  if (!calc) {
    LogErrorf(ctx, "error getting calc col by name in getCrosstableDataInternal: %v", calc.error());
    return util::Fail(calc.error());
  }

  if (*calc && (*calc)->PerCategory) {
    const auto& column = **calc;
    auto cells =
        getPerCategoryCrossTableData(app, table, column, horizontal, vertical, out.HeadersX, out.HeadersY, *condition);
    if (!cells) return fail(util::WrapErr(cells.error(), "error getting crosstable data"));
    out.TableData = std::move(*cells);
    // The trailing true and the empty arguments are passed as the per-category helpers expect for
    // axis totals; the grand total uses the same condition.
    auto ty = getPerCategoryCategoryValMap(app, table, vertical, out.HeadersY, column, *condition, {}, true);
    if (!ty) return fail(util::WrapErr(ty.error(), "error executing totals query for Y"));
    out.TotalsY = std::move(*ty);
    auto tx = getPerCategoryCategoryValMap(app, table, horizontal, out.HeadersX, column, *condition, {}, true);
    if (!tx) return fail(util::WrapErr(tx.error(), "error executing totals query for X"));
    out.TotalsX = std::move(*tx);
    auto total = getPerCategoryTotal(app, table, column, *condition, {}, {});
    if (!total) return fail(util::WrapErr(total.error(), "error calculating grand total"));
    out.Total = *total;
  } else {
    // Cells come from one grouped query. The axis totals get the criteria rather than the
    // condition and build the condition again themselves.
    auto cells = getCrosstableTableData(app, table, horizontal, vertical, aggregation, out.HeadersX, out.HeadersY,
                                        content, *condition);
    if (!cells) return fail(util::WrapErr(cells.error(), "error getting crosstable data"));
    out.TableData = std::move(*cells);
    auto ty = getCrosstableTotals(app, table, vertical, content, aggregation, criteria);
    if (!ty) return fail(util::WrapErr(ty.error(), "error executing totals query for Y"));
    out.TotalsY = std::move(*ty);
    auto tx = getCrosstableTotals(app, table, horizontal, content, aggregation, criteria);
    if (!tx) return fail(util::WrapErr(tx.error(), "error executing totals query for X"));
    out.TotalsX = std::move(*tx);

    const OpenProject open = app.Current();
    if (!open.Project) return fail(ErrProjectNotLoaded());
    utils::Query q(*open.Project);
    std::optional<double> total;
    // NULL content counts as 0 in the grand total, unlike in the cells. For example, AVG over 10
    // and NULL gives 5 here, and COUNT counts every row.
    util::Error err = q.QueryRowContext(open.projectCtx,
                                        util::Format("select %s(coalesce(`%s`, 0)) from %s where %s", aggregation,
                                                     legacy::SanitizeColumn(content), table, *condition),
                                        total);
    if (err) return fail(util::WrapErr(err, "error calculating grand total"));
    // With no matching rows the total reads NULL and is reported as 0.
    out.Total = Finite(total.value_or(0));
  }

  // Only a complete table is cached; any failure above returns before this.
  cache::StoreInCache<CrossTableData>(key, out);
  return out;
}

util::Result<std::map<std::string, std::map<std::string, double>>> getCrosstableTableData(
    App& app, const std::string& table, const std::string& horizontal, const std::string& vertical,
    const std::string& aggregation, const std::vector<std::string>& horizontal_values,
    const std::vector<std::string>& vertical_values, const std::string& content, const std::string& condition) {
  using Cells = std::map<std::string, std::map<std::string, double>>;
  // Keyed by the condition text, since this function receives the condition, not the criteria.
  const std::string key =
      cache::GenerateCacheKey("getCrosstableTableData", table, vertical, horizontal, content, aggregation, condition);
  if (auto cached = cache::GetFromCache<Cells>(key)) return *cached;
  auto loaded = app.RequireProject("getCrosstableTableData");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  if (util::Error err = CheckAggregation(aggregation)) return util::Fail(err);

  Cells out;
  // No value on an axis means no item under the slicers: nothing to read.
  if (!horizontal_values.empty() && !vertical_values.empty()) {
    // One row per non-empty pair rather than one CASE column per vertical value: the
    // same numbers, without evaluating up to 1000 expressions for every item.
    const std::string h = legacy::SanitizeColumn(horizontal);
    const std::string v = legacy::SanitizeColumn(vertical);
    // The query selects x, y, the aggregate and the number of values behind it. For example, SUM
    // of "Amount" by "Region" and "Year" selects `Region`, `Year`, SUM(`Amount`), count(`Amount`).
    const std::string value = ValueExpression(aggregation, content);
    const std::string sql =
        util::Format("select `%s`, `%s`, %s(%s), count(%s) from %s where %s group by `%s`, `%s` order by `%s`", h, v,
                     aggregation, value, value, table, condition, h, v, h);
    auto rows = open.Project->Db.Query(open.projectCtx, sql);
    if (!rows) return util::Fail(util::WrapErr(rows.error(), "error executing pivot query"));
    // Only vertical values present in the headers are kept. A NULL y reads as "", which the
    // headers contain, so it is kept as the empty header.
    const std::set<std::string> wanted(vertical_values.begin(), vertical_values.end());
    std::map<std::string, std::map<std::string, Partial>> partials;
    while (rows->Next()) {
      // The x entry is created before the y filter, so every x returned gets a row, even if all
      // its pairs are filtered out. NULL and "" pairs are merged: for example, SUM 3 for NULL and
      // 4 for "" give 7 under "".
      auto& row = partials[rows->Text(0)];  // null reads as the empty text
      std::string y = rows->Text(1);
      if (!wanted.contains(y)) continue;
      auto p = ReadPartial(*rows, 2);
      if (!p) return util::Fail(util::WrapErr(p.error(), "error scanning row"));
      Merge(aggregation, row[y], *p);
    }
    if (util::Error err = rows->Err()) return util::Fail(util::WrapErr(err, "error executing pivot query"));
    // For COUNT every vertical header starts at 0 in each row. For other aggregations a pair with
    // no value has no cell at all.
    const bool count = IsCount(aggregation);
    for (const auto& [x, row] : partials) {
      auto& cells = out[x];
      if (count) {
        for (const auto& y : vertical_values) cells[y] = 0;  // a pair without items counts 0
      }
      for (const auto& [y, p] : row) {
        // A pair whose aggregate stayed NULL is left out rather than shown as 0.
        if (p.value) cells[y] = Finite(*p.value);
      }
    }
  }
  // An empty result, from an empty axis or no rows, is cached as well.
  cache::StoreInCache<Cells>(key, out);
  return out;
}

util::Result<std::map<std::string, double>> getCrosstableTotals(App& app, const std::string& table,
                                                                const std::string& group_column,
                                                                const std::string& content,
                                                                const std::string& aggregation,
                                                                const std::vector<legacy::XmlCriterion>& criteria) {
  using Totals = std::map<std::string, double>;
  const util::Context ctx = app.Ctx().ctx;
  const std::string key =
      cache::GenerateCacheKey("getCrosstableTotals", table, group_column, content, aggregation, criteria);
  if (auto cached = cache::GetFromCache<Totals>(key)) return *cached;
  auto loaded = app.RequireProject("getCrosstableTotals");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  auto condition = ViewCriteriaCondition(criteria);
  if (!condition) {
    LogErrorf(ctx, "error getting whereclause in getCrosstableTotalColumn: %v", condition.error());
    return util::Fail(condition.error());
  }
  auto fail = [&](const util::Error& err) -> util::Result<Totals> {
    LogErrorf(ctx, "error in getCrosstableTotalColumn: %v", err);
    return util::Fail(err);
  };
  if (util::Error err = CheckAggregation(aggregation)) return fail(err);

  auto id = getIdColumn(app);
  if (!id) return fail(util::WrapErr(id.error(), "error getting id column"));
  // The overall total's expression comes from getAggrSelectStr, which is given the ID column. The
  // grouped totals below use ValueExpression instead.
  auto total_expr = getAggrSelectStr(aggregation, content, *id);
  if (!total_expr) return fail(total_expr.error());

  Totals out;
  {
    std::optional<double> total;
    utils::Query q(*open.Project);
    util::Error err = q.QueryRowContext(
        open.projectCtx, util::Format("select %s as 'Total' from %s where %s", *total_expr, table, *condition), total);
    if (err) return fail(util::WrapErr(err, "error executing total query"));
    // Stored under "Total" only when the query gave a value.
    if (total) out["Total"] = Finite(*total);
  }
  // One row per group value rather than one CASE column per value: the same numbers,
  // without evaluating up to 1000 expressions for every item.
  const std::string g = legacy::SanitizeColumn(group_column);
  const std::string value = ValueExpression(aggregation, content);
  // One grouped read; each row holds the group value, its aggregate and its count, merged like the
  // cells.
  auto rows = open.Project->Db.Query(
      open.projectCtx, util::Format("select `%s`, %s(%s), count(%s) from %s where %s group by `%s`", g, aggregation,
                                    value, value, table, *condition, g));
  if (!rows) return fail(util::WrapErr(rows.error(), "error executing total query"));
  std::map<std::string, Partial> partials;
  while (rows->Next()) {
    auto p = ReadPartial(*rows, 1);
    if (!p) return fail(util::WrapErr(p.error(), "error scanning total row"));
    // NULL and the empty text land in one group, so their aggregates are merged, for example two
    // SUMs added.
    Merge(aggregation, partials[rows->Text(0)], *p);  // null reads as the empty text
  }
  if (util::Error err = rows->Err()) return fail(util::WrapErr(err, "error iterating total rows"));
  for (const auto& [group, p] : partials) {
    // Groups without a value, or whose value is exactly 0, are left out. For example, a SUM of 0
    // for group "B" gives no "B" entry.
    if (!p.value || *p.value == 0) continue;
    out[group] = Finite(*p.value);
  }
  // Cached only after every group was read without error.
  cache::StoreInCache<Totals>(key, out);
  return out;
}

}  // namespace app
