// The columns and criteria of a row query, shared by the data grid's pages and the exports.

#include <algorithm>

#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"

namespace app {

std::expected<RowQuery, RowQueryError> PrepareRowQuery(App& app, const std::string& table,
                                                       const std::vector<std::string>& columns,
                                                       std::vector<legacy::XmlCriterion> criteria) {
  using Step = RowQueryError::Step;
  // Each failure carries the step it happened at, so callers can tell a catalogue error from a
  // column or id error.
  auto fail = [](Step step, util::Error err) { return std::unexpected(RowQueryError{step, std::move(err)}); };
  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) return fail(Step::Catalogue, catalogue.error());
  const std::vector<data::ColumnWithType>& all_columns = catalogue->first;
  auto shown = prepareAndValidateShownColumns(app, columns, all_columns);
  if (!shown) return fail(Step::ShownColumns, shown.error());
  auto id = getIdColumn(app);
  if (!id) return fail(Step::IdColumn, id.error());
  // The id column is added when the caller did not ask for it, so every row carries its id.
  if (std::find(shown->begin(), shown->end(), *id) == shown->end()) shown->push_back(*id);

  RowQuery out;
  out.params.table = table;
  out.params.columns = std::move(*shown);
  // Only criteria kept by WithTargets reach the query; the state columns come from the same
  // catalogue the shown columns were checked against.
  out.params.criteria = WithTargets(std::move(criteria));
  out.state = StateColumns::From(all_columns);
  return out;
}

}  // namespace app
