// The model feature's page operations.

#include "app/core/operation_binder.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/model/model.hpp"
#include "legacy/model_json.hpp"

namespace app {
namespace {

// A found element, or null for none.
template <typename T>
util::Result<host::Json> OrNull(util::Result<std::optional<T>> found) {
  // An error passes through. An empty optional becomes JSON null and a found element is converted
  // to JSON, so the caller gets null rather than an error for an unknown name.
  if (!found) return util::Fail(found.error());
  return *found ? host::Json(**found) : host::Json(nullptr);
}

}  // namespace

util::Error BindModelOperations(host::Dispatcher& dispatcher, App& app) {
  // Each call below binds one operation name to its handler; the binder's error is read once,
  // after every name has been bound.
  OperationBinder bind(dispatcher, app);

  // Model lists.
  bind("GetCalculatedColumns", GetCalculatedColumns);
  bind("GetCategorizations", GetCategorizations);

  // Calculated columns.
  bind("TestFormula", TestFormula);
  // Operations that change the model are bound through ModelEdit<...>::Call; readers such as the
  // lists above are bound to their functions as they are.
  bind("CreateCalculatedColumn", ModelEdit<CreateCalculatedColumn>::Call);
  bind("UpdateCalculatedColumn", ModelEdit<UpdateCalculatedColumn>::Call);
  bind("RenameCalculatedColumn", ModelEdit<RenameCalculatedColumn>::Call);
  bind("DuplicateCalculatedColumn", ModelEdit<DuplicateCalculatedColumn>::Call);
  bind("DeleteCalculatedColumn", ModelEdit<DeleteCalculatedColumn>::Call);
  // RecalculateColumn is bound directly, not as a model edit; it reruns a column from the model
  // without saving the model itself.
  bind("RecalculateColumn", RecalculateColumn);

  // Categorizations.
  bind("GetCategorizationByName", GetCategorizationByName);
  bind("CreateCategorization", ModelEdit<CreateCategorization>::Call);
  bind("UpdateCategorization", ModelEdit<UpdateCategorization>::Call);
  bind("RenameCategorization", ModelEdit<RenameCategorization>::Call);
  bind("DuplicateCategorization", ModelEdit<DuplicateCategorization>::Call);
  bind("DeleteCategorization", ModelEdit<DeleteCategorization>::Call);
  bind("DeleteCategorizations", ModelEdit<DeleteCategorizations>::Call);
  bind("RecalculateCategorization", RecalculateCategorization);
  bind("RecalculateCategorizations", RecalculateCategorizations);
  bind("ReplaceCategorizationInModel", ModelEdit<ReplaceCategorizationInModel>::Call);

  // Values per category, dimension cut-offs and combined categorizations.
  bind("GetCategorizationData", GetCategorizationData);
  bind("GetCategorizationDataWithLimitSlicer", GetCategorizationDataWithLimitSlicer);
  bind("GetDimensionLimits", GetDimensionLimits);
  bind("CreateCombinedCategorization", ModelEdit<CreateCombinedCategorization>::Call);
  bind("UpdateCombinedCategorization", ModelEdit<UpdateCombinedCategorization>::Call);

  // Matrix formulas and the end-to-end tables their editor reads.
  bind("GetMatrixFormulas", GetMatrixFormulas);
  bind("CreateMatrixFormula", ModelEdit<CreateMatrixFormula>::Call);
  bind("UpdateMatrixFormula", ModelEdit<UpdateMatrixFormula>::Call);
  bind("DuplicateMatrixFormula", ModelEdit<DuplicateMatrixFormula>::Call);
  bind("RenameMatrixFormula", ModelEdit<RenameMatrixFormula>::Call);
  bind("DeleteMatrixFormula", ModelEdit<DeleteMatrixFormula>::Call);
  // ProcessMatrixFormula is the one operation here bound through ModelLocked rather than
  // ModelEdit.
  bind("ProcessMatrixFormula", ModelLocked<ProcessMatrixFormula>::Call);
  bind("GetLumexBucketColumns", GetLumexBucketColumns);
  bind("GetLumexColumnDistinctValueCount", GetLumexColumnDistinctValueCount);
  bind("GetLumexBucketDistinctColumnValues", GetLumexBucketDistinctColumnValues);

  // Node order and dependencies.
  bind("MoveNode", ModelEdit<MoveNode>::Call);
  bind("GetNodeNameToIndexMap", GetNodeNameToIndexMap);
  bind("GetNodeDependencies", GetNodeDependencies);
  // The lambda takes the column list by value and passes app, captured by reference, so app must
  // outlive the dispatcher's use of this binding.
  bind("GetNodeDependenciesMultiple",
       [&app](std::vector<std::string> columns) { return GetNodeDependenciesMultiple(app, columns); });
  bind("ValidateNodeDependencies", ValidateNodeDependencies);
  bind("GetMissingColumns", GetMissingColumns);

  // Readers that scripts and the configurator call; the page reads the same data through the lists above.
  bind("GetNodeIndex", GetNodeIndex);
  bind("GetNodeDependenciesNodes", GetNodeDependenciesNodes);
  bind("GetActiveCategorizationSetting", GetActiveCategorizationSetting);
  bind("GetCategorizationSettings", GetCategorizationSettings);
  bind("GetOverviewSettings", GetOverviewSettings);
  bind("GetPreCategorizationNames", GetPreCategorizationNames);
  // Both lookups yield an optional result; OrNull turns a name that is not found into null for the
  // caller.
  bind("GetMatrixFormula", [&app](std::string name) { return OrNull(GetMatrixFormula(app, name)); });
  bind("GetMatrixFormulaNode", [&app](std::string name) { return OrNull(GetMatrixFormulaNode(app, name)); });

  // The whole-model recalculation.
  bind("RecalculateAllData", RecalculateAllData);
  // Returns whatever error the binder holds once every name above has been bound.
  return bind.Error();
}

}  // namespace app
