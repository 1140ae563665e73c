/*
 * Runs the nodes of a stored model against the project database. ExecuteNodes takes the whole
 * model in the order ReorderNodes gives, holding back end-to-end matrix formulas and every node
 * that requires their columns. The dependent-node variant runs only the nodes GetDependentNodes
 * finds for a changed set. Both hand each node to one Evaluation, planned over the same list
 * before any node runs and finished after the last, and both stop at the first error.
 * ExecuteReport and ExecuteSingleDatasetMatrixFormula each do the work for one node directly.
 */
#include "processing/node_run.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "legacy/criteria.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/base_data.hpp"
#include "processing/calculated_column.hpp"
#include "processing/categorization.hpp"
#include "processing/evaluation.hpp"
#include "processing/graph.hpp"
#include "processing/manager.hpp"
#include "processing/matrix_formula.hpp"
#include "processing/order.hpp"
#include "processing/sql.hpp"
#include "util/duration.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

// Roots and reports get "", so ExecuteNodes never finds them among the deferred names.
std::string nodeName(const legacy::XmlNode& node) {
  if (node.NodeType == legacy::kNodeTypeMatrixFormula) return node.Element.MatrixFormula.Name;
  if (node.NodeType == legacy::kNodeTypeCategorization) return node.Element.Categorization.Name;
  if (node.NodeType == legacy::kNodeTypeCalculatedColumn) return node.Element.CalculatedColumn.Name;
  return {};
}

util::Error ExecuteReport(legacy::ProjectFile& project, legacy::XmlNode node, const TableNames& names) {
  const auto& report = node.Element.Report;
  const std::string table = QuoteName(node.TableName);
  // The table is emptied first, so a rerun replaces the earlier rows instead of adding to them.
  if (util::Error e = ClearNodeTable(project, node.TableName)) return e;
  // Each criterion group adds one conjunct: a group a and a negated group b give "1=1 AND (a) AND
  // NOT (b)". With no groups, every state row is copied.
  std::string condition = "1=1";
  for (const auto& group : report.CriterionGroups) {
    auto c = legacy::GetQueryConditions(group.Criteria);
    if (!c) return c.error();
    condition = util::Format(group.Negated ? "%s AND NOT (%s)" : "%s AND (%s)", condition, *c);
  }
  std::string tail;
  // Without a positive limit there is no ORDER BY either.
  if (report.Limit > 0) {
    // Only the two SQL directions reach the statement.
    std::string direction = report.OrderDirection;
    for (char& c : direction) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Any direction other than "desc" in some letter case, the empty one included, sorts
    // ascending.
    tail = util::Format("ORDER BY %s %s LIMIT %d", QuoteName(report.Column.Name), direction == "desc" ? "DESC" : "ASC",
                        report.Limit);
  }
  const std::string sql =
      util::Format("INSERT INTO %s SELECT * FROM %s WHERE %s %s", table, QuoteName(names.state), condition, tail);
  if (auto r = project.Db.Exec(NeverCancelled(), sql); !r) {
    return util::Errorf("error updating report '%s' : %w", node.TableName, r.error());
  }
  return {};
}

util::Error ExecuteSingleDatasetMatrixFormula(legacy::ProjectFile& project, legacy::XmlNode node,
                                              const TableNames& names) {
  const auto& mf = node.Element.MatrixFormula;
  // Other formula types return without error and write nothing.
  if (mf.Type != "SingleDataset") return {};
  auto ids = StateIdColumns(project);
  // Only the first ID column keys the items.
  if (!ids || ids->empty()) return util::Errorf("matrix formula '%s': no ID column found", mf.Name);
  auto rowid = RowIdName(project.Db, names.state);
  if (!rowid) return util::Errorf("matrix formula '%s': StateTable query: %w", mf.Name, rowid.error());

  // Per item ID: its rows and the value of the last row read for it.
  struct Item {
    std::vector<std::int64_t> rowids;
    double value = 0;
  };
  // Keys are kept in first-seen order, so the writes and the error text follow the reading order
  // rather than the hash map's.
  std::vector<std::string> order;
  std::unordered_map<std::string, Item> items;
  util::Error read = ReadSingleDatasetMatrixValues(NeverCancelled(), project.Db, mf, QuoteName(names.state), (*ids)[0], *rowid,
                                                   [&](std::int64_t row, const std::string& key, double value) {
                                                     auto [it, fresh] = items.try_emplace(key);
                                                     if (fresh) order.push_back(key);
                                                     it->second.rowids.push_back(row);
                                                     // Every row of an item ends up with the value of its
                                                     // last row read. If rows 7 and 9 of key "x" read 1
                                                     // and then 2, both get 2.
                                                     it->second.value = value;
                                                   });
  if (read) return util::Errorf("matrix formula '%s': StateTable query: %w", mf.Name, read);

  // One write per row, all in one transaction.
  std::vector<std::pair<std::int64_t, std::size_t>> writes;  // row id, item
  writes.reserve(order.size());
  std::vector<double> values(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Item& item = items[order[i]];
    // StoredNumber runs once per item, and each write pairs a row id with the index of that shared
    // value.
    values[i] = StoredNumber(item.value);
    for (std::int64_t r : item.rowids) writes.emplace_back(r, i);
  }
  return BatchWriter::ForUpdate(names.state, mf.Name, *rowid)
      .Run(
          project.Db, writes.size(),
          [&](std::size_t i, dbtools::Value* out) {
            out[0] = dbtools::Value(static_cast<long long>(writes[i].first));
            out[1] = dbtools::Value(values[writes[i].second]);
          },
          [&](std::size_t first, const util::Error& err) {
            return util::Errorf("matrix formula '%s': writing result for '%s': %w", mf.Name,
                                order[writes[first].second], err);
          });
}

// ---- node runs ----

util::Error ProcessingManager::ExecuteNodes(legacy::ProjectFile& project) {
  auto model = project.ExtractModelTx(util::Context::Background());
  if (!model) return util::Errorf("error getting model: %w", model.error());
  auto ordered = ReorderNodes(model->Nodes, project);
  if (!ordered) return ordered.error();

  // Deferral spreads in one pass only to nodes that come after the names they require in ordered.
  // If E is an end-to-end formula, C requires E and K requires C, then all three are deferred.
  std::set<std::string> deferred;
  for (const auto& node : *ordered) {
    if (isEndToEndMatrixFormula(node)) {
      deferred.insert(node.Element.MatrixFormula.Name);
      continue;
    }
    for (const auto& column : nodeRequiredColumns(node)) {
      if (deferred.contains(column)) {
        deferred.insert(nodeName(node));
        break;
      }
    }
  }

  Evaluation eval(project);
  // Plan sees the whole list, deferred nodes included, before any node runs.
  eval.Plan(*ordered);
  for (const auto& node : *ordered) {
    const std::string name = nodeName(node);
    if (!name.empty() && deferred.contains(name)) {
      Logf("Deferring [%s] until End2End matrix formulas are processed in bucket upload", name);
      continue;
    }
    util::Error err;
    if (node.NodeType == legacy::kNodeTypeRoot) {
      err = eval.BaseData(node);
    } else if (node.NodeType == legacy::kNodeTypeReport) {
      err = eval.Report(node);
    } else if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
      // Other matrix formula types leave err empty and are passed over without a log line.
      if (node.Element.MatrixFormula.Type == "SingleDataset") {
        Logf("Single dataset matrix formula [%s]", name);
        err = eval.MatrixFormula(node);
      }
    } else if (node.NodeType == legacy::kNodeTypeCategorization) {
      Logf("Categorization [%s]", name);
      err = eval.Categorization(node);
    } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      Logf("Calculated column [%s]", name);
      err = eval.CalculatedColumn(node);
    } else {
      err = util::Errorf("unknown NodeType %s", node.NodeType);
    }
    // The first failing node ends the run at once, before Finish.
    if (err) return err;
  }
  return eval.Finish();
}

util::Error ProcessingManager::ExecuteNodesAndDependentNodes(const std::vector<legacy::XmlNode>& changed,
                                                             legacy::ProjectFile& project) {
  auto model = project.ExtractModelTx(util::Context::Background());
  if (!model) return util::Errorf("error getting model: %w", model.error());
  return ExecuteNodesAndDependentNodesFromModel(*model, changed, project);
}

util::Error ProcessingManager::ExecuteNodesAndDependentNodesFromModel(const legacy::XmlModel& model,
                                                                      const std::vector<legacy::XmlNode>& changed,
                                                                      legacy::ProjectFile& project) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  // Only the nodes returned here run, in the order they are returned.
  auto nodes = GetDependentNodes(changed, model.Nodes);
  if (!nodes) return nodes.error();
  // Timings go to standard output, flushed each time, not to the manager's loggers.
  auto print = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  print(util::Format("GetDependentNodes took %s\n", util::FormatDuration(Clock::now() - start)));
  start = Clock::now();
  {
    Evaluation eval(project);
    eval.Plan(*nodes);
    for (const auto& node : *nodes) {
      util::Error err;
      // There is no root branch and no deferral here. A root node in the list fails as an unknown
      // NodeType, and matrix formulas of every type reach eval.MatrixFormula.
      if (node.NodeType == legacy::kNodeTypeReport) {
        err = eval.Report(node);
      } else if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
        err = eval.MatrixFormula(node);
      } else if (node.NodeType == legacy::kNodeTypeCategorization) {
        err = eval.Categorization(node);
      } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
        err = eval.CalculatedColumn(node);
      } else {
        err = util::Errorf("unknown NodeType %s", node.NodeType);
      }
      if (err) return err;
    }
    if (util::Error err = eval.Finish()) return err;
  }
  print(util::Format("Recalculating dependent nodes took %s\n", util::FormatDuration(Clock::now() - start)));
  return {};
}

}  // namespace processing
