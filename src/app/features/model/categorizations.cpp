// Categorizations in the model: lookup, creation, change, rename, copy, deletion,
// recalculation and redirecting every reference from one to another.

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "legacy/element_name.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using Categorization = legacy::XmlElementTypeCategorization;

// The name must match exactly, case included, unlike the EqualFold comparisons in
// ReplaceCategorizationInModel. Nodes of any other type never match, even with the same name.
bool IsCategorizationNamed(const legacy::XmlNode& node, const std::string& name) {
  return node.NodeType == legacy::kNodeTypeCategorization && node.Element.Categorization.Name == name;
}

// Callers pass model->Nodes.size() as index and then append the node, so the index equals the
// node's position at the end of the list.
legacy::XmlNode CategorizationNode(const Categorization& record, std::size_t index) {
  legacy::XmlNode node;
  node.NodeType = legacy::kNodeTypeCategorization;
  node.TableName = CategorizationTableName(record.Name);
  node.Index = static_cast<std::int64_t>(index);
  node.Element.Categorization = record;
  return node;
}

// The names of a naming scheme; empty when the scheme is unknown.
std::optional<std::vector<std::string>> SchemeNames(const legacy::XmlCategorizationDimension& d) {
  // The scheme gets the dimension's limit count along with its variant, so a dimension's names
  // depend on both.
  auto names = legacy::GetNamingSchemeCategories(d.NamingSchemeVariant, static_cast<int>(d.Limits.size()));
  if (!names) return std::nullopt;
  return std::move(*names);
}

}  // namespace

// The base name is checked against the model's nodes and the state table's column names together,
// since each categorization also gets a column of that name (see addTextColumn below).
std::string makeCategorizationNameUnique(const std::string& base, const legacy::XmlModel& model,
                                         const std::vector<data::ColumnWithType>& columns) {
  return FreeNameAmong(base, model.Nodes, ColumnNames(columns));
}

// Example: two dimensions whose schemes give {A, B} and {1, 2} produce A1, A2, B1, B2, then each
// custom category's name, then one empty string if include_empty is set. With no dimensions, or
// more than two, only custom names and the optional empty entry remain.
std::vector<std::string> getCategorizationCategories(const Categorization& categorization, bool include_empty) {
  std::vector<std::string> out;
  const auto& dims = categorization.Dimensions;
  if (dims.size() == 1) {
    if (auto a = SchemeNames(dims[0])) out = std::move(*a);
  } else if (dims.size() == 2) {
    auto a = SchemeNames(dims[0]);
    auto b = SchemeNames(dims[1]);
    // An unknown scheme on either axis returns an empty list outright, custom categories and the
    // empty entry included. A single dimension with an unknown scheme still yields the custom
    // names.
    if (!a || !b) return {};
    for (const auto& first : *a) {
      for (const auto& second : *b) out.push_back(first + second);
    }
  }
  for (const auto& custom : categorization.CustomCategories) out.push_back(custom.Name);
  if (include_empty) out.emplace_back();
  return out;
}

util::Result<Categorization> GetCategorizationByName(App& app, const std::string& name) {
  // Lookups are cached per name. Only a hit is stored, so a name that is not found reads the model
  // again on every call. RecalculateNamed empties this cache with ClearAllCache.
  const std::string key = cache::GenerateCacheKey("GetCategorizationByName", name);
  if (auto cached = cache::GetFromCache<Categorization>(key)) return *cached;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetCategorizationByName: %v", model.error());
    return util::Fail(model.error());
  }
  for (const auto& node : model->Nodes) {
    if (!IsCategorizationNamed(node, name)) continue;
    cache::StoreInCache<Categorization>(key, node.Element.Categorization);
    return node.Element.Categorization;
  }
  return util::Fail(util::Errorf("no categorization found with name %s", name));
}

util::Result<Categorization> CreateCategorization(App& app) {
  const util::Context ctx = app.Ctx().ctx;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in CreateCategorization: %v", model.error());
    return util::Fail(model.error());
  }
  auto columns = getStateTableColumnsWithType(app);
  if (!columns) {
    LogErrorf(ctx, "error getting columns in CreateCategorization: %v", columns.error());
    return util::Fail(columns.error());
  }
  Categorization record;
  // The default name goes through makeCategorizationNameUnique, so repeated creations never
  // collide with an existing node or state column.
  record.Name = makeCategorizationNameUnique("New Categorization", *model, columns->first);
  // The node is appended only to the in-memory model. The table and the column are made first, and
  // the model is saved last, so a failure before UpdateModel leaves the stored model without the
  // new node.
  model->Nodes.push_back(CategorizationNode(record, model->Nodes.size()));
  if (util::Error err = createCategorizationTable(app, record.Name)) {
    LogErrorf(ctx, "error creating table (%s) in CreateCategorization: %v", CategorizationTableName(record.Name), err);
    return util::Fail(err);
  }
  if (util::Error err = addTextColumn(app, record.Name)) {
    LogErrorf(ctx, "error creating column (%s) in CreateCategorization: %v", record.Name, err);
    return util::Fail(err);
  }
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in CreateCategorization: %v", err);
    return util::Fail(err);
  }
  // Runs only after the model is saved; the returned record holds just the generated name and
  // default fields.
  ShowMadeColumn(app, record.Name, "CreateCategorization");
  return record;
}

namespace {

// Value limits beyond this are no amounts of stock or money; doubles hold whole numbers
// exactly up to 2^53.
constexpr double kLargestValueLimit = 1e15;

// The dimensions' limits as the page sends them: 1 to 9 per dimension, percentages between
// 0 and 100, value limits finite and within kLargestValueLimit.
util::Error CheckDimensions(const Categorization& record) {
  // Example: a "Percentage" dimension with limits {10, 50, 90} passes, while a value dimension
  // with a limit of 2e15, or any NaN or infinite limit, fails. A categorization with no dimensions
  // passes, because the loop never runs.
  for (const auto& dimension : record.Dimensions) {
    if (dimension.Limits.empty() || dimension.Limits.size() > 9) {
      return util::Errorf("the dimension on %q has %d limits: a dimension needs 1 to 9 limits",
                          dimension.Column.Name, dimension.Limits.size());
    }
    // Only the exact string "Percentage" selects the 0 to 100 check; every other LimitType is
    // checked as a value limit. A NaN percentage also fails, because both comparisons are false.
    const bool percent = dimension.LimitType == "Percentage";
    for (double limit : dimension.Limits) {
      const bool in_range = percent ? (limit >= 0 && limit <= 100)
                                    : (std::isfinite(limit) && std::fabs(limit) <= kLargestValueLimit);
      if (!in_range) {
        return util::Errorf(percent ? "the dimension on %q has the limit %g: percentages lie between 0 and 100"
                                    : "the dimension on %q has the limit %g: value limits lie between -1e15 and 1e15",
                            dimension.Column.Name, limit);
      }
    }
  }
  return {};
}

}  // namespace

// Every record is checked before the model is read, so one bad limit anywhere rejects the whole
// batch before any table or column is made.
util::Error CreateMultipleCategorizations(App& app, const std::vector<Categorization>& records) {
  const util::Context ctx = app.Ctx().ctx;
  for (const auto& record : records) {
    if (util::Error err = CheckDimensions(record)) return err;
  }
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in CreateMultipleCategorizations: %v", model.error());
    return model.error();
  }
  for (const auto& record : records) {
    // The name is checked against model->Nodes as it grows, and by then the list holds the records
    // appended earlier in this loop.
    if (util::Error err = CheckNewElementName(app, model->Nodes, record.Name)) return err;
    model->Nodes.push_back(CategorizationNode(record, model->Nodes.size()));
    if (util::Error err = createCategorizationTable(app, record.Name)) {
      LogErrorf(ctx, "error creating table (%s) in CreateMultipleCategorizations: %v",
                CategorizationTableName(record.Name), err);
      return err;
    }
    if (util::Error err = addTextColumn(app, record.Name)) {
      LogErrorf(ctx, "error creating column (%s) in CreateMultipleCategorizations: %v", record.Name, err);
      return err;
    }
  }
  // A single UpdateModel saves every appended node at once, after all tables and columns exist.
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in CreateMultipleCategorizations: %v", err);
    return err;
  }
  return {};
}

util::Result<Categorization> UpdateCategorization(App& app, const Categorization& record) {
  const util::Context ctx = app.Ctx().ctx;
  // Limits are checked before the node is looked up, so an invalid record fails with a limit error
  // even if it names no categorization.
  if (util::Error err = CheckDimensions(record)) return util::Fail(err);
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCategorization, record.Name)) return util::Fail(err);
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in UpdateCategorization: %v", model.error());
    return util::Fail(model.error());
  }
  // RequireNode has just confirmed the node, so the search is expected to succeed; if it does not,
  // the model is written back unchanged.
  auto it = std::find_if(model->Nodes.begin(), model->Nodes.end(),
                         [&](const legacy::XmlNode& n) { return IsCategorizationNamed(n, record.Name); });
  // The whole stored categorization is replaced by the record, so fields the caller leaves at
  // their defaults overwrite stored values.
  if (it != model->Nodes.end()) it->Element.Categorization = record;
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in UpdateCategorization: %v", err);
    return util::Fail(err);
  }
  // With dimensions again it classifies by them: the note of the columns its former
  // dimensions used has done its work. Any other change (a colour) leaves it.
  if (!record.Dimensions.empty()) {
    if (util::Error err = removeColumnFromMissingDimensionColumns(app, record.Name)) {
      LogErrorf(ctx, "error forgetting missing dimension columns in UpdateCategorization: %v", err);
    }
  }
  // Returns the caller's record as given, not a fresh read of the stored model.
  return record;
}

util::Result<Categorization> RenameCategorization(App& app, const Categorization& record, const std::string& new_name) {
  const util::Context ctx = app.Ctx().ctx;
  // The new name's form is checked before any lookup, so a malformed name fails even for a
  // categorization that does not exist.
  if (util::Error err = legacy::CheckElementName("categorization", new_name)) return util::Fail(err);
  const std::string& old_name = record.Name;
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCategorization, old_name)) return util::Fail(err);
  if (util::Error err = CheckRenameTarget(app, old_name, new_name)) return util::Fail(err);
  // The steps go in this order: model references, the table, the column inside that table, the
  // state column, and then the settings. An early failure returns at once and leaves the earlier
  // steps in place.
  if (util::Error err = renameColumnInModel(app, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in model in RenameCategorization: %v", old_name, new_name, err);
    return util::Fail(err);
  }
  // Table names come from the categorization name, so the table must move along with the column.
  // Both names are computed before the rename.
  const std::string old_table = CategorizationTableName(old_name);
  const std::string new_table = CategorizationTableName(new_name);
  if (util::Error err = renameTable(app, old_table, new_table)) {
    LogErrorf(ctx, "error renaming table (%s) to (%s) in RenameCategorization: %v", old_table, new_table, err);
    return util::Fail(err);
  }
  // Uses new_table because the table has already been renamed by the step above.
  if (util::Error err = renameColumnInTable(app, new_table, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in table (%s) in RenameCategorization: %v", old_name, new_name,
              new_table, err);
    return util::Fail(err);
  }
  if (util::Error err = renameColumn(app, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in RenameCategorization: %v", old_name, new_name, err);
    return util::Fail(err);
  }
  if (util::Error err = renameColumnInSettings(app, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in settings in RenameCategorization: %v", old_name, new_name,
              err);  // the other documents followed: the rename stands
  }
  // Apart from the new name, the result holds the fields as the caller passed them.
  Categorization renamed = record;
  renamed.Name = new_name;
  return renamed;
}

util::Result<Categorization> DuplicateCategorization(App& app, const Categorization& record) {
  const util::Context ctx = app.Ctx().ctx;
  // Only the source name's form is checked; the copy's name comes from
  // makeCategorizationNameUnique further down.
  if (util::Error err = legacy::CheckElementName("categorization", record.Name)) return util::Fail(err);
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in DuplicateCategorization: %v", model.error());
    return util::Fail(model.error());
  }
  // Without a source there is nothing to copy: refuse before any table or column is made.
  if (util::Error err = RequireNodeIn(model->Nodes, legacy::kNodeTypeCategorization, record.Name)) {
    return util::Fail(err);
  }
  // RequireNodeIn has confirmed a match, so source points at a real node here.
  auto source = std::find_if(model->Nodes.begin(), model->Nodes.end(),
                             [&](const legacy::XmlNode& n) { return IsCategorizationNamed(n, record.Name); });
  auto columns = getStateTableColumnsWithType(app);
  if (!columns) {
    LogErrorf(ctx, "error getting columns in DuplicateCategorization: %v", columns.error());
    return util::Fail(columns.error());
  }
  // The copy's name is built from the source's name and made unique against nodes and state
  // columns.
  const std::string new_name = makeCategorizationNameUnique(record.Name, *model, columns->first);
  // The whole node is copied, dimensions and custom categories included; only the name, the table
  // name and the index are changed.
  legacy::XmlNode node = *source;
  node.Element.Categorization.Name = new_name;
  node.TableName = CategorizationTableName(new_name);
  node.Index = static_cast<std::int64_t>(model->Nodes.size());
  // The record is taken before the node is moved into the list, because node is empty after the
  // move.
  Categorization copy = node.Element.Categorization;
  model->Nodes.push_back(std::move(node));

  if (util::Error err = createCategorizationTable(app, new_name)) {
    LogErrorf(ctx, "error creating table (%s) in DuplicateCategorization: %v", CategorizationTableName(new_name), err);
    return util::Fail(err);
  }
  // Unlike CreateCategorization, the new column comes from the source's column through
  // duplicateTextColumn, not from addTextColumn.
  if (util::Error err = duplicateTextColumn(app, record.Name, new_name)) {
    LogErrorf(ctx, "error duplicating column (%s) in DuplicateCategorization: %v", record.Name, err);
    return util::Fail(err);
  }
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in DuplicateCategorization: %v", err);
    return util::Fail(err);
  }
  // Recalculation must follow UpdateModel, because RecalculateNamed reads the saved model and
  // finds the copy only by its name there.
  if (util::Error err = RecalculateCategorization(app, copy)) {
    LogErrorf(ctx, "error processing duplicated categorization (%s) in DuplicateCategorization: %v", record.Name, err);
    return util::Fail(err);
  }
  ShowMadeColumn(app, copy.Name, "DuplicateCategorization");
  return copy;
}

util::Error DeleteCategorization(App& app, const Categorization& record) {
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCategorization, record.Name)) return err;
  // The calculated columns found here are removed together with the categorization.
  auto deps = GetNodeDependencies(app, record.Name);
  if (!deps) return deps.error();
  // The categorization's own table first, then the tables of the columns built on it.
  std::vector<std::pair<std::string, std::string>> names = {{record.Name, CategorizationTableName(record.Name)}};
  for (const auto& c : deps->CalculatedColumns) names.emplace_back(c.Name, CalculatedColumnTableName(c.Name));
  for (const auto& [name, table] : names) {
    if (util::Error err = removeColumnFromModel(app, name)) {
      LogErrorf(ctx, "error removing column (%s) from model in DeleteCategorization: %v", name, err);
      return err;
    }
    // A settings failure is only logged. Removal goes on, because the model entry is already gone.
    if (util::Error err = removeColumnFromSettings(app, name)) {
      LogErrorf(ctx, "error removing column (%s) from settings in DeleteCategorization: %v", name, err);
    }
    if (util::Error err = deleteTable(app, table)) {
      LogErrorf(ctx, "error deleting table (%s) in DeleteCategorization: %v", table, err);
      return err;
    }
  }
  return {};
}

// Stops at the first failure; categorizations deleted before it stay deleted.
util::Error DeleteCategorizations(App& app, const std::vector<Categorization>& records) {
  for (const auto& record : records) {
    if (util::Error err = DeleteCategorization(app, record)) {
      LogErrorf(app.Ctx().ctx, "error deleting categorization (%s) in DeleteCategorizations: %v", record.Name, err);
      return err;
    }
  }
  return {};
}

namespace {

// Evaluates the named categorizations and everything built on them in one run.
util::Error RecalculateNamed(App& app, const std::vector<Categorization>& records, std::string_view op) {
  const util::Context ctx = app.Ctx().ctx;
  // Records are matched to nodes by exact name. A name with no categorization node is skipped
  // without an error, and an empty list passes no nodes to execute.
  auto model = GetModel(app);
  if (!model) {
    // The operation name is written into the format string, and %%v becomes %v, which LogErrorf
    // then fills. Example: op "RecalculateCategorization" gives "error getting model in
    // RecalculateCategorization: %v".
    LogErrorf(ctx, util::Format("error getting model in %s: %%v", op), model.error());
    return model.error();
  }
  std::vector<legacy::XmlNode> changed;
  for (const auto& node : model->Nodes) {
    const bool listed = std::any_of(records.begin(), records.end(),
                                    [&](const Categorization& r) { return IsCategorizationNamed(node, r.Name); });
    // The nodes keep their model order, whatever the order of records.
    if (listed) changed.push_back(node);
  }
  if (util::Error err = executeNodesAndDependentNodesFromModel(app, model->Nodes, changed, true)) {
    LogErrorf(ctx, util::Format("error executing nodes in %s: %%v", op), err);
    return err;
  }
  // Clearing every cache also drops GetCategorizationByName's entries, so later lookups read the
  // model again.
  cache::ClearAllCache();
  return {};
}

}  // namespace

util::Error RecalculateCategorization(App& app, const Categorization& record) {
  return RecalculateNamed(app, {record}, "RecalculateCategorization");
}

util::Error RecalculateCategorizations(App& app, const std::vector<Categorization>& records) {
  if (util::Error err = RecalculateNamed(app, records, "RecalculateCategorizations")) return err;
  // The batch variant also clears the simulation cache, which the single-record variant does not
  // do.
  cache::ClearSimulationCache();
  return {};
}

// Every reference to the old categorization is pointed at the new one and saved, then both are
// recalculated; neither categorization is deleted.
util::Error ReplaceCategorizationInModel(App& app, const Categorization& old_record, const Categorization& new_record) {
  const std::string& from = old_record.Name;
  const std::string& to = new_record.Name;
  auto model = GetModel(app);
  if (!model) return model.error();
  // Both must be there: a reference to a removed one would fail every later evaluation.
  for (const std::string& name : {from, to}) {
    if (util::Error err = RequireNodeIn(model->Nodes, legacy::kNodeTypeCategorization, name)) return err;
  }
  std::vector<legacy::XmlNode> end_to_end;
  for (auto& node : model->Nodes) {
    if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
      auto& m = node.Element.MatrixFormula;
      bool changed = false;
      // References are compared with EqualFold, so "Region" and "region" both count as the old
      // categorization.
      if (legacy::EqualFold(m.MainBucketColumn, from)) {
        m.MainBucketColumn = to;
        changed = true;
      }
      // Only single-data-set formulas have their foreign bucket column rewritten.
      if (m.Type == "SingleDataset" && legacy::EqualFold(m.ForeignBucketColumn, from)) {
        m.ForeignBucketColumn = to;
        changed = true;
      }
      // The node is queued after its fields have changed, so the later evaluation sees the new
      // name.
      if (changed && m.Type != "SingleDataset") end_to_end.push_back(node);
    } else if (node.NodeType == legacy::kNodeTypeCategorization) {
      // Criteria in every categorization are rewritten, including the criteria of the old and new
      // categorizations themselves.
      for (auto& custom : node.Element.Categorization.CustomCategories) {
        for (auto& criterion : custom.Criteria) {
          if (legacy::EqualFold(criterion.Column.Name, from)) criterion.Column.Name = to;
        }
      }
    } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      auto& column = node.Element.CalculatedColumn.Column;
      // A calculated column built on the old categorization is pointed at the new one.
      if (legacy::EqualFold(column.Name, from)) column.Name = to;
    }
  }
  if (util::Error err = UpdateModel(app, *model, true)) return err;
  // Both records are recalculated by name from the model that was just saved, so their dependants
  // are evaluated against the rewritten references.
  if (util::Error err = RecalculateCategorizations(app, {old_record, new_record})) return err;
  // Single-data-set formulas were evaluated with the categorizations' dependants; the
  // end-to-end ones read the connected setup's tables and are evaluated here.
  for (const auto& node : end_to_end) {
    // A failing end-to-end formula only logs a warning; the replacement still reports success.
    if (util::Error err = processMatrixFormulaNode(app, node)) {
      LogWarnf(app.Ctx().ctx, "error processing matrix formula (%s) after replacing categorization (%s): %v",
               node.Element.MatrixFormula.Name, from, err);
    }
  }
  return {};
}

}  // namespace app
