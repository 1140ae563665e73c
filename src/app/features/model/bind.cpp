// The model feature's page operations.

#include "app/core/operation_binder.hpp"
#include "legacy/model_json.hpp"
#include "app/features/model/model.hpp"

namespace app {

util::Error BindModelOperations(host::Dispatcher& dispatcher, App& app) {
  OperationBinder bind(dispatcher, app);

  // Model lists.
  bind("GetCalculatedColumns", GetCalculatedColumns);
  bind("GetCategorizations", GetCategorizations);

  // Calculated columns.
  bind("TestFormula", TestFormula);
  bind("CreateCalculatedColumn", CreateCalculatedColumn);
  bind("UpdateCalculatedColumn", UpdateCalculatedColumn);
  bind("RenameCalculatedColumn", RenameCalculatedColumn);
  bind("DuplicateCalculatedColumn", DuplicateCalculatedColumn);
  bind("DeleteCalculatedColumn", DeleteCalculatedColumn);
  bind("RecalculateColumn", RecalculateColumn);

  // Categorizations.
  bind("GetCategorizationByName", GetCategorizationByName);
  bind("CreateCategorization", CreateCategorization);
  bind("UpdateCategorization", UpdateCategorization);
  bind("RenameCategorization", RenameCategorization);
  bind("DuplicateCategorization", DuplicateCategorization);
  bind("DeleteCategorization", DeleteCategorization);
  bind("DeleteCategorizations", DeleteCategorizations);
  bind("RecalculateCategorization", RecalculateCategorization);
  bind("RecalculateCategorizations", RecalculateCategorizations);
  bind("ReplaceCategorizationInModel", ReplaceCategorizationInModel);

  // Values per category, dimension cut-offs and combined categorizations.
  bind("GetCategorizationData", GetCategorizationData);
  bind("GetCategorizationDataWithLimitSlicer", GetCategorizationDataWithLimitSlicer);
  bind("GetDimensionLimits", GetDimensionLimits);
  bind("CreateCombinedCategorization", CreateCombinedCategorization);
  bind("UpdateCombinedCategorization", UpdateCombinedCategorization);

  // Node order and dependencies.
  bind("MoveNode", MoveNode);
  bind("GetNodeNameToIndexMap", GetNodeNameToIndexMap);
  bind("GetNodeDependencies", GetNodeDependencies);
  bind("GetNodeDependenciesMultiple",
       [&app](std::vector<std::string> columns) { return GetNodeDependenciesMultiple(app, columns); });
  bind("ValidateNodeDependencies", ValidateNodeDependencies);
  bind("GetMissingColumns", GetMissingColumns);

  // The whole-model recalculation.
  bind("RecalculateAllData", RecalculateAllData);
  return bind.Error();
}

}  // namespace app
