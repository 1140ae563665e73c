#pragma once

// SQL text builders of the data views: the row query with its count and sum
// variants, the search operators of a column filter, aggregate expressions and the
// top-or-bottom-N limit slicer.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/columns.hpp"
#include "app/features/views/views.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

namespace app {

// The stored definition of the state table as the builders need it: column names and
// types in stored order.
struct StateColumns {
  std::vector<std::string> names;
  std::map<std::string, std::string> types;  // a later duplicate name wins

  // From a list of columns with types.
  static StateColumns From(const std::vector<data::ColumnWithType>& columns);
  // Exact, case-sensitive lookup.
  bool Has(std::string_view name) const;
  // The column's type; "Text" for a column not in the definition.
  std::string TypeOf(std::string_view name) const;
  // The first column of type "ID"; "could not find id column" without one.
  util::Result<std::string> IdColumn() const;

  std::vector<std::string> typesInOrder;  // parallel to names
};

// The criteria that have target values; the others (an untouched slicer) restrict nothing.
std::vector<legacy::XmlCriterion> WithTargets(std::vector<legacy::XmlCriterion> criteria);

// Splits a column filter's text into operator and value: ">=", "<=", ">", "<" or "="
// as a prefix, "=" and the whole text without one; both parts trimmed.
std::pair<std::string, std::string> parseSearchOperator(std::string_view search);

// The aggregate expression of a column: count(1) for COUNT of the ID column,
// count(distinct `c`) for COUNT of another column, otherwise the aggregation as given
// around the column ("SUM(`c`)", "avg(`c`)"). Only MAX, MIN, AVG, SUM and COUNT (any
// letter case) are accepted; anything else is the error "unknown aggregation %q".
util::Result<std::string> getAggrSelectStr(std::string_view aggregation, std::string_view column,
                                           std::string_view idColumn);

// "(SELECT * FROM StateTable WHERE <criteria> ORDER BY `c` desc|asc LIMIT n) tmp": the
// slicer's N rows among those matching the criteria. Criteria without targets restrict
// nothing; criteria that cannot be converted fail it with the error the views without
// the limit slicer give; a negative limit counts as 0.
util::Result<std::string> getLimitSlicerSubTableQuery(const LimitSlicer& slicer,
                                                      const std::vector<legacy::XmlCriterion>& criteria);

// getLimitSlicerSubTableQuery for the operation op (a WithLimitSlicer twin), a failure
// logged as "error getting limit slicer query in <op>: <error>".
util::Result<std::string> LimitSlicerTable(App& app, std::string_view op, const LimitSlicer& slicer,
                                           const std::vector<legacy::XmlCriterion>& criteria);

// The condition of the parameters' criteria and search, as the row query's WHERE
// clause holds it (without the negation).
util::Result<std::string> BuildDataCondition(const dataQueryParams& params, const StateColumns& columns);

// The row query of the parameters over the state-table definition. Number and Date
// search values are written as parsed numbers and dates, never as typed. Fails when the
// ID column is needed and missing, when a criterion cannot be converted, or when a
// Number search value is not a number.
util::Result<std::string> BuildDataQuery(const dataQueryParams& params, const StateColumns& columns);

// A row query of the state table's columns before its paging and sort are chosen: the
// parameters hold the table, the shown columns with the ID column last and the criteria
// that have targets.
struct RowQuery {
  dataQueryParams params;
  StateColumns state;
};

// Where preparing a row query failed, so that each caller logs it in its own words.
struct RowQueryError {
  enum class Step { Catalogue, ShownColumns, IdColumn } step;
  util::Error err;
};

// The row query over table of the given columns (the stored shown columns when none are
// given, names the state table lacks left out) under the criteria.
std::expected<RowQuery, RowQueryError> PrepareRowQuery(App& app, const std::string& table,
                                                       const std::vector<std::string>& columns,
                                                       std::vector<legacy::XmlCriterion> criteria);

}  // namespace app
