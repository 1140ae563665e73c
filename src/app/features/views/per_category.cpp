// Calculated columns shown per group: the default formula evaluated on the sums of the
// referenced columns over each group, for one set of rows, per category and per pair
// of categories.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/views.hpp"
#include "calculation/prepare_project.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "processing/order.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// Computes calculated columns that are evaluated per group: the referenced columns are summed over
// each group in SQL, and the column's default formula is then evaluated on those sums together
// with any values the caller supplies. getPerCategoryCategoryValMap groups by one column through
// getPerCategorySumValuesBatch1, and getPerCategoryCrossTableData groups by two through
// getPerCategorySumValuesBatch. getPerCategoryTotal sums over the whole condition and, through
// TotalOf, recurses into referenced per-category columns, with adjustments renaming the columns
// that are read. Non-finite numbers become zero on the way into and out of every evaluation.
// Results go to the cache, or for totals to the calc cache, keyed by the inputs that shape them.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

util::Result<std::optional<legacy::XmlElementTypeCalculatedColumn>> CalculatedColumnByName(App& app,
                                                                                           const std::string& name) {
  using Element = legacy::XmlElementTypeCalculatedColumn;
  const std::string key = cache::GenerateCacheKey("GetCalculatedColumnByName", name);
  // Only found columns are cached; a name that matches no node re-extracts the model on every
  // call.
  if (auto cached = cache::GetFromCache<Element>(key)) return std::optional<Element>(*cached);
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  auto model = open.Project->ExtractModelTx(open.projectCtx);
  if (!model) return util::Fail(model.error());
  for (const auto& node : model->Nodes) {
    // Names are compared exactly, and the first calculated-column node with that name wins.
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn && node.Element.CalculatedColumn.Name == name) {
      cache::StoreInCache<Element>(key, node.Element.CalculatedColumn);
      return std::optional<Element>(node.Element.CalculatedColumn);
    }
  }
  return std::optional<Element>();
}

namespace {

// The formula's parameters: the group's sums, then the known values under their names.
util::Result<double> Evaluate(const calculation::PreparedFormula& formula, const GroupSums& sums,
                              const std::map<std::string, double>& known) {
  calculation::Parameters params;
  params.reserve(sums.size() + known.size());
  for (const auto& [name, value] : sums) params[name] = calculation::Value::Number(Finite(value));
  // Known values are assigned after the sums, so a known value replaces a sum of the same name.
  for (const auto& [name, value] : known) params[name] = calculation::Value::Number(Finite(value));
  auto r = calculation::CalculateFormula(formula, params);
  if (!r) return util::Fail(r.error());
  // A non-finite result, such as a division by a zero sum, is reported as 0.
  return Finite(*r);
}

// The required columns that the caller gave no value for.
std::vector<std::string> ColumnsToSum(const legacy::XmlElementTypeCalculatedColumn& column,
                                      const std::map<std::string, double>& known) {
  std::vector<std::string> out;
  for (auto& name : processing::GetRequiredColumnsFormula(column)) {
    // Columns the caller already knows are never read from the table.
    if (!known.contains(name)) out.push_back(std::move(name));
  }
  return out;
}

// "COALESCE(SUM(`a`), 0) AS `a`, COALESCE(SUM(`b`), 0) AS `b`", with a leading ", "
// when not empty so that it follows the group columns.
std::string SumList(const std::vector<std::string>& columns) {
  std::string out;
  for (const auto& c : columns) {
    const std::string s = legacy::SanitizeColumn(c);
    out += util::Format(", COALESCE(SUM(`%s`), 0) AS `%s`", s, s);
  }
  return out;
}

std::string Placeholders(std::size_t n) {
  std::string out;
  // For example, n = 3 gives "?,?,?" and n = 0 gives an empty text.
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// "`g` IN (?,?)", extended to the items without a value when the empty text is one of
// the values: null and the empty text are one group, as the cross table shows them.
std::string InValues(const std::string& sanitized, const std::vector<std::string>& values) {
  std::string in = util::Format("`%s` IN (%s)", sanitized, Placeholders(values.size()));
  // The IS NULL branch adds no placeholder, so the number of bound values still equals
  // values.size().
  if (std::find(values.begin(), values.end(), std::string()) == values.end()) return in;
  return util::Format("(%s OR `%s` IS NULL)", in, sanitized);
}

// Adds a group's sums to those already read for the same value (null and empty text).
void AddSums(GroupSums& into, const GroupSums& add) {
  // A key not yet in into starts at 0.0, so the first add simply copies the value.
  for (const auto& [k, v] : add) into[k] += v;
}

util::Result<double> ReadNumber(const dbtools::Value& v) {
  // A NULL sum reads as 0; a text or any other type fails, with the text in the error.
  switch (v.type()) {
    case dbtools::Value::Type::Null:
      return 0.0;
    case dbtools::Value::Type::Integer:
    case dbtools::Value::Type::Real:
      return Finite(v.AsReal());
    default:
      return util::Fail(util::Errorf("sql: converting %q to a number is unsupported", v.AsText()));
  }
}

// Bound values as cache-key parts: each value's type and text.
std::vector<std::string> ArgsKey(const std::vector<dbtools::Value>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  // The type number keeps values of different types but equal text apart, such as integer 1 and
  // text "1".
  for (const auto& a : args) out.push_back(std::to_string(static_cast<int>(a.type())) + ":" + a.AsText());
  return out;
}

// The total of one column, recursing into per-category columns; stack holds the names
// of the columns being computed, so a column that needs itself fails instead of
// recursing without end.
util::Result<double> TotalOf(App& app, const OpenProject& open, const std::string& table,
                             const legacy::XmlElementTypeCalculatedColumn& column, const SqlCondition& condition,
                             const std::map<std::string, double>& known,
                             const std::vector<settings::AdjustmentColumn>& adjustments,
                             std::vector<std::string>& stack) {
  // The cache is checked before the self-reference test, so a cached total returns at once.
  const std::string key = cache::GenerateCacheKey("getPerCategoryTotal", table, column, condition.sql,
                                                  ArgsKey(condition.args), known, adjustments);
  if (auto cached = cache::GetFromCalcCache(key)) return *cached;
  if (std::find(stack.begin(), stack.end(), column.Name) != stack.end()) {
    return util::Fail(util::Errorf("per-category column %q refers to itself", column.Name));
  }
  stack.push_back(column.Name);

  const auto formula = calculation::PrepareFormulaLegacy(column.DefaultFormula.FormulaString, *open.Project);
  GroupSums params;
  // Plain columns are summed together in one statement after the loop.
  std::vector<std::pair<std::string, std::string>> plain;  // required name, column read
  // For each required column, an adjustment whose OrigName matches it in any letter case supplies
  // the name that is read, but the value stays under the required name in params.
  for (const auto& required : processing::GetRequiredColumnsFormula(column)) {
    if (known.contains(required)) continue;
    std::string read = required;
    for (const auto& adj : adjustments) {
      if (legacy::EqualFold(adj.OrigName, required)) {
        read = adj.Name;
        break;
      }
    }
    auto found = CalculatedColumnByName(app, read);
    if (!found) return util::Fail(found.error());
    // Per-category columns are computed recursively under the same condition, known values and
    // adjustments; all other columns are read together by the one statement below.
    if (*found && (*found)->PerCategory) {
      auto inner = TotalOf(app, open, table, **found, condition, known, adjustments, stack);
      if (!inner) return util::Fail(inner.error());
      params[required] = Finite(*inner);
    } else {
      plain.emplace_back(required, read);
    }
  }
  if (!plain.empty()) {
    std::string list;
    for (const auto& [required, read] : plain) {
      list += util::Format("%scoalesce(sum(`%s`),0)", list.empty() ? "" : ", ", legacy::SanitizeColumn(read));
    }
    auto row = open.Project->Db.QueryRow(
        open.projectCtx, util::Format("select %s from %s where %s", list, table, condition.sql), condition.args);
    if (!row) return util::Fail(row.error());
    // Row values come back in the order of plain, which is how they map to their required names.
    for (std::size_t i = 0; i < plain.size(); ++i) {
      auto v = ReadNumber((*row)[i]);
      if (!v) return util::Fail(v.error());
      params[plain[i].first] = *v;
    }
  }
  auto result = Evaluate(formula, params, known);
  // The name is popped before the result is checked, so a sibling that refers to the same column
  // later is not taken as a self-reference.
  stack.pop_back();
  if (!result) return util::Fail(result.error());
  cache::StoreInCalcCache(key, *result);
  return *result;
}

}  // namespace

util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> GetCalculatedColumnsByPerValueOfColumn(
    App& app, const std::string& column) {
  auto all = GetCalculatedColumns(app);
  if (!all) return util::Fail(all.error());
  std::vector<legacy::XmlElementTypeCalculatedColumn> out;
  for (auto& c : *all) {
    if (legacy::EqualFold(c.Column.Name, column)) out.push_back(std::move(c));
  }
  return out;
}

util::Result<double> getPerCategoryTotal(App& app, const std::string& table,
                                         const legacy::XmlElementTypeCalculatedColumn& column,
                                         const SqlCondition& condition, const std::map<std::string, double>& known,
                                         const std::vector<settings::AdjustmentColumn>& adjustments) {
  auto open = app.RequireProject("getPerCategoryTotal");
  if (!open) return util::Fail(open.error());
  std::vector<std::string> stack;
  return TotalOf(app, *open, table, column, condition, known, adjustments, stack);
}

util::Result<std::map<std::string, std::map<std::string, double>>> getPerCategorySumValuesBatch1(
    App& app, const std::string& table, const std::vector<std::string>& columns, const std::string& group_column,
    bool with_load, const std::vector<std::string>& categories, const std::string& condition) {
  auto open = app.RequireProject("getPerCategorySumValuesBatch1");
  if (!open) return util::Fail(open.error());
  std::map<std::string, GroupSums> out;
  // Returns before any statement is run, but only after a project is confirmed to be open.
  if (categories.empty()) return out;  // an empty IN list selects nothing
  const std::string g = legacy::SanitizeColumn(group_column);
  const std::string sql = util::Format("SELECT `%s`%s FROM %s WHERE %s AND %s GROUP BY `%s`", g, SumList(columns),
                                       table, InValues(g, categories), condition, g);
  // Only the category values are bound, matching the IN placeholders; the condition text carries
  // no bound values.
  std::vector<dbtools::Value> args(categories.begin(), categories.end());
  auto rows = open->Project->Db.Query(open->projectCtx, sql, args);
  if (!rows) return util::Fail(rows.error());
  const auto total = static_cast<std::int64_t>(categories.size());
  // Progress counts groups read, which can stay below total when a category has no rows, and it is
  // sent only when with_load is set.
  auto progress = [&](std::int64_t done) {
    if (with_load) {
      app.EmitEvent("set_load_text",
                    host::EventData::array({util::Format("Getting values for categories (%d/%d)", done, total)}));
    }
  };
  progress(0);
  std::int64_t read = 0;
  while (rows->Next()) {
    GroupSums sums;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Result column 0 holds the group value, so sum i is read from column i + 1.
      auto v = ReadNumber(rows->Get(static_cast<int>(i + 1)));
      if (!v) return util::Fail(v.error());
      sums[columns[i]] = *v;
    }
    // Rows whose group value reads as the same text are added together rather than overwritten.
    AddSums(out[rows->Text(0)], sums);
    progress(++read);
  }
  // An error during iteration shows only after the loop, so it is checked here before anything is
  // returned.
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

util::Result<std::map<std::string, std::map<std::string, std::map<std::string, double>>>> getPerCategorySumValuesBatch(
    App& app, const std::string& table, const std::vector<std::string>& columns, const std::string& first_column,
    const std::string& second_column, const std::vector<std::string>& first_values,
    const std::vector<std::string>& second_values, const std::string& condition) {
  auto open = app.RequireProject("getPerCategorySumValuesBatch");
  if (!open) return util::Fail(open.error());
  std::map<std::string, std::map<std::string, GroupSums>> out;
  if (first_values.empty() || second_values.empty()) return out;
  const std::string a = legacy::SanitizeColumn(first_column);
  const std::string b = legacy::SanitizeColumn(second_column);
  const std::string sql =
      util::Format("SELECT `%s`, `%s`%s FROM %s WHERE %s AND %s AND %s GROUP BY `%s`, `%s`", a, b, SumList(columns),
                   table, InValues(a, first_values), InValues(b, second_values), condition, a, b);
  std::vector<dbtools::Value> args(first_values.begin(), first_values.end());
  // Bound values follow the placeholder order in the SQL: the first IN list, then the second.
  args.insert(args.end(), second_values.begin(), second_values.end());
  auto rows = open->Project->Db.Query(open->projectCtx, sql, args);
  if (!rows) return util::Fail(rows.error());
  while (rows->Next()) {
    GroupSums sums;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // The two group columns come first, so sum i is read from column i + 2.
      auto v = ReadNumber(rows->Get(static_cast<int>(i + 2)));
      if (!v) return util::Fail(v.error());
      sums[columns[i]] = *v;
    }
    AddSums(out[rows->Text(0)][rows->Text(1)], sums);
  }
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

util::Result<std::map<std::string, double>> getPerCategoryCategoryValMap(
    App& app, const std::string& table, const std::string& group_column, const std::vector<std::string>& categories,
    const legacy::XmlElementTypeCalculatedColumn& column, const std::string& condition,
    const std::map<std::string, double>& known, bool with_load) {
  auto open = app.RequireProject("getPerCategoryCategoryValMap");
  if (!open) return util::Fail(open.error());
  const std::string key = cache::GenerateCacheKey("getPerCategoryCategoryValMap", table, group_column, categories,
                                                  column, condition, known);
  if (auto cached = cache::GetFromCache<CategoryValues>(key)) return *cached;
  const auto columns = ColumnsToSum(column, known);
  const auto formula = calculation::PrepareFormulaLegacy(column.DefaultFormula.FormulaString, *open->Project);
  auto sums = getPerCategorySumValuesBatch1(app, table, columns, group_column, with_load, categories, condition);
  if (!sums) return util::Fail(sums.error());
  CategoryValues out;
  for (const auto& category : categories) {
    auto it = sums->find(category);
    // A category with no rows is left out of the map rather than given 0.
    if (it == sums->end()) continue;
    auto v = Evaluate(formula, it->second, known);
    if (!v) return util::Fail(v.error());
    out[category] = *v;
  }
  cache::StoreInCache<CategoryValues>(key, out);
  return out;
}

util::Result<std::map<std::string, std::map<std::string, double>>> getPerCategoryCrossTableData(
    App& app, const std::string& table, const legacy::XmlElementTypeCalculatedColumn& column,
    const std::string& first_column, const std::string& second_column, const std::vector<std::string>& first_values,
    const std::vector<std::string>& second_values, const std::string& condition) {
  auto open = app.RequireProject("getPerCategoryCrossTableData");
  if (!open) return util::Fail(open.error());
  const std::string key = cache::GenerateCacheKey("getPerCategoryCrossTableData", table, column, first_column,
                                                  second_column, first_values, second_values, condition);
  if (auto cached = cache::GetFromCache<PairValues>(key)) return *cached;
  const std::map<std::string, double> none;
  // The cross table evaluates with no known values, so every required column is summed.
  const auto columns = ColumnsToSum(column, none);
  const auto formula = calculation::PrepareFormulaLegacy(column.DefaultFormula.FormulaString, *open->Project);
  auto sums = getPerCategorySumValuesBatch(app, table, columns, first_column, second_column, first_values,
                                           second_values, condition);
  if (!sums) return util::Fail(sums.error());
  PairValues out;
  for (const auto& first : first_values) {
    // Each first value gets an entry, possibly empty, even when it has no rows; second values
    // without rows are left out.
    auto& inner = out[first];
    auto row = sums->find(first);
    if (row == sums->end()) continue;
    for (const auto& second : second_values) {
      auto cell = row->second.find(second);
      if (cell == row->second.end()) continue;
      auto v = Evaluate(formula, cell->second, none);
      if (!v) return util::Fail(v.error());
      inner[second] = *v;
    }
  }
  cache::StoreInCache<PairValues>(key, out);
  return out;
}

}  // namespace app
