// The SQL text builders of the data views.

#include "app/features/views/data_query.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/features/views/views.hpp"
#include "dates/dates.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"
#include "util/json_number.hpp"
#include "util/numbers.hpp"

// Builds the SQL text the data views run: the row query with its count, sum and row-id variants,
// its WHERE condition with a column search chosen by type, aggregate expressions, and the limit
// slicer's subquery. BuildDataQuery calls BuildDataCondition, which takes the criteria condition
// from ViewCriteriaCondition and appends a search shaped by the column's type from StateColumns.
// parseSearchOperator and SearchDay turn the search text into an operator and a literal for Number
// and Date columns. StateColumns is filled once by From and then only read. LimitSlicer is written
// to and read from JSON, and reading keeps the defaults for fields that are missing or of the
// wrong JSON type.
template <>
struct util::fields::Describe<app::LimitSlicer> {
  using R = app::LimitSlicer;
  static constexpr auto kFields = std::make_tuple(F("sort_direction", &R::sort_direction),
                                                  F("sort_column", &R::sort_column), F("limit", &R::limit));
};

namespace app {

namespace {

// Returns a view into s, so it lives only as long as the caller's text; an empty or all-blank
// input gives an empty view.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

// Only the exact text "desc" sorts descending; "DESC", an empty value or anything else sorts
// ascending, so only these two words ever reach the SQL.
std::string Direction(std::string_view d) { return d == "desc" ? "desc" : "asc"; }

// Date search values: a day, maybe with a time of day, which the search ignores.
constexpr std::array<std::string_view, 5> kSearchDateLayouts = {
    "2006-01-02 15:04:05", "2006-01-02T15:04:05", "2006-01-02 15:04", "2006-01-02T15:04", "2006-01-02",
};

// The day a Date search compares with, as a literal written from the parsed date. A
// text that is no date compares with NULL, which matches no row.
std::string SearchDay(std::string_view value) {
  // Layouts are tried in order and the first that parses wins. A value with seconds matches the
  // first layout and a bare day only the last. Flooring to days drops any time of day before the
  // literal is written, so a value with a time compares as its day.
  for (std::string_view layout : kSearchDateLayouts) {
    if (auto t = dates::Parse(layout, value)) {
      return "'" + dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(*t)) + "'";
    }
  }
  // DATE(`c`) compared with NULL is never true, so an unparsable Date search gives an empty result
  // rather than an error.
  return "NULL";
}

template <typename J>
void LimitSlicerFromJson(const J& j, LimitSlicer& v) {
  // Resetting first means absent or mistyped fields end up with default values, not with what v
  // held before; a non-object input yields the default slicer.
  v = {};
  if (!j.is_object()) return;
  if (auto it = j.find("sort_direction"); it != j.end() && it->is_string()) {
    v.sort_direction = it->template get<std::string>();
  }
  if (auto it = j.find("sort_column"); it != j.end() && it->is_object()) {
    from_json(*it, v.sort_column);
  }
  if (auto it = j.find("limit"); it != j.end() && it->is_number()) {
    // Beyond the 64-bit range: as large (or as small) as a limit gets.
    auto limit = util::JsonInt64(*it, "limit");
    // When JsonInt64 gives no value, only the sign decides: a number above zero becomes INT64_MAX
    // and anything else becomes 0.
    v.limit = limit ? *limit : (it->template get<double>() > 0 ? INT64_MAX : 0);
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const LimitSlicer& v) { j = util::fields::ToJson(v); }
void from_json(const nlohmann::ordered_json& j, LimitSlicer& v) { LimitSlicerFromJson(j, v); }

// Taken by value, so the caller's list is untouched; erase_if keeps the remaining criteria in
// their order.
std::vector<legacy::XmlCriterion> WithTargets(std::vector<legacy::XmlCriterion> criteria) {
  std::erase_if(criteria, [](const legacy::XmlCriterion& c) { return c.Target.empty(); });
  return criteria;
}

// All three containers are filled in one pass, so names and typesInOrder stay the same length and
// index-aligned; a duplicate name appears twice in both vectors but once in types.
StateColumns StateColumns::From(const std::vector<data::ColumnWithType>& columns) {
  StateColumns out;
  out.names.reserve(columns.size());
  out.typesInOrder.reserve(columns.size());
  for (const auto& c : columns) {
    out.names.push_back(c.Name);
    out.typesInOrder.push_back(c.Type);
    out.types[c.Name] = c.Type;
  }
  return out;
}

// A std::string is built for each lookup because the map's default comparator only takes
// std::string keys.
bool StateColumns::Has(std::string_view name) const { return types.find(std::string(name)) != types.end(); }

std::string StateColumns::TypeOf(std::string_view name) const {
  auto it = types.find(std::string(name));
  return it == types.end() ? std::string("Text") : it->second;
}

// Scans in stored order, so the first column typed "ID" wins; the bound checks both vectors.
util::Result<std::string> StateColumns::IdColumn() const {
  for (std::size_t i = 0; i < names.size() && i < typesInOrder.size(); ++i) {
    if (typesInOrder[i] == "ID") return names[i];
  }
  return util::Fail(util::Error("could not find id column"));
}

std::pair<std::string, std::string> parseSearchOperator(std::string_view search) {
  const std::string_view text = Trim(search);
  // Two-character operators come before their one-character prefixes, so ">= 5" splits into ">="
  // and "5" rather than ">" and "= 5"; text without an operator yields "=" with the whole trimmed
  // text.
  for (std::string_view op : {">=", "<=", ">", "<", "="}) {
    if (text.starts_with(op)) return {std::string(op), std::string(Trim(text.substr(op.size())))};
  }
  return {"=", std::string(text)};
}

util::Result<std::string> getAggrSelectStr(std::string_view aggregation, std::string_view column,
                                           std::string_view idColumn) {
  const std::string name = legacy::SanitizeColumn(column);
  if (legacy::EqualFold(aggregation, "COUNT")) {
    // The raw column name is compared with idColumn before sanitizing; COUNT of the ID column
    // counts rows, while COUNT of any other column counts its distinct values.
    if (column == idColumn) return std::string("count(1)");
    return util::Format("count(distinct `%s`)", name);
  }
  for (std::string_view known : {"MAX", "MIN", "AVG", "SUM"}) {
    // The aggregation is written in the caller's letter case, so "avg" gives "avg(`c`)".
    if (legacy::EqualFold(aggregation, known)) return util::Format("%s(`%s`)", aggregation, name);
  }
  return util::Fail(util::Errorf("unknown aggregation %q", aggregation));
}

util::Result<std::string> getLimitSlicerSubTableQuery(const LimitSlicer& slicer,
                                                      const std::vector<legacy::XmlCriterion>& criteria) {
  // A criterion without targets (an untouched slicer) restricts nothing, as in the
  // views without the limit slicer.
  auto where = ViewCriteriaCondition(WithTargets(criteria));
  if (!where) return util::Fail(where.error());
  // The subquery is aliased tmp so that callers can use it in place of a table name; a negative
  // limit is clamped to 0, which selects no rows.
  return util::Format("(SELECT * FROM %s WHERE %s ORDER BY `%s` %s LIMIT %d) tmp", legacy::kStateTable, *where,
                      legacy::SanitizeColumn(slicer.sort_column.Name), Direction(slicer.sort_direction),
                      std::max<std::int64_t>(slicer.limit, 0));
}

util::Result<std::string> LimitSlicerTable(App& app, std::string_view op, const LimitSlicer& slicer,
                                           const std::vector<legacy::XmlCriterion>& criteria) {
  auto table = getLimitSlicerSubTableQuery(slicer, criteria);
  // The result is returned unchanged; logging the failure is the only thing added.
  if (!table) LogErrorf(app.Ctx().ctx, "error getting limit slicer query in %s: %v", op, table.error());
  return table;
}

util::Result<std::string> BuildDataCondition(const dataQueryParams& p, const StateColumns& columns) {
  // Unlike the limit slicer, all of p.criteria are used here, without WithTargets.
  auto condition = ViewCriteriaCondition(p.criteria);
  if (!condition) return util::Fail(condition.error());

  std::string search;
  // A search on a column the definition lacks adds nothing to the condition and raises no error.
  if (!p.search.empty() && columns.Has(p.searchColumn)) {
    const std::string type = columns.TypeOf(p.searchColumn);
    const std::string column = legacy::SanitizeColumn(p.searchColumn);
    if (type == "Number" || type == "Date") {
      auto [op, value] = parseSearchOperator(p.search);
      // An operator with no value, such as ">=" alone, adds no search.
      if (!value.empty()) {
        std::string literal;
        std::string lhs = "`" + column + "`";
        if (type == "Date") {
          // Cells hold a day with or without a time: days are compared with days.
          lhs = "DATE(" + lhs + ")";
          literal = SearchDay(value);
        } else {
          // The value is written back with FormatShortest rather than as typed; text that does not
          // parse, and infinities or NaN, fail the whole query.
          auto number = util::ParseFloat(value);
          if (!number || !std::isfinite(*number)) {
            const util::Error cause = number ? util::Error("not a finite number") : number.error();
            return util::Fail(util::Errorf("unable to parse number %s: %w", value, cause));
          }
          literal = util::FormatShortest(*number);
        }
        search = util::Format("%s %s %s", lhs, op, literal);
      }
    } else {
      // Other column types get a substring LIKE; "%%" is the escaped percent sign of the format,
      // and the value goes through SanitizeValue first.
      search = util::Format("`%s` LIKE '%%%s%%'", column, legacy::SanitizeValue(p.search));
    }
  }
  std::string where = *condition;
  if (!search.empty()) where += " AND " + search;
  return where;
}

util::Result<std::string> BuildDataQuery(const dataQueryParams& p, const StateColumns& columns) {
  std::string sortColumn = p.sortColumn;
  // The ID column is needed only when no sort column is given, so a table without one still works
  // when a sort column is set.
  if (sortColumn.empty()) {
    auto id = columns.IdColumn();
    if (!id) return util::Fail(id.error());
    sortColumn = *id;
  }
  const std::string direction = Direction(p.sortDirection);

  std::vector<std::string> select;
  select.reserve(p.columns.size());
  if (p.sum) {
    // coalesce makes an empty set of rows sum to 0 instead of NULL.
    for (const auto& c : p.columns) select.push_back(util::Format("coalesce(sum(`%s`),0)", legacy::SanitizeColumn(c)));
  } else {
    select = legacy::EscapeAndSanitizeColumns(p.columns);
  }

  std::string paging;
  // Sum queries return one row, so they never page; a negative offset is clamped to 0.
  if (p.limit > 0 && !p.sum) {
    paging = util::Format("LIMIT %d OFFSET %d", p.limit, std::max<std::int64_t>(p.offset, 0));
  }

  auto where = BuildDataCondition(p, columns);
  if (!where) return util::Fail(where.error());

  // Count replaces any column or sum list; the row-id list applies only when neither count nor sum
  // is set, so these two never both apply.
  if (p.count) select = {"count(1)"};
  if (p.rowIds && !p.rowId.empty() && !p.count && !p.sum) select = {p.rowId};

  // Negated as the engine's pre-filter does: a row whose condition is NULL counts as
  // not matching, so it is kept by the negation rather than lost from both sides.
  const std::string clause =
      p.negate ? util::Format("WHERE (%s) IS NOT TRUE", *where) : util::Format("WHERE  (%s)", *where);

  std::string list;
  for (std::size_t i = 0; i < select.size(); ++i) {
    if (i > 0) list += ", ";
    list += select[i];
  }
  // When a row id column is given, it is the second sort key, breaking ties of the sort column.
  const std::string tie = p.rowId.empty() ? std::string() : ", " + p.rowId;
  return util::Format("SELECT %s FROM %s %s ORDER BY `%s` %s%s %s", list, p.table, clause,
                      legacy::SanitizeColumn(sortColumn), direction, tie, paging);
}

}  // namespace app
