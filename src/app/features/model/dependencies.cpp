// Dependencies of columns on the model's nodes, the nodes one node needs, the check
// that the whole model can be evaluated, and the comparison of column lists.

#include <algorithm>
#include <optional>
#include <unordered_map>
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
  // Most records of a long list are empty and hold nothing beyond their size.
  if (v.CustomCategories.empty() && v.CalculatedColumns.empty() && v.MatrixFormulas.empty() &&
      v.DimensionCategorizations.empty() && v.KpiTiles.empty()) {
    return sizeof(v);
  }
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

// The model's nodes read once, with the columns each node reads, for the dependencies of
// many columns: a column's answer costs its own nodes only.
class ModelDependencies {
 public:
  explicit ModelDependencies(const std::vector<legacy::XmlNode>& nodes) : nodes_(nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const legacy::XmlNode& node = nodes[i];
      std::vector<std::string> reads;
      if (IsKind(node, legacy::kNodeTypeCategorization)) {
        const auto& categorization = node.Element.Categorization;
        own_.emplace(categorization.Name, i);
        for (const auto& category : categorization.CustomCategories) {
          for (const auto& criterion : category.Criteria) reads.push_back(criterion.Column.Name);
        }
        for (const auto& dimension : categorization.Dimensions) reads.push_back(dimension.Column.Name);
      } else if (IsKind(node, legacy::kNodeTypeCalculatedColumn)) {
        own_.emplace(node.Element.CalculatedColumn.Name, i);
        reads = node.Element.CalculatedColumn.GetRequiredColumns();
      } else if (IsKind(node, legacy::kNodeTypeMatrixFormula)) {
        reads = node.Element.MatrixFormula.GetRequiredColumns();
      }
      std::unordered_set<std::string> seen;
      for (const auto& name : reads) {
        std::string folded = legacy::FoldCase(name);
        if (seen.insert(folded).second) users_[std::move(folded)].push_back(i);
      }
    }
  }

  // Whether any node reads the column or is named after it.
  bool Used(const std::string& column) const { return !Collected(column).empty(); }

  // The dependencies of column in the model (the views left out).
  util::Result<ColumnDependencies> Of(App& app, const std::string& column) {
    ColumnDependencies out;
    const std::vector<std::size_t> collected = Collected(column);
    if (collected.empty()) return out;
    const auto own = own_.find(column);
    const bool is_categorization =
        own != own_.end() && IsKind(nodes_[own->second], legacy::kNodeTypeCategorization);
    std::unordered_set<std::string> gone = {legacy::FoldCase(column)};

    for (const std::size_t position : collected) {
      const legacy::XmlNode& parent = nodes_[position];
      if (is_categorization) {
        auto& categories = out.CustomCategories[column];
        const auto& more = parent.Element.Categorization.CustomCategories;
        categories.insert(categories.end(), more.begin(), more.end());
      }
      const auto& dependants = DependantsOf(position);
      if (!dependants) {
        LogErrorf(app.Ctx().ctx, "error getting dependent nodes in GetNodeDependencies: %v", dependants.error());
        return util::Fail(dependants.error());
      }
      for (const auto& node : *dependants) Add(node, column, gone, out);
    }
    return out;
  }

 private:
  // The nodes that read the column, up to the column's own node, and that node last;
  // later nodes are reached through the dependency graph.
  std::vector<std::size_t> Collected(const std::string& column) const {
    std::vector<std::size_t> out;
    const auto own = own_.find(column);
    const std::size_t end = own == own_.end() ? nodes_.size() : own->second;
    if (auto it = users_.find(legacy::FoldCase(column)); it != users_.end()) {
      for (const std::size_t i : it->second) {
        if (i < end) out.push_back(i);
      }
    }
    if (own != own_.end()) out.push_back(own->second);
    return out;
  }

  const util::Result<std::vector<legacy::XmlNode>>& DependantsOf(std::size_t position) {
    auto it = dependants_.find(position);
    if (it == dependants_.end()) {
      // Read on the first question: most columns have no dependants to ask for.
      if (!graph_) graph_.emplace(nodes_);
      it = dependants_.emplace(position, graph_->DependentsOf({nodes_[position]})).first;
    }
    return it->second;
  }

  static void Add(const legacy::XmlNode& node, const std::string& column, std::unordered_set<std::string>& gone,
                  ColumnDependencies& out) {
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

  const std::vector<legacy::XmlNode>& nodes_;
  std::optional<processing::DependentsGraph> graph_;
  // Folded column name to the positions of the nodes that read it, in model order.
  std::unordered_map<std::string, std::vector<std::size_t>> users_;
  // Name to the position of the first categorization or calculated column so named.
  std::unordered_map<std::string, std::size_t> own_;
  std::unordered_map<std::size_t, util::Result<std::vector<legacy::XmlNode>>> dependants_;
};

}  // namespace

util::Result<ColumnDependencies> GetNodeDependencies(App& app, const std::string& column) {
  auto d = GetModelDependencies(app, column);
  if (d) AddViewUses(ReadColumnViews(app), column, *d);
  return d;
}

util::Result<ColumnDependencies> GetModelDependencies(App& app, const std::string& column) {
  const std::string key = cache::GenerateCacheKey("GetNodeDependencies", column);
  if (auto cached = cache::GetFromCache<ColumnDependencies>(key)) return *cached;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetNodeDependencies: %v", model.error());
    return util::Fail(model.error());
  }
  ModelDependencies index(model->Nodes);
  auto out = index.Of(app, column);
  // A column nothing uses is not kept.
  if (out && index.Used(column)) cache::StoreInCache(key, *out);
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
  const auto failed = [&](const std::string& column, const util::Error& err, Map& so_far) {
    LogErrorf(app.Ctx().ctx, "error getting node dependencies for column (%s) in GetNodeDependenciesMultiple: %v",
              column, err);
    if (partial) *partial = with_views(std::move(so_far));
    return util::Fail(util::Errorf("failed getting dependencies for column: %s", column));
  };
  Map out;
  if (columns.empty()) {
    cache::StoreInCache(key, out);
    return with_views(std::move(out));
  }
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetNodeDependencies: %v", model.error());
    return failed(columns.front(), model.error(), out);
  }
  ModelDependencies index(model->Nodes);
  for (const auto& column : columns) {
    auto deps = index.Of(app, column);
    if (!deps) return failed(column, deps.error(), out);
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
