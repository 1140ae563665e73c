// Categorizations in the model: lookup, creation, change, rename, copy, deletion,
// recalculation and redirecting every reference from one to another.

#include "app/categorizations.hpp"

#include <algorithm>
#include <optional>

#include "app/app.hpp"
#include "app/cache/cache.hpp"
#include "app/calculated_columns.hpp"
#include "app/logger/logger.hpp"
#include "app/model.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using Categorization = legacy::XmlElementTypeCategorization;

// Matches only categorization nodes and compares names exactly, so names differing in case alone
// do not match here.
bool IsCategorizationNamed(const legacy::XmlNode& node, const std::string& name) {
  return node.NodeType == legacy::kNodeTypeCategorization && node.Element.Categorization.Name == name;
}

// Index is the node's position once appended, so callers pass the current size of model.Nodes just
// before push_back; the table name is derived from the record's name, so a record must be named
// before its node is built.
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
  // Asks the naming scheme for as many category names as the dimension has limits.
  auto names = legacy::GetNamingSchemeCategories(d.NamingSchemeVariant, static_cast<int>(d.Limits.size()));
  if (!names) return std::nullopt;
  return std::move(*names);
}

}  // namespace

std::string makeCategorizationNameUnique(const std::string& base, const legacy::XmlModel& model,
                                         const std::vector<data::ColumnWithType>& columns) {
  // A candidate is taken when it names a state-table column or when any categorization in the
  // model has exactly that name.
  auto taken = [&](const std::string& candidate) {
    return namesStateTableColumn(candidate, columns) ||
           std::any_of(model.Nodes.begin(), model.Nodes.end(),
                       [&](const legacy::XmlNode& n) { return IsCategorizationNamed(n, candidate); });
  };
  std::string candidate = base;
  // Suffixes start at 1: with "New Categorization" and "New Categorization(1)" both taken, the
  // loop tries (2), finds it free and returns "New Categorization(2)".
  for (int k = 1; taken(candidate); ++k) candidate = util::Format("%s(%d)", base, k);
  return candidate;
}

std::vector<std::string> getCategorizationCategories(const Categorization& categorization, bool include_empty) {
  std::vector<std::string> out;
  const auto& dims = categorization.Dimensions;
  // One dimension with an unknown scheme contributes no names, but its custom categories still
  // follow; with zero or more than two dimensions only the custom categories are listed.
  if (dims.size() == 1) {
    if (auto a = SchemeNames(dims[0])) out = std::move(*a);
  } else if (dims.size() == 2) {
    auto a = SchemeNames(dims[0]);
    auto b = SchemeNames(dims[1]);
    // With two dimensions, one unknown scheme makes the whole result empty, custom categories and
    // the empty entry included.
    if (!a || !b) return {};
    // The first dimension's names form the outer loop: {"A","B"} and {"X","Y"} give "AX", "AY",
    // "BX", "BY".
    for (const auto& first : *a) {
      for (const auto& second : *b) out.push_back(first + second);
    }
  }
  for (const auto& custom : categorization.CustomCategories) out.push_back(custom.Name);
  // The empty name, when asked for, is always last.
  if (include_empty) out.emplace_back();
  return out;
}

util::Result<Categorization> App::GetCategorizationByName(const std::string& name) {
  // The key combines the method name with the categorization name, so it cannot clash with other
  // cached lookups of the same name.
  const std::string key = cache::GenerateCacheKey("GetCategorizationByName", name);
  // A miss is noted by the data cache, and the store below is kept only if no clear or commit came
  // in between.
  if (auto cached = cache::GetFromCache<Categorization>(key)) return *cached;
  auto model = GetModel();
  if (!model) {
    logger::LogErrorf(Ctx().ctx, "error getting model in GetCategorizationByName: %v", model.error());
    return util::Fail(model.error());
  }
  for (const auto& node : model->Nodes) {
    if (!IsCategorizationNamed(node, name)) continue;
    cache::StoreInCache<Categorization>(key, node.Element.Categorization);
    return node.Element.Categorization;
  }
  // An unknown name is not cached, so each lookup of it reads the model again.
  return util::Fail(util::Errorf("no categorization found with name %s", name));
}

util::Result<Categorization> App::CreateCategorization() {
  const util::Context ctx = Ctx().ctx;
  auto model = GetModel();
  if (!model) {
    logger::LogErrorf(ctx, "error getting model in CreateCategorization: %v", model.error());
    return util::Fail(model.error());
  }
  auto columns = getStateTableColumnsWithType();
  if (!columns) {
    logger::LogErrorf(ctx, "error getting columns in CreateCategorization: %v", columns.error());
    return util::Fail(columns.error());
  }
  Categorization record;
  record.Name = makeCategorizationNameUnique("New Categorization", *model, columns->first);
  // The node is appended to the loaded model before its table and column exist; the model is saved
  // only by UpdateModel, after both succeed.
  model->Nodes.push_back(CategorizationNode(record, model->Nodes.size()));
  // Order: the categorization's table, then its text column in the state table, then the model. A
  // failure returns at once without undoing the earlier steps.
  if (util::Error err = createCategorizationTable(record.Name)) {
    logger::LogErrorf(ctx, "error creating table (%s) in CreateCategorization: %v",
                      CategorizationTableName(record.Name), err);
    return util::Fail(err);
  }
  if (util::Error err = addTextColumn(record.Name)) {
    logger::LogErrorf(ctx, "error creating column (%s) in CreateCategorization: %v", record.Name, err);
    return util::Fail(err);
  }
  if (util::Error err = UpdateModel(*model, true)) {
    logger::LogErrorf(ctx, "error updating model in CreateCategorization: %v", err);
    return util::Fail(err);
  }
  return record;
}

util::Error App::CreateMultipleCategorizations(const std::vector<Categorization>& records) {
  const util::Context ctx = Ctx().ctx;
  auto model = GetModel();
  if (!model) {
    logger::LogErrorf(ctx, "error getting model in CreateMultipleCategorizations: %v", model.error());
    return model.error();
  }
  // Records are handled in order; an error returns at that record before UpdateModel runs, and the
  // tables and columns of earlier records remain.
  for (const auto& record : records) {
    model->Nodes.push_back(CategorizationNode(record, model->Nodes.size()));
    if (util::Error err = createCategorizationTable(record.Name)) {
      logger::LogErrorf(ctx, "error creating table (%s) in CreateMultipleCategorizations: %v",
                        CategorizationTableName(record.Name), err);
      return err;
    }
    if (util::Error err = addTextColumn(record.Name)) {
      logger::LogErrorf(ctx, "error creating column (%s) in CreateMultipleCategorizations: %v", record.Name, err);
      return err;
    }
  }
  if (util::Error err = UpdateModel(*model, true)) {
    logger::LogErrorf(ctx, "error updating model in CreateMultipleCategorizations: %v", err);
    return err;
  }
  return {};
}

util::Result<Categorization> App::UpdateCategorization(const Categorization& record) {
  const util::Context ctx = Ctx().ctx;
  auto model = GetModel();
  if (!model) {
    logger::LogErrorf(ctx, "error getting model in UpdateCategorization: %v", model.error());
    return util::Fail(model.error());
  }
  auto it = std::find_if(model->Nodes.begin(), model->Nodes.end(),
                         [&](const legacy::XmlNode& n) { return IsCategorizationNamed(n, record.Name); });
  // When no categorization has the record's name, nothing is replaced, yet the model is still
  // saved and the record returned as given.
  if (it != model->Nodes.end()) it->Element.Categorization = record;
  if (util::Error err = UpdateModel(*model, true)) {
    logger::LogErrorf(ctx, "error updating model in UpdateCategorization: %v", err);
    return util::Fail(err);
  }
  return record;
}

util::Result<Categorization> App::RenameCategorization(const Categorization& record, const std::string& new_name) {
  const util::Context ctx = Ctx().ctx;
  const std::string& old_name = record.Name;
  // The renames run in order: the model, the categorization's table, the column inside that table,
  // the state-table column, the settings. The first failure returns and the steps already done
  // stay done.
  if (util::Error err = renameColumnInModel(old_name, new_name)) {
    logger::LogErrorf(ctx, "error renaming column (%s) to (%s) in model in RenameCategorization: %v", old_name,
                      new_name, err);
    return util::Fail(err);
  }
  const std::string old_table = CategorizationTableName(old_name);
  const std::string new_table = CategorizationTableName(new_name);
  if (util::Error err = renameTable(old_table, new_table)) {
    logger::LogErrorf(ctx, "error renaming table (%s) to (%s) in RenameCategorization: %v", old_table, new_table,
                      err);
    return util::Fail(err);
  }
  // The table was renamed just above, so its column is addressed under the new table name.
  if (util::Error err = renameColumnInTable(new_table, old_name, new_name)) {
    logger::LogErrorf(ctx, "error renaming column (%s) to (%s) in table (%s) in RenameCategorization: %v", old_name,
                      new_name, new_table, err);
    return util::Fail(err);
  }
  if (util::Error err = renameColumn(old_name, new_name)) {
    logger::LogErrorf(ctx, "error renaming column (%s) to (%s) in RenameCategorization: %v", old_name, new_name, err);
    return util::Fail(err);
  }
  if (util::Error err = renameColumnInSettings(old_name, new_name)) {
    logger::LogErrorf(ctx, "error renaming column (%s) to (%s) in settings in RenameCategorization: %v", old_name,
                      new_name, err);
    return util::Fail(err);
  }
  // Built from the argument, not reread from the model.
  Categorization renamed = record;
  renamed.Name = new_name;
  return renamed;
}

util::Error App::DeleteCategorization(const Categorization& record) {
  const util::Context ctx = Ctx().ctx;
  // Dependencies are gathered before anything is removed; an error here returns without removing
  // anything.
  auto deps = GetNodeDependencies(record.Name);
  if (!deps) return deps.error();
  // The categorization's own table first, then the tables of the columns built on it.
  std::vector<std::pair<std::string, std::string>> names = {{record.Name, CategorizationTableName(record.Name)}};
  // Each calculated column built on the categorization goes too, together with its own table.
  for (const auto& c : deps->CalculatedColumns) names.emplace_back(c.Name, CalculatedColumnTableName(c.Name));
  // For each name: the model, then the settings, then the table; the first error stops the loop,
  // and names handled earlier stay removed.
  for (const auto& [name, table] : names) {
    if (util::Error err = removeColumnFromModel(name)) {
      logger::LogErrorf(ctx, "error removing column (%s) from model in DeleteCategorization: %v", name, err);
      return err;
    }
    if (util::Error err = removeColumnFromSettings(name)) {
      logger::LogErrorf(ctx, "error removing column (%s) from settings in DeleteCategorization: %v", name, err);
      return err;
    }
    if (util::Error err = deleteTable(table)) {
      logger::LogErrorf(ctx, "error deleting table (%s) in DeleteCategorization: %v", table, err);
      return err;
    }
  }
  return {};
}

util::Error App::DeleteCategorizations(const std::vector<Categorization>& records) {
  for (const auto& record : records) {
    // Stops at the first failing record; categorizations earlier in the list stay deleted.
    if (util::Error err = DeleteCategorization(record)) {
      logger::LogErrorf(Ctx().ctx, "error deleting categorization (%s) in DeleteCategorizations: %v", record.Name, err);
      return err;
    }
  }
  return {};
}

}  // namespace app
