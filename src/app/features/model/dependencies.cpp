// Dependencies of columns on the model's nodes, the nodes one node needs, the check
// that the whole model can be evaluated, and the comparison of column lists.

#include <algorithm>
#include <unordered_set>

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
                      F("matrix_formulas", &R::MatrixFormulas),
                      F("dimension_categorizations", &R::DimensionCategorizations), F("kpi_tiles", &R::KpiTiles),
                      F("cross_table", &R::CrossTable));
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

// The column and the calculated columns and matrix formulas that go with it, folded.
std::unordered_set<std::string> GoneWith(const std::string& column, const ColumnDependencies& d) {
  std::unordered_set<std::string> gone = {legacy::FoldCase(column)};
  for (const auto& c : d.CalculatedColumns) gone.insert(legacy::FoldCase(c.Name));
  for (const auto& m : d.MatrixFormulas) gone.insert(legacy::FoldCase(m.Name));
  return gone;
}

// The views that read columns: the KPI tiles and the cross table. A document that cannot
// be read names no column (the dependants in the model are still answered).
struct ColumnViews {
  std::vector<settings::KpiViewSettings> tiles;
  settings::CrossTableSettings cross;
};

ColumnViews ReadColumnViews(App& app) {
  ColumnViews out;
  if (auto tiles = GetKpiViewSettings(app)) {
    out.tiles = std::move(*tiles);
  } else {
    LogErrorf(app.Ctx().ctx, "error getting kpi view settings in GetNodeDependencies: %v", tiles.error());
  }
  if (auto cross = GetCrossTableSettings(app)) {
    out.cross = std::move(*cross);
  } else {
    LogErrorf(app.Ctx().ctx, "error getting crosstable settings in GetNodeDependencies: %v", cross.error());
  }
  return out;
}

void AddViewUses(const ColumnViews& views, const std::string& column, ColumnDependencies& d) {
  const auto gone = GoneWith(column, d);
  const auto reads = [&](const std::string& name) { return !name.empty() && gone.contains(legacy::FoldCase(name)); };
  for (const auto& tile : views.tiles) {
    if (reads(tile.ColumnName)) d.KpiTiles.push_back(tile);
  }
  d.CrossTable = reads(views.cross.Vertical) || reads(views.cross.Horizontal) || reads(views.cross.Content);
}

}  // namespace

util::Result<ColumnDependencies> GetNodeDependencies(App& app, const std::string& column) {
  auto d = GetModelDependencies(app, column);
  if (d) AddViewUses(ReadColumnViews(app), column, *d);
  return d;
}

util::Result<ColumnDependencies> GetModelDependencies(App& app, const std::string& column) {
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
  std::unordered_set<std::string> gone = {legacy::FoldCase(column)};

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
        gone.insert(legacy::FoldCase(node.Element.CalculatedColumn.Name));
      } else if (IsKind(node, legacy::kNodeTypeMatrixFormula)) {
        out.MatrixFormulas.push_back(node.Element.MatrixFormula);
        gone.insert(legacy::FoldCase(node.Element.MatrixFormula.Name));
      } else if (IsKind(node, legacy::kNodeTypeCategorization)) {
        const auto& categorization = node.Element.Categorization;
        for (const auto& category : categorization.CustomCategories) {
          if (category.HasColumn(column)) out.CustomCategories[categorization.Name].push_back(category);
        }
        // The dependants come in evaluation order: a dimension's column that goes is in
        // gone by now. The column's own categorization goes itself.
        const bool loses_dimensions =
            !legacy::EqualFold(categorization.Name, column) &&
            std::any_of(categorization.Dimensions.begin(), categorization.Dimensions.end(),
                        [&](const legacy::XmlCategorizationDimension& d) {
                          return gone.contains(legacy::FoldCase(d.Column.Name));
                        });
        auto& listed = out.DimensionCategorizations;
        if (loses_dimensions && std::find(listed.begin(), listed.end(), categorization.Name) == listed.end()) {
          listed.push_back(categorization.Name);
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
  // The dependants in the model are cached; the views are read again on every call, as
  // their settings change without clearing the cache.
  const auto with_views = [&app](Map map) {
    const ColumnViews views = ReadColumnViews(app);
    for (auto& [column, deps] : map) AddViewUses(views, column, deps);
    return map;
  };
  if (auto cached = cache::GetFromCache<Map>(key)) return with_views(*cached);
  Map out;
  for (const auto& column : columns) {
    auto deps = GetModelDependencies(app, column);
    if (!deps) {
      LogErrorf(app.Ctx().ctx, "error getting node dependencies for column (%s) in GetNodeDependenciesMultiple: %v",
                column, deps.error());
      if (partial) *partial = with_views(std::move(out));
      return util::Fail(util::Errorf("failed getting dependencies for column: %s", column));
    }
    out[column] = std::move(*deps);
  }
  cache::StoreInCache(key, out);
  return with_views(std::move(out));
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
  std::unordered_set<std::string> present;
  present.reserve(header.size());
  for (const auto& h : header) present.insert(legacy::FoldCase(h));
  std::vector<std::string> missing;
  for (const auto& name : columns) {
    if (!present.contains(legacy::FoldCase(name))) missing.push_back(name);
  }
  return missing;
}

}  // namespace app
