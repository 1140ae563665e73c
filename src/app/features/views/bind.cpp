// The views feature's page operations.

#include "app/core/operation_binder.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/views/views.hpp"
#include "legacy/model_json.hpp"

namespace app {

util::Error BindViewsOperations(host::Dispatcher& dispatcher, App& app) {
  OperationBinder bind(dispatcher, app);

  // Column catalogue and column values.
  bind("GetAllColumns", GetAllColumns);
  bind("GetImportColumns", GetImportColumns);
  bind("GetDistinctColumnValues", GetDistinctColumnValues);
  bind("GetRawDistinctColumnValues", GetRawDistinctColumnValues);
  bind("GetFilteredDistinctColumnValues", GetFilteredDistinctColumnValues);
  bind("GetColumnDistinctValueCount", GetColumnDistinctValueCount);
  bind("GetColumnAvgByGroup", GetColumnAvgByGroup);

  // Data grid pages, totals of selected rows, single values and criteria as text.
  bind("GetData", GetData);
  bind("GetDataWithLimitSlicer", GetDataWithLimitSlicer);
  bind("GetSelectedRowTotals", GetSelectedRowTotals);
  bind("ExtractStateTableColumnValue", ExtractStateTableColumnValue);
  bind("GetCriteriaWhereClause", GetCriteriaWhereClause);

  // Cross table, formula columns per value of a column, KPI tiles.
  bind("GetCrosstableData", GetCrosstableData);
  bind("GetCrosstableDataWithLimitSlicer", GetCrosstableDataWithLimitSlicer);
  bind("GetCalculatedColumnsByPerValueOfColumn", GetCalculatedColumnsByPerValueOfColumn);
  bind("GetKpiData", GetKpiData);
  bind("GetKpiDataWithLimitSlicer", GetKpiDataWithLimitSlicer);
  bind("GetKpiDataFromPos", GetKpiDataFromPos);
  bind("GetKpiDataFromPosWithLimitSlicer", GetKpiDataFromPosWithLimitSlicer);

  // Pre-filter and its previews.
  bind("GetFilter", GetFilter);
  bind("UpdateFilter", ModelEdit<UpdateFilter>::Call);
  bind("GetFilterPreviewData", GetFilterPreviewData);
  bind("GetFilterPreviewDataCount", GetFilterPreviewDataCount);
  bind("GetRawPreviewData", GetRawPreviewData);
  return bind.Error();
}

}  // namespace app
