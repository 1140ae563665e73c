// Values per category: one aggregate per category of a categorization under the
// slicers (optionally inside a limit slicer), the aggregate over all of them and the
// row counts; and the value cut-offs of percentage dimensions.

#include <cmath>
#include <utility>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace app {

namespace {

// NaN and infinities become 0 wherever a value leaves this file or goes into a map.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Case-insensitive match against the five aggregations, checked before any statement is built from
// the name.
bool ValidAggregation(const std::string& aggregation) {
  for (std::string_view known : {"MAX", "MIN", "AVG", "SUM", "COUNT"}) {
    if (legacy::EqualFold(aggregation, known)) return true;
  }
  return false;
}

// A result value as a number; NULL and text that is not a number fail the read.
util::Result<double> ReadNumber(const dbtools::Value& v, std::string_view column) {
  // Integers and reals convert directly, text such as "12.5" is parsed and NULL fails. SUM or MAX
  // over no matching rows is NULL in SQLite, so an empty selection ends in this error.
  switch (v.type()) {
    case dbtools::Value::Type::Integer:
    case dbtools::Value::Type::Real:
      return v.AsReal();
    case dbtools::Value::Type::Null:
      return util::Fail(util::Errorf("converting NULL in column %q to a number is unsupported", column));
    default: {
      auto parsed = util::ParseFloat(v.AsText());
      if (!parsed) {
        return util::Fail(util::Errorf("converting %q in column %q to a number is unsupported", v.AsText(), column));
      }
      return *parsed;
    }
  }
}

// Sends the text as the host's current load message.
void Progress(App& app, const std::string& text) { app.EmitEvent("set_load_text", host::EventData::array({text})); }

// Opens a load with add_load and closes it with load_done when it leaves scope, so every return
// path closes the load it opened, a cache hit or an error included. Copying is deleted so each
// add_load gets at most one load_done.
struct LoadPair {
  App& app;
  bool on;
  LoadPair(App& a, bool with_load) : app(a), on(with_load) {
    if (on) app.EmitEvent("add_load");
  }
  ~LoadPair() {
    if (on) app.EmitEvent("load_done");
  }
  LoadPair(const LoadPair&) = delete;
  LoadPair& operator=(const LoadPair&) = delete;
};

struct ValuesAndTotal {
  std::map<std::string, double> values;
  double total = 0;
};

// The plain state-table read: no slicer, no limit slicer.
bool Unsliced(const categorizationDataParams& p) { return p.Slicer.empty() && !p.HasLimitSlicer; }

// One grouped statement for every category.
util::Result<std::map<std::string, double>> getCategoryValMap(App& app, const categorizationDataParams& p,
                                                              const std::string& id_column,
                                                              const std::string& condition, std::size_t categories) {
  // Groups the chosen table by the categorization's column, yielding one Val per category Cat.
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  std::string table = p.Table;
  // The result table holds only the ID and the category: far narrower than the state
  // table. It holds only the items that got a category; the others are counted below.
  const bool result_table = legacy::EqualFold(p.AggregationColumn, id_column) && Unsliced(p);
  if (result_table) table = "`" + CategorizationTableName(p.CategorizationName) + "`";
  auto expr = getAggrSelectStr(p.Aggregation, p.AggregationColumn, id_column);
  if (!expr) return util::Fail(expr.error());
  const std::string sql = util::Format("select %s as Val, `%s` as Cat from %s where (%s) group by Cat", *expr,
                                       legacy::SanitizeColumn(p.CategorizationName), table, condition);
  auto rows = open.Project->Db.Query(open.projectCtx, sql);
  if (!rows) return util::Fail(rows.error());
  // Progress counts grouped rows read against the category count passed in, as in "(2/5)".
  auto text = [&](std::size_t done) { return util::Format("Getting values for categories (%d/%d)", done, categories); };
  if (p.WithLoad) Progress(app, text(0));
  std::map<std::string, double> out;
  std::size_t read = 0;
  while (rows->Next()) {
    auto v = ReadNumber(rows->Get(0), "Val");
    if (!v) return util::Fail(v.error());
    // Keys are the category text, and a non-finite value is stored as 0.
    out[rows->Text(1)] = Finite(*v);
    ++read;
    if (p.WithLoad) Progress(app, text(read));
  }
  if (util::Error err = rows->Err()) return util::Fail(err);
  if (result_table) {
    // The items missing from the result table are in no category ("No Category"); the
    // total counts them from the same stored row count.
    auto total = getTotalRowCountInternal(app, false);
    if (!total) return util::Fail(total.error());
    double counted = 0;
    for (const auto& [category, count] : out) counted += count;
    // With COUNT, categories A at 30 and B at 50 out of 100 stored rows give 20 under the empty
    // category; nothing is added when the values reach the total.
    if (const double missing = static_cast<double>(*total) - counted; missing > 0) out[""] += missing;
  }
  return out;
}

// Cached in the calc cache by parameters, ID column and condition. Unsliced over the ID column,
// the total is the stored row count whatever the aggregation; otherwise it is one aggregate over
// the table under the condition.
util::Result<double> getAggregationTotal(App& app, const categorizationDataParams& p, const std::string& id_column,
                                         const std::string& condition) {
  const std::string key = cache::GenerateCacheKey("getAggregationTotal", p, id_column, condition);
  if (auto cached = cache::GetFromCalcCache(key)) return Finite(*cached);
  double total = 0;
  if (Unsliced(p) && legacy::EqualFold(p.AggregationColumn, id_column)) {
    auto count = getTotalRowCountInternal(app, false);
    if (!count) return util::Fail(count.error());
    total = static_cast<double>(*count);
  } else {
    const OpenProject open = app.Current();
    if (!open.Project) return util::Fail(ErrProjectNotLoaded());
    auto expr = getAggrSelectStr(p.Aggregation, p.AggregationColumn, id_column);
    if (!expr) return util::Fail(expr.error());
    auto row = open.Project->Db.QueryRow(open.projectCtx,
                                         util::Format("select %s from %s where %s", *expr, p.Table, condition));
    if (!row) return util::Fail(row.error());
    // The SQL expression names the value in a conversion error.
    auto v = ReadNumber((*row)[0], *expr);
    if (!v) return util::Fail(v.error());
    total = *v;
  }
  cache::StoreInCalcCache(key, total);
  // The raw value is cached, and Finite applies on return whether or not the value came from the
  // cache.
  return Finite(total);
}

util::Result<ValuesAndTotal> getCategoryValuesAndTotal(App& app, const categorizationDataParams& p,
                                                       const legacy::XmlElementTypeCategorization& categorization) {
  auto condition = ViewCriteriaCondition(p.Slicer);
  if (!condition) return util::Fail(condition.error());
  auto id = getIdColumn(app);
  if (!id) return util::Fail(id.error());
  const auto categories = getCategorizationCategories(categorization, true);

  auto calc = CalculatedColumnByName(app, p.AggregationColumn);
  if (!calc) return util::Fail(calc.error());
  ValuesAndTotal out;
  // A calculated column marked PerCategory gets its values and total from the per-category
  // functions; every other column uses the grouped read and the aggregation total.
  if (*calc && (*calc)->PerCategory) {
    auto values = getPerCategoryCategoryValMap(app, p.Table, p.CategorizationName, categories, **calc, *condition, {},
                                               p.WithLoad);
    if (!values) return util::Fail(values.error());
    if (p.WithLoad) Progress(app, "Getting total");
    auto total = getPerCategoryTotal(app, p.Table, **calc, *condition, {}, {});
    if (!total) return util::Fail(total.error());
    out.values = std::move(*values);
    out.total = *total;
    return out;
  }
  auto values = getCategoryValMap(app, p, *id, *condition, categories.size());
  if (!values) return util::Fail(values.error());
  if (p.WithLoad) Progress(app, "Getting total");
  auto total = getAggregationTotal(app, p, *id, *condition);
  if (!total) return util::Fail(total.error());
  out.values = std::move(*values);
  out.total = *total;
  return out;
}

// Cached under the dimension's column, limit settings, naming variant and priority. Reads every
// non-null value of the column from the state table, largest first.
util::Result<std::vector<double>> getDimensionLimitPercentage(App& app, const legacy::XmlCategorizationDimension& d) {
  using Cutoffs = std::vector<double>;
  const std::string key =
      cache::GenerateCacheKey("getDimensionLimitPercentage", d.Column, d.LimitType, d.Limits, d.NamingSchemeVariant,
                              d.Priority, d.Column.ColumnType, d.Column.Name);
  if (auto cached = cache::GetFromCache<Cutoffs>(key)) return *cached;
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  const std::string c = legacy::SanitizeColumn(d.Column.Name);
  auto rows = open.Project->Db.Query(
      open.projectCtx,
      util::Format("SELECT `%s` FROM `%s` WHERE `%s` IS NOT NULL ORDER BY `%s` DESC", c, legacy::kStateTable, c, c));
  if (!rows) return util::Fail(rows.error());
  std::vector<double> values;
  while (rows->Next()) {
    auto v = ReadNumber(rows->Get(0), d.Column.Name);
    if (!v) return util::Fail(v.error());
    values.push_back(Finite(*v));
  }
  if (util::Error err = rows->Err()) return util::Fail(err);
  // An empty column gives no cut-offs and is not cached, so the read runs again on the next call.
  if (values.empty()) return Cutoffs();
  Cutoffs out = PercentageCutoffs(values, d.Limits);
  cache::StoreInCache<Cutoffs>(key, out);
  return out;
}

}  // namespace

// An estimate for the cache: the struct itself plus, per category, the key length, the size of a
// double and 64 bytes of allowance. With 8-byte doubles, three 5-letter keys add 3 × (5 + 8 + 64)
// = 231 bytes.
std::size_t CacheBytes(const CategorizationData& v) {
  std::size_t n = sizeof(v);
  for (const auto& [k, value] : v.CategoryValueMap) n += k.size() + sizeof(value) + 64;
  return n;
}

// a is the value whose addition reached the target, b is the next one and running is the sum
// including a, so running - a is the sum before a. Values 50, 30, 20 with target 60: f = (60 - 50)
// / 30 = 1/3 and cutoff = 30 - 10/3 ≈ 26.67. A zero a gives a non-finite result, returned as 0.
double getInterpolatedCutoff(double a, double b, double target, double running) {
  const double f = (target - (running - a)) / a;
  return Finite(a - (a - b) * f);
}

// Limits are percentage steps added into cumulative shares of the sum of values_desc, which must
// be sorted largest first. For values 50, 30, 20 and limits 60, 30, 10: 60% interpolates to 26.67,
// 90% is first reached at the last value and gives 20, and 100% takes the smallest value, 20.
std::vector<double> PercentageCutoffs(const std::vector<double>& values_desc, const std::vector<double>& limits) {
  std::vector<double> out;
  if (values_desc.empty()) return out;
  double sum = 0;
  for (double v : values_desc) sum += v;
  double cumulative = 0;
  for (double limit : limits) {
    cumulative += limit;
    if (cumulative >= 100) {
      out.push_back(values_desc.back());
      continue;
    }
    const double target = Finite(cumulative / 100 * sum);
    double cutoff = 0;
    // If the running sum never reaches the target, which only negative values allow, the cut-off
    // stays 0.
    double running = 0;
    for (std::size_t j = 0; j < values_desc.size(); ++j) {
      running += values_desc[j];
      if (running >= target) {
        cutoff = j + 1 == values_desc.size()
                     ? values_desc[j]
                     : getInterpolatedCutoff(values_desc[j], values_desc[j + 1], target, running);
        break;
      }
    }
    out.push_back(cutoff);
  }
  return out;
}

// Reads the state table with the given criteria as the slicer and no limit slicer.
util::Result<CategorizationData> GetCategorizationData(App& app, const std::string& categorization,
                                                       const std::string& aggregation_column,
                                                       const std::string& aggregation,
                                                       const std::vector<legacy::XmlCriterion>& criteria,
                                                       bool with_load) {
  categorizationDataParams p;
  p.Table = std::string(legacy::kStateTable);
  p.CategorizationName = categorization;
  p.AggregationColumn = aggregation_column;
  p.Aggregation = aggregation;
  p.Slicer = criteria;
  p.HasLimitSlicer = false;
  p.WithLoad = with_load;
  return getCategorizationDataInternal(app, p);
}

util::Result<CategorizationData> GetCategorizationDataWithLimitSlicer(App& app, const std::string& categorization,
                                                                      const std::string& aggregation_column,
                                                                      const std::string& aggregation,
                                                                      const std::vector<legacy::XmlCriterion>& criteria,
                                                                      const LimitSlicer& limit_slicer, bool with_load) {
  // The criteria go only to LimitSlicerTable and Slicer stays empty, so no further condition is
  // built from them, and the filtered count reads the limit table under an empty slicer.
  auto table = LimitSlicerTable(app, "GetCategorizationDataWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  categorizationDataParams p;
  p.Table = std::move(*table);
  p.CategorizationName = categorization;
  p.AggregationColumn = aggregation_column;
  p.Aggregation = aggregation;
  p.HasLimitSlicer = true;
  p.WithLoad = with_load;
  return getCategorizationDataInternal(app, p);
}

util::Result<CategorizationData> getCategorizationDataInternal(App& app, const categorizationDataParams& params) {
  const util::Context ctx = app.Ctx().ctx;
  // The load opens before the cache lookup, so a cached answer also sends add_load and load_done
  // when with_load is set.
  LoadPair load(app, params.WithLoad);
  const std::string key = cache::GenerateCacheKey("getCategorizationDataInternal", params);
  if (auto cached = cache::GetFromCache<CategorizationData>(key)) return *cached;

  // Checked after the cache lookup; a result is stored only after this check has passed.
  if (!ValidAggregation(params.Aggregation)) {
    LogErrorf(ctx, "invalid aggregation (%s) in getCategorizationDataInternal", params.Aggregation);
    return util::Fail(util::Error("invalid aggregation"));
  }
  const std::string& name = params.CategorizationName;
  auto categorization = GetCategorizationByName(app, name);
  if (!categorization) {
    LogWarnf(ctx, "error getting categorization by name (%s) in getCategorizationDataInternal: %v", name,
             categorization.error());
    return util::Fail(categorization.error());
  }
  auto values = getCategoryValuesAndTotal(app, params, *categorization);
  if (!values) {
    LogErrorf(ctx, "error getting category values for categorization (%s) in getCategorizationDataInternal: %v", name,
              values.error());
    return util::Fail(values.error());
  }
  CategorizationData out;
  out.CategoryValueMap = std::move(values->values);
  // TotalCount is the stored count of all rows, while FilteredCount counts params.Table under
  // params.Slicer.
  auto total_count = getTotalRowCountInternal(app, false);
  if (!total_count) {
    LogErrorf(ctx, "error getting total row count for categorization (%s) in getCategorizationDataInternal: %v", name,
              total_count.error());
    return util::Fail(total_count.error());
  }
  out.TotalCount = *total_count;
  auto filtered = getFilteredRowCount(app, params.Table, params.Slicer, "", "", false);
  if (!filtered) {
    LogErrorf(ctx, "error getting filtered row count for categorization (%s) in getCategorizationDataInternal: %v",
              name, filtered.error());
    return util::Fail(filtered.error());
  }
  out.FilteredCount = *filtered;
  // The cached result carries the total already made finite.
  out.TotalValue = Finite(values->total);
  cache::StoreInCache<CategorizationData>(key, out);
  return out;
}

util::Result<std::vector<std::vector<double>>> GetDimensionLimits(
    App& app, const std::vector<legacy::XmlCategorizationDimension>& dimensions) {
  using Limits = std::vector<std::vector<double>>;
  const std::string key = cache::GenerateCacheKey("GetDimensionLimits", dimensions);
  if (auto cached = cache::GetFromCache<Limits>(key)) return *cached;
  Limits out;
  out.reserve(dimensions.size());
  for (const auto& d : dimensions) {
    // "ActualValues" limits are already values and pass through as given; every other limit type
    // is read as percentages.
    if (d.LimitType == "ActualValues") {
      out.push_back(d.Limits);
      continue;
    }
    auto cutoffs = getDimensionLimitPercentage(app, d);
    // A failing dimension is logged and gets an empty list, which keeps one entry per dimension in
    // order; the whole result, gaps included, is cached.
    if (!cutoffs) {
      LogErrorf(app.Ctx().ctx, "error getting limit values for dimensions in GetDimensionLimits: %v", cutoffs.error());
      out.emplace_back();
      continue;
    }
    out.push_back(std::move(*cutoffs));
  }
  cache::StoreInCache<Limits>(key, out);
  return out;
}

}  // namespace app
