#include "processing/calculated_column.hpp"

#include <algorithm>
#include <cstdint>

#include "calculation/prepare_project.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/eval.hpp"
#include "processing/order.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// The values one formula gave, item by item.
struct FormulaResults {
  std::size_t idCount = 0;
  std::vector<std::int64_t> rowids;
  std::vector<double> values;     // as stored ("%f")
  std::string idText;             // every item's ID texts, back to back
  std::vector<std::size_t> idEnd;  // end of each ID text in idText

  std::size_t size() const { return values.size(); }
  std::string_view Id(std::size_t item, std::size_t k) const {
    const std::size_t i = item * idCount + k;
    const std::size_t begin = i == 0 ? 0 : idEnd[i - 1];
    return std::string_view(idText).substr(begin, idEnd[i] - begin);
  }
};

// Reads the matching rows once and evaluates the formula for each; nothing is
// written. The first failing row ends the step.
util::Result<FormulaResults> EvaluateFormula(legacy::ProjectFile& project, const legacy::XmlFormula& formula,
                                             const std::string& name, const std::string& condition,
                                             const std::vector<std::string>& required,
                                             const std::vector<std::string>& ids, const std::string& rowid) {
  std::string select = util::Format("SELECT %s, %s", rowid, NameList(ids));
  if (!required.empty()) select += ", " + NameList(required);
  const std::string sql = util::Format("%s FROM `StateTable` WHERE %s", select, condition);

  const calculation::PreparedFormula prepared = calculation::PrepareFormulaLegacy(formula.FormulaString, project);
  std::vector<std::string> names = ids;
  names.insert(names.end(), required.begin(), required.end());
  const auto bindings = BindSlots(prepared, names, 1);

  FormulaResults out;
  out.idCount = ids.size();
  std::vector<calculation::Value> slots;
  util::Error err = RunRows(project.Db, NeverCancelled(), sql, [&](dbtools::Rows& rows, const std::vector<bool>& isDate) {
    while (rows.Next()) {
      FillSlots(bindings, rows, isDate, nullptr, slots);
      auto value = EvaluateSlots(prepared, name, slots);
      if (!value) return value.error();
      for (std::size_t k = 0; k < ids.size(); ++k) {
        auto text = KeyText(rows, static_cast<int>(k) + 1, ids[k]);
        if (!text) return text.error();
        out.idText += *text;
        out.idEnd.push_back(out.idText.size());
      }
      out.rowids.push_back(rows.Int(0));
      out.values.push_back(StoredNumber(*value));
    }
    return util::Error();
  });
  if (err) return util::Fail(err);
  return out;
}

util::Error WriteNodeRows(legacy::ProjectFile& project, const std::string& nodeTable, const std::string& name,
                          const std::vector<std::string>& ids, const FormulaResults& results) {
  const std::string head =
      util::Format("INSERT INTO %s (%s, %s)", QuoteName(nodeTable), NameList(ids), QuoteName(name));
  const int width = static_cast<int>(ids.size()) + 1;
  return BatchWriter::ForInsert(head, width).Run(project.Db, results.size(), [&](std::size_t i, dbtools::Value* out) {
    for (std::size_t k = 0; k < ids.size(); ++k) out[k] = dbtools::Value(results.Id(i, k));
    out[ids.size()] = dbtools::Value(results.values[i]);
  });
}

}  // namespace

util::Error ExecuteSimpleFormula(legacy::XmlFormula formula, const std::string& nodeTable, const std::string& name,
                                 const std::string& condition, const std::vector<std::string>& required,
                                 const std::vector<std::string>& ids, legacy::ProjectFile& project) {
  auto rowid = RowIdName(project.Db, legacy::kStateTable);
  if (!rowid) return rowid.error();
  auto results = EvaluateFormula(project, formula, name, condition, required, ids, *rowid);
  if (!results) return results.error();
  return WriteNodeRows(project, nodeTable, name, ids, *results);
}

util::Error ForEachColumnFormula(
    const legacy::XmlElementTypeCalculatedColumn& column,
    const std::function<util::Error(const legacy::XmlFormula&, const std::string&)>& step) {
  std::string defaultCondition = "1=1";
  if (!column.Values.empty()) {
    const std::string keyColumn = QuoteName(column.Column.Name);
    std::vector<std::string> keys;
    for (const auto& keyed : column.Values) {
      const std::string key = QuoteValue(keyed.Key);
      keys.push_back(key);
      if (util::Error e = step(keyed.Formula, util::Format("%s = %s", keyColumn, key))) return e;
    }
    defaultCondition = util::Format("%s NOT IN (%s)", keyColumn, Join(keys, ", "));
  }
  if (util::Error e = step(column.DefaultFormula, defaultCondition)) return e;
  return {};
}

util::Error ExecuteFormula(legacy::ProjectFile& project, legacy::XmlNode node) {
  const auto& column = node.Element.CalculatedColumn;
  const std::string& nodeTable = node.TableName;
  if (util::Error e = ClearNodeTable(project, nodeTable)) return e;
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = RowIdName(project.Db, legacy::kStateTable);
  if (!rowid) return rowid.error();
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);

  // Every value written to the node table, in order, for the state-table copy.
  std::vector<std::pair<std::int64_t, double>> written;
  auto step = [&](const legacy::XmlFormula& formula, const std::string& condition) -> util::Error {
    auto results = EvaluateFormula(project, formula, column.Name, condition, required, *ids, *rowid);
    if (!results) return results.error();
    if (util::Error e = WriteNodeRows(project, nodeTable, column.Name, *ids, *results)) return e;
    for (std::size_t i = 0; i < results->size(); ++i) written.emplace_back(results->rowids[i], results->values[i]);
    return {};
  };

  if (util::Error e = ForEachColumnFormula(column, step)) return e;

  if (column.Values.size() > 1) {
    // An item that two keys cover (keys equal under the column's collation) keeps the
    // value written last.
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::int64_t, double>> last;
    last.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (i + 1 < written.size() && written[i + 1].first == written[i].first) continue;
      last.push_back(written[i]);
    }
    written = std::move(last);
  }
  return BatchWriter::ForUpdate(legacy::kStateTable, column.Name, *rowid)
      .Run(project.Db, written.size(), [&](std::size_t i, dbtools::Value* out) {
        out[0] = dbtools::Value(static_cast<long long>(written[i].first));
        out[1] = dbtools::Value(written[i].second);
      });
}

}  // namespace processing
