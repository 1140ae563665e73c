#pragma once

// The views feature: the column catalogue and values, data-grid pages with counts and
// totals, the pre-filter and its previews, the cross table, per-category calculated
// columns and the KPI tiles.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.hpp"
#include "app/core/columns.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/settings/records.hpp"
#include "host/dispatcher.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

// The cross table: one column aggregated over the values of two others.

namespace app {

// One row query. The table is written into the SQL as it stands: a table name or a
// parenthesised sub-query with its alias, never text from the page.
struct dataQueryParams {
  std::string table;
  std::vector<std::string> columns;
  std::int64_t limit = 0;     // above 0 pages; 0 or less selects every row
  std::int64_t offset = 0;    // below 0 counts as 0
  std::string sortColumn;     // empty: the ID column
  std::string sortDirection;  // "desc" sorts descending, anything else ascending
  std::string search;
  std::string searchColumn;
  std::vector<legacy::XmlCriterion> criteria;
  bool sum = false;     // coalesce(sum(..),0) of every column, no paging
  bool count = false;   // count(1) instead of the columns
  bool negate = false;  // "not" in front of the whole condition
  std::string rowId;    // set: the row id by this name breaks ties of the sort
  bool rowIds = false;  // the row ids alone instead of the columns (needs rowId)
};

// Distinct values allowed on one axis.
inline constexpr std::size_t kCrossTableMaxAxisValues = 1000;

struct CrossTableData {
  std::vector<std::string> HeadersY;                               // headers_y
  std::vector<std::string> HeadersX;                               // headers_x
  std::map<std::string, std::map<std::string, double>> TableData;  // table_data: [x][y]
  std::map<std::string, double> TotalsY;                           // totals_y
  std::map<std::string, double> TotalsX;                           // totals_x
  double Total = 0;                                                // total

  friend bool operator==(const CrossTableData&, const CrossTableData&) = default;
};

void to_json(nlohmann::ordered_json& j, const CrossTableData& v);

}  // namespace app

// The data grid's page record: rows of the state table with counts and totals.

namespace dbtools {
class Rows;
}

namespace app {

// One page of rows. Without an open project the lists and maps are absent (null).
struct DataHolder {
  std::optional<std::vector<data::ColumnWithType>> columns;
  // One object per row, column name -> value (number, text, date-time text, null).
  std::optional<std::vector<nlohmann::ordered_json>> rows;
  std::int64_t row_count = 0;
  std::int64_t total_row_count = 0;
  std::optional<std::map<std::string, double>> column_totals;
  std::optional<std::map<std::string, std::string>> column_type_map;
};

void to_json(nlohmann::ordered_json& j, const DataHolder& v);

// The memory a cached page holds.
std::size_t CacheBytes(const DataHolder& v);

// One cell of a result row as a page carries it; cells of Date columns as date-time texts.
nlohmann::ordered_json PageCell(const dbtools::Rows& rows, int column, bool date_column);

}  // namespace app

// KPI tiles: the values per category of each stored tile's column and aggregation,
// returned with the tile's setting.

namespace app {

class App;

// One tile's values followed by its setting, as one flat JSON object.
struct KpiData {
  CategorizationData Values;
  settings::KpiViewSettings Tile;

  friend bool operator==(const KpiData&, const KpiData&) = default;
};

void to_json(nlohmann::ordered_json& j, const KpiData& v);

util::Result<CategorizationData> CategorizationDataFor(App& app, const categorizationDataParams& params);

}  // namespace app

// Calculated columns shown per group: the default formula evaluated once per group on
// the sums of the columns it refers to.

namespace app {

class App;

// Sums of the referenced columns of one group, by column name.
using GroupSums = std::map<std::string, double>;
// Values by category.
using CategoryValues = std::map<std::string, double>;
// Values by first group value, then by second group value.
using PairValues = std::map<std::string, std::map<std::string, double>>;

// The calculated column of exactly that name, nullopt when there is none.

// Looks a calculated column up by name through the installed lookup. The default reads
// the open project's model and keeps found columns in the data cache.
util::Result<std::optional<legacy::XmlElementTypeCalculatedColumn>> CalculatedColumnByName(App& app,
                                                                                           const std::string& name);

}  // namespace app

namespace app {

util::Result<std::vector<legacy::XmlCriterion>> GetFilter(App& app);

util::Error UpdateFilter(App& app, const std::vector<legacy::XmlCriterion>& criteria);

util::Result<DataHolder> GetFilterPreviewData(App& app, const std::vector<legacy::XmlCriterion>& criteria,
                                              bool excluded, std::int64_t limit, std::int64_t offset,
                                              const std::string& sort_column, const std::string& sort_direction,
                                              bool all_columns);

util::Result<std::int64_t> GetFilterPreviewDataCount(App& app, const std::vector<legacy::XmlCriterion>& criteria,
                                                     bool excluded);

util::Result<DataHolder> GetRawPreviewData(App& app);

util::Result<std::vector<data::ColumnWithType>> GetAllColumns(App& app);

util::Result<std::pair<std::vector<data::ColumnWithType>, std::map<std::string, std::string>>>
getStateTableColumnsWithType(App& app);

util::Result<std::string> getColumnType(App& app, const std::string& column);

util::Result<std::string> getIdColumn(App& app);

util::Result<std::vector<data::ColumnWithType>> GetImportColumns(App& app);

util::Result<std::vector<ColumnValue>> GetDistinctColumnValues(App& app, const std::string& column);

util::Result<std::vector<ColumnValue>> GetRawDistinctColumnValues(App& app, const std::string& column);

// The table text is used as given (a parenthesised sub-query with an alias works), as
// is the condition: callers build both, never from the page's text.
util::Result<std::vector<ColumnValue>> getTableDistinctColumnValues(App& app, const std::string& column,
                                                                    const std::string& table,
                                                                    const std::string& condition);

util::Result<std::vector<ColumnValue>> GetFilteredDistinctColumnValues(App& app, const std::string& column,
                                                                       const std::string& search, std::int64_t limit);

util::Result<std::int64_t> GetColumnDistinctValueCount(App& app, const std::string& column);

util::Result<std::map<std::string, double>> GetColumnAvgByGroup(App& app, const std::string& group_column,
                                                                const std::string& value_column);

util::Error addTextColumn(App& app, const std::string& name);

util::Error addNumberColumn(App& app, const std::string& name);

util::Error duplicateTextColumn(App& app, const std::string& source, const std::string& name);

util::Error duplicateNumberColumn(App& app, const std::string& source, const std::string& name);

// Refuses ("a column named %q already exists") a new name that another column has.
util::Error renameColumn(App& app, const std::string& old_name, const std::string& new_name);

// Drops the state-table column; a missing one is no error.
util::Error dropColumn(App& app, const std::string& name);

util::Result<CrossTableData> GetCrosstableData(App& app, const std::string& vertical, const std::string& horizontal,
                                               const std::string& content, const std::string& aggregation,
                                               const std::vector<legacy::XmlCriterion>& criteria);

util::Result<CrossTableData> GetCrosstableDataWithLimitSlicer(App& app, const std::string& vertical,
                                                              const std::string& horizontal, const std::string& content,
                                                              const std::string& aggregation,
                                                              const std::vector<legacy::XmlCriterion>& criteria,
                                                              const LimitSlicer& limit_slicer);

util::Result<CrossTableData> getCrosstableDataInternal(App& app, const std::string& table, const std::string& vertical,
                                                       const std::string& horizontal, const std::string& content,
                                                       const std::string& aggregation,
                                                       const std::vector<legacy::XmlCriterion>& criteria);

util::Result<std::map<std::string, std::map<std::string, double>>> getCrosstableTableData(
    App& app, const std::string& table, const std::string& horizontal, const std::string& vertical,
    const std::string& aggregation, const std::vector<std::string>& horizontal_values,
    const std::vector<std::string>& vertical_values, const std::string& content, const std::string& condition);

util::Result<std::map<std::string, double>> getCrosstableTotals(App& app, const std::string& table,
                                                                const std::string& group_column,
                                                                const std::string& content,
                                                                const std::string& aggregation,
                                                                const std::vector<legacy::XmlCriterion>& criteria);

util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> GetCalculatedColumnsByPerValueOfColumn(
    App& app, const std::string& column);

util::Result<double> getPerCategoryTotal(App& app, const std::string& table,
                                         const legacy::XmlElementTypeCalculatedColumn& column,
                                         const SqlCondition& condition, const std::map<std::string, double>& known,
                                         const std::vector<settings::AdjustmentColumn>& adjustments);

util::Result<std::map<std::string, double>> getPerCategoryCategoryValMap(
    App& app, const std::string& table, const std::string& group_column, const std::vector<std::string>& categories,
    const legacy::XmlElementTypeCalculatedColumn& column, const std::string& condition,
    const std::map<std::string, double>& known, bool with_load);

util::Result<std::map<std::string, std::map<std::string, double>>> getPerCategorySumValuesBatch1(
    App& app, const std::string& table, const std::vector<std::string>& columns, const std::string& group_column,
    bool with_load, const std::vector<std::string>& categories, const std::string& condition);

util::Result<std::map<std::string, std::map<std::string, std::map<std::string, double>>>> getPerCategorySumValuesBatch(
    App& app, const std::string& table, const std::vector<std::string>& columns, const std::string& first_column,
    const std::string& second_column, const std::vector<std::string>& first_values,
    const std::vector<std::string>& second_values, const std::string& condition);

util::Result<std::map<std::string, std::map<std::string, double>>> getPerCategoryCrossTableData(
    App& app, const std::string& table, const legacy::XmlElementTypeCalculatedColumn& column,
    const std::string& first_column, const std::string& second_column, const std::vector<std::string>& first_values,
    const std::vector<std::string>& second_values, const std::string& condition);

util::Result<std::vector<KpiData>> GetKpiData(App& app, const std::string& categorization,
                                              const std::vector<legacy::XmlCriterion>& criteria);

util::Result<std::vector<KpiData>> GetKpiDataWithLimitSlicer(App& app, const std::string& categorization,
                                                             const std::vector<legacy::XmlCriterion>& criteria,
                                                             const LimitSlicer& limit_slicer);

util::Result<KpiData> GetKpiDataFromPos(App& app, const std::string& categorization, std::int64_t x, std::int64_t y,
                                        const std::vector<legacy::XmlCriterion>& criteria);

util::Result<KpiData> GetKpiDataFromPosWithLimitSlicer(App& app, const std::string& categorization, std::int64_t x,
                                                       std::int64_t y,
                                                       const std::vector<legacy::XmlCriterion>& criteria,
                                                       const LimitSlicer& limit_slicer);

util::Result<std::vector<KpiData>> getKpiDataInternal(App& app, const std::string& table,
                                                      const std::string& categorization,
                                                      const std::vector<legacy::XmlCriterion>& criteria,
                                                      bool has_limit_slicer);

util::Result<KpiData> getKpiDataFromPosInternal(App& app, const std::string& table, const std::string& categorization,
                                                std::int64_t x, std::int64_t y,
                                                const std::vector<legacy::XmlCriterion>& criteria,
                                                bool has_limit_slicer);

util::Result<std::string> getDataQuery(App& app, const dataQueryParams& params);

util::Result<DataHolder> GetData(App& app, std::int64_t limit, std::int64_t offset, const std::string& sort_column,
                                 const std::string& sort_direction, const std::string& search,
                                 const std::string& search_column, const std::vector<std::string>& columns,
                                 const std::vector<legacy::XmlCriterion>& criteria);

util::Result<DataHolder> GetDataWithLimitSlicer(App& app, std::int64_t limit, std::int64_t offset,
                                                const std::string& sort_column, const std::string& sort_direction,
                                                const std::string& search, const std::string& search_column,
                                                const std::vector<std::string>& columns,
                                                const std::vector<legacy::XmlCriterion>& criteria,
                                                const LimitSlicer& limit_slicer);

util::Result<DataHolder> getDataInternal(App& app, const std::string& table, std::int64_t limit, std::int64_t offset,
                                         const std::string& sort_column, const std::string& sort_direction,
                                         const std::string& search, const std::string& search_column,
                                         const std::vector<std::string>& columns,
                                         std::vector<legacy::XmlCriterion> criteria);

util::Result<std::int64_t> getFilteredRowCount(App& app, const std::string& table,
                                               const std::vector<legacy::XmlCriterion>& criteria,
                                               const std::string& search, const std::string& search_column,
                                               bool negate);

// On a failure after the sums were read, the error comes with the totals built so far
// in `partial` when given.
util::Result<std::map<std::string, double>> getColumnTotals(App& app, const std::string& table,
                                                            const std::vector<std::string>& columns,
                                                            const std::string& search, const std::string& search_column,
                                                            const std::vector<legacy::XmlCriterion>& criteria,
                                                            std::map<std::string, double>* partial = nullptr);

// Shows a column the user just made in the grid: appended to the shown columns. While none are
// stored yet (the grid was never shown) the grid's first columns are stored with it, as the
// grid would store them.
util::Error ShowNewColumn(App& app, const std::string& name);

util::Result<std::vector<std::string>> prepareAndValidateShownColumns(
    App& app, const std::vector<std::string>& requested, const std::vector<data::ColumnWithType>& all_columns);

util::Result<std::map<std::string, double>> GetSelectedRowTotals(App& app, const std::vector<std::string>& ids,
                                                                 const std::vector<std::string>& columns);

util::Result<ColumnValue> ExtractStateTableColumnValue(App& app, const std::string& column, const std::string& id);

util::Result<std::map<std::string, ColumnValue>> ExtractStateTableColumnValues(App& app,
                                                                               const std::vector<std::string>& columns,
                                                                               const std::string& id);

util::Result<std::map<std::string, ColumnValue>> ExtractStateTableColumnValuesCtx(
    App& app, const util::Context& ctx, const std::vector<std::string>& columns, const std::string& id);

util::Result<std::string> GetCriteriaWhereClause(App& app, const std::vector<legacy::XmlCriterion>& criteria,
                                                 const std::string& alias);

// Binds the feature's page operations; app must outlive the dispatcher.
util::Error BindViewsOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
