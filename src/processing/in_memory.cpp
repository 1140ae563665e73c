#include "processing/in_memory.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "calculation/prepare_project.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/calculated_column.hpp"
#include "processing/graph.hpp"
#include "processing/order.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

void Merge(ItemValues& into, ItemValues&& from) {
  if (into.empty()) {
    into = std::move(from);
    return;
  }
  for (auto& [k, v] : from) into.insert_or_assign(k, v);
}

// The process-wide cache of prepared formulas: (project handle, formula text).
struct Cache {
  struct Key {
    const legacy::ProjectFile* project;
    std::string dbFile;  // tells apart handles that reuse an address
    std::string formula;
    bool operator<(const Key& o) const {
      return std::tie(project, dbFile, formula) < std::tie(o.project, o.dbFile, o.formula);
    }
  };
  std::shared_mutex mu;
  std::map<Key, calculation::PreparedFormula> entries;
};

Cache& FormulaCache() {
  static Cache cache;
  return cache;
}

}  // namespace

calculation::PreparedFormula getPreparedFormula(legacy::ProjectFile& project, const legacy::XmlFormula& formula) {
  Cache& cache = FormulaCache();
  Cache::Key key{&project, project.DbFile, formula.FormulaString};
  {
    std::shared_lock lock(cache.mu);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end()) return it->second;
  }
  calculation::PreparedFormula prepared = calculation::PrepareFormulaLegacy(formula.FormulaString, project);
  std::unique_lock lock(cache.mu);
  cache.entries.insert_or_assign(std::move(key), prepared);
  return prepared;
}

std::size_t preparedFormulaCacheSize() {
  Cache& cache = FormulaCache();
  std::shared_lock lock(cache.mu);
  return cache.entries.size();
}

util::Result<ItemValues> CalculateSimpleFormulaCtx(const util::Context& ctx, const legacy::XmlFormula& formula,
                                                   const std::string& name, const std::string& condition,
                                                   legacy::ProjectFile& project,
                                                   const std::vector<std::string>& required,
                                                   const std::vector<std::string>& ids,
                                                   const ReplacementValues& replacements) {
  ItemValues out;
  if (util::Error e = ctx.Err()) return util::Fail(e);
  std::string source = "StateTable";
  if (const auto* table = ctx.ValueAs<std::string>(SimStateTableKey); table != nullptr && !table->empty()) {
    source = *table;
  }
  std::string sql = util::Format("SELECT %s", NameList(ids));
  if (!required.empty()) sql += ", " + NameList(required);
  sql += util::Format(" FROM %s WHERE %s", QuoteName(source), condition);

  const calculation::PreparedFormula prepared = calculation::PrepareFormulaLegacy(formula.FormulaString, project);
  std::vector<std::string> names = ids;
  names.insert(names.end(), required.begin(), required.end());
  const auto bindings = BindSlots(prepared, names, 0, &replacements);

  std::vector<calculation::Value> slots;
  std::string key;
  util::Error err = RunRows(project.Db, ctx, sql, [&](dbtools::Rows& rows, const std::vector<bool>& isDate) {
    while (rows.Next()) {
      if (util::Error e = ctx.Err()) return e;
      key.clear();
      for (std::size_t k = 0; k < ids.size(); ++k) {
        auto text = KeyText(rows, static_cast<int>(k), ids[k]);
        if (!text) return text.error();
        if (k > 0) key += '_';
        key += *text;
      }
      FillSlots(bindings, rows, isDate, &key, slots);
      auto value = EvaluateSlots(prepared, name, slots);
      if (!value) return value.error();
      if (util::Error e = ctx.Err()) return e;
      out.insert_or_assign(key, *value);
    }
    return util::Error();
  });
  if (err) return util::Fail(err);
  return out;
}

util::Result<ItemValues> CalculateFormulaCtx(const util::Context& ctx, legacy::ProjectFile& project,
                                             const ReplacementValues& replacements, legacy::XmlNode node) {
  const auto& column = node.Element.CalculatedColumn;
  ItemValues out;
  auto ids = StateIdColumns(project);
  if (!ids) return util::Fail(ids.error());
  if (util::Error e = ctx.Err()) return util::Fail(e);
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);

  util::Error err = ForEachColumnFormula(column, [&](const legacy::XmlFormula& formula, const std::string& condition) {
    auto part = CalculateSimpleFormulaCtx(ctx, formula, column.Name, condition, project, required, *ids, replacements);
    if (!part) return part.error();
    Merge(out, std::move(*part));
    return ctx.Err();
  });
  if (err) return util::Fail(err);
  return out;
}

util::Result<double> CalculateSimpleFormulaSingleItem(const std::string& itemId, const std::string& name,
                                                      const std::vector<std::string>& required,
                                                      legacy::ProjectFile& project, const CustomValues& values,
                                                      const legacy::XmlFormula& formula,
                                                      const std::vector<std::string>& ids) {
  std::string sql = util::Format("SELECT %s", NameList(ids));
  if (!required.empty()) sql += ", " + NameList(required);
  sql += util::Format(" FROM `StateTable` WHERE %s = %s", ItemKeyExpression(ids), QuoteValue(itemId));
  const calculation::PreparedFormula prepared = getPreparedFormula(project, formula);

  std::vector<std::string> names = ids;
  names.insert(names.end(), required.begin(), required.end());
  const auto bindings = BindSlots(prepared, names, 0);
  const auto& params = prepared.Parameters();
  double result = 0;
  util::Error err =
      RunRows(project.Db, NeverCancelled(), sql, [&](dbtools::Rows& rows, const std::vector<bool>& isDate) {
        if (!rows.Next()) return rows.Err() ? rows.Err() : dbtools::ErrNoRows();
        std::vector<calculation::Value> slots;
        FillSlots(bindings, rows, isDate, nullptr, slots);
        // A given number replaces the row's value of a selected column.
        for (std::size_t s = 0; s < params.size(); ++s) {
          if (bindings[s].column < 0) continue;
          auto it = values.find(params[s]);
          if (it != values.end()) slots[s] = calculation::Value::Number(it->second);
        }
        auto value = EvaluateSlots(prepared, name, slots);
        if (!value) return value.error();
        result = *value;
        return util::Error();
      });
  if (err) return util::Fail(err);
  return result;
}

util::Result<double> CalculateFormulaNodeSingleItem(const std::string& itemId, const CustomValues& values,
                                                    legacy::ProjectFile& project, const legacy::XmlNode& node) {
  const auto& column = node.Element.CalculatedColumn;
  auto ids = StateIdColumns(project);
  if (!ids) return util::Fail(ids.error());
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);
  const legacy::XmlFormula* formula = &column.DefaultFormula;
  if (!column.Values.empty()) {
    const std::string sql = util::Format("SELECT COALESCE(%s, '') FROM `StateTable` WHERE %s = %s",
                                         QuoteName(column.Column.Name), ItemKeyExpression(*ids), QuoteValue(itemId));
    auto row = project.Db.QueryRow(NeverCancelled(), sql);
    if (!row) return util::Fail(row.error());
    const std::string keyValue = row->empty() ? std::string() : (*row)[0].AsText();
    for (const auto& keyed : column.Values) {
      if (legacy::EqualFold(keyed.Key, keyValue)) formula = &keyed.Formula;
    }
  }
  return CalculateSimpleFormulaSingleItem(itemId, column.Name, required, project, values, *formula, *ids);
}

util::Result<double> CalculateFormulaNodeWithDependenciesSingleItemFromModel(
    const std::string& itemId, legacy::ProjectFile* project, const CustomValues& customValues,
    const legacy::XmlModel& /*model*/, const std::vector<legacy::XmlNode>& dependencies, const legacy::XmlNode& node) {
  if (project == nullptr) return 0.0;
  CustomValues values = customValues;
  for (const auto& dep : dependencies) {
    if (dep.NodeType != legacy::kNodeTypeCalculatedColumn) continue;
    const std::string& name = dep.Element.CalculatedColumn.Name;
    if (values.contains(name)) continue;
    auto v = CalculateFormulaNodeSingleItem(itemId, values, *project, dep);
    if (!v) return util::Fail(v.error());
    values[name] = *v;
  }
  auto it = values.find(node.Element.CalculatedColumn.Name);
  return it == values.end() ? 0.0 : it->second;
}

util::Result<double> CalculateFormulaNodeWithDependenciesSingleItem(const std::string& itemId,
                                                                    legacy::ProjectFile* project,
                                                                    const CustomValues& customValues,
                                                                    const legacy::XmlNode& node) {
  if (project == nullptr) return 0.0;
  auto model = project->ExtractModelTx(util::Context::Background());
  if (!model) return util::Fail(util::Errorf("error getting model: %w", model.error()));
  auto deps = GetNodeDependencies(model->Nodes, node);
  if (!deps) return util::Fail(deps.error());
  return CalculateFormulaNodeWithDependenciesSingleItemFromModel(itemId, project, customValues, *model, *deps, node);
}

}  // namespace processing
