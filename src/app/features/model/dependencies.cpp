// Dependencies of columns on the model's nodes, the nodes one node needs, the check
// that the whole model can be evaluated, and the comparison of column lists.

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "legacy/model_json.hpp"
#include "processing/graph.hpp"
#include "processing/order.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

template <>
struct util::fields::Describe<app::ColumnDependencies> {
  using R = app::ColumnDependencies;
  static constexpr auto kFields =
      std::make_tuple(F("custom_categories", &R::CustomCategories), F("calculated_columns", &R::CalculatedColumns),
                      F("matrix_formulas", &R::MatrixFormulas));
};

namespace app {

void to_json(nlohmann::ordered_json& j, const ColumnDependencies& v) { j = util::fields::ToJson(v); }

std::size_t CacheBytes(const ColumnDependencies& v) {
  // The JSON text is a fair measure of what the records hold.
  nlohmann::ordered_json j = v;
  return sizeof(v) + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() * 2;
}

namespace {

bool IsKind(const legacy::XmlNode& node, std::string_view kind) { return node.NodeType == kind; }

}  // namespace

util::Result<ColumnDependencies> GetNodeDependencies(App& app, const std::string& column) {
  const std::string key = cache::GenerateCacheKey("GetNodeDependencies", column);
  if (auto cached = cache::GetFromCache<ColumnDependencies>(key)) return *cached;

  const util::Context log = app.Ctx().ctx;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(log, "error getting model in GetNodeDependencies: %v", model.error());
    return util::Fail(model.error());
  }
  const std::vector<legacy::XmlNode>& nodes = model->Nodes;

  // The nodes that use the column, up to the column's own node; later nodes are
  // reached through the dependency graph.
  std::vector<const legacy::XmlNode*> collected;
  bool is_categorization = false;
  for (const auto& node : nodes) {
    if (IsKind(node, legacy::kNodeTypeCategorization) && node.Element.Categorization.Name == column) {
      collected.push_back(&node);
      is_categorization = true;
      break;
    }
    if (IsKind(node, legacy::kNodeTypeCalculatedColumn) && node.Element.CalculatedColumn.Name == column) {
      collected.push_back(&node);
      break;
    }
    const bool uses =
        (IsKind(node, legacy::kNodeTypeCategorization) && node.Element.Categorization.HasColumn(column)) ||
        (IsKind(node, legacy::kNodeTypeCalculatedColumn) && node.Element.CalculatedColumn.HasColumn(column)) ||
        (IsKind(node, legacy::kNodeTypeMatrixFormula) && node.Element.MatrixFormula.HasColumn(column));
    if (uses) collected.push_back(&node);
  }

  ColumnDependencies out;
  if (collected.empty()) return out;

  for (const legacy::XmlNode* parent : collected) {
    if (is_categorization) {
      auto& own = out.CustomCategories[column];
      const auto& categories = parent->Element.Categorization.CustomCategories;
      own.insert(own.end(), categories.begin(), categories.end());
    }
    auto dependants = processing::GetDependentNodes({*parent}, nodes);
    if (!dependants) {
      LogErrorf(log, "error getting dependent nodes in GetNodeDependencies: %v", dependants.error());
      return util::Fail(dependants.error());
    }
    for (const auto& node : *dependants) {
      if (IsKind(node, legacy::kNodeTypeCalculatedColumn)) {
        out.CalculatedColumns.push_back(node.Element.CalculatedColumn);
      } else if (IsKind(node, legacy::kNodeTypeMatrixFormula)) {
        out.MatrixFormulas.push_back(node.Element.MatrixFormula);
      } else if (IsKind(node, legacy::kNodeTypeCategorization)) {
        const auto& categorization = node.Element.Categorization;
        for (const auto& category : categorization.CustomCategories) {
          if (category.HasColumn(column)) out.CustomCategories[categorization.Name].push_back(category);
        }
      }
    }
  }
  cache::StoreInCache(key, out);
  return out;
}

util::Result<std::map<std::string, ColumnDependencies>> GetNodeDependenciesMultiple(
    App& app, const std::vector<std::string>& columns, std::map<std::string, ColumnDependencies>* partial) {
  using Map = std::map<std::string, ColumnDependencies>;
  const std::string key = cache::GenerateCacheKey("GetNodeDependenciesMultiple", columns);
  if (auto cached = cache::GetFromCache<Map>(key)) return *cached;
  Map out;
  for (const auto& column : columns) {
    auto deps = GetNodeDependencies(app, column);
    if (!deps) {
      LogErrorf(app.Ctx().ctx, "error getting node dependencies for column (%s) in GetNodeDependenciesMultiple: %v",
                column, deps.error());
      if (partial) *partial = std::move(out);
      return util::Fail(util::Errorf("failed getting dependencies for column: %s", column));
    }
    out[column] = std::move(*deps);
  }
  cache::StoreInCache(key, out);
  return out;
}

util::Result<std::vector<legacy::XmlNode>> GetNodeDependenciesNodes(App& app, const legacy::XmlNode& node) {
  using List = std::vector<legacy::XmlNode>;
  const std::string key = cache::GenerateCacheKey("GetNodeDependenciesNodes", node);
  if (auto cached = cache::GetFromCache<List>(key)) return *cached;
  const util::Context log = app.Ctx().ctx;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(log, "error getting model in GetNodeDependenciesNodes: %v", model.error());
    return util::Fail(model.error());
  }
  auto needed = processing::GetNodeDependencies(model->Nodes, node);
  if (!needed) {
    LogErrorf(log, "error getting node dependencies in GetNodeDependenciesNodes: %v", needed.error());
    return util::Fail(needed.error());
  }
  cache::StoreInCache(key, *needed);
  return std::move(*needed);
}

util::Error ValidateNodeDependencies(App& app) {
  auto loaded = app.RequireProject("ValidateNodeDependencies");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  auto model = open.Project->ExtractModelTx(open.projectCtx);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in ValidateNodeDependencies: %v", model.error());
    return model.error();
  }
  auto ordered = processing::ReorderNodes(model->Nodes, *open.Project);
  if (!ordered) return ordered.error();
  return {};
}

std::vector<std::string> GetMissingColumns(App& /*app*/, const std::vector<std::string>& columns,
                                           const std::vector<std::string>& header) {
  std::vector<std::string> missing;
  for (const auto& name : columns) {
    bool found = false;
    for (const auto& h : header) {
      if (legacy::EqualFold(name, h)) {
        found = true;
        break;
      }
    }
    if (!found) missing.push_back(name);
  }
  return missing;
}

}  // namespace app
