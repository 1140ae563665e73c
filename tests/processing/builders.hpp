/*
 * Header-only helpers that fill legacy model nodes, criteria and categorization parts with just
 * the fields the engine tests set. Each node builder sets NodeType and derives TableName from a
 * type prefix plus the given name. Root is the exception: it picks its table from whether criteria
 * are given. Tables lists the names the builders produced, in node order.
 */
#pragma once

// Small builders of model nodes for the engine's tests.

#include <string>
#include <utility>
#include <vector>

#include "legacy/model.hpp"

namespace processing::testing {

// With criteria, the root's table is FilteredData, which activates the filter; without them it is
// RawData. FilteredTableName always follows TableName.
inline legacy::XmlNode Root(std::vector<legacy::XmlCriterion> criteria = {}) {
  legacy::XmlNode n;
  n.NodeType = "Root";
  n.TableName = criteria.empty() ? "RawData" : "FilteredData";
  n.Element.Criteria = std::move(criteria);
  n.Element.DataTableName = "RawData";
  n.Element.FilteredTableName = n.TableName;
  return n;
}

inline legacy::XmlNode Calc(const std::string& name, const std::string& formula) {
  legacy::XmlNode n;
  n.NodeType = "CalculatedColumn";
  n.TableName = "calculated_" + name;
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  return n;
}

// Adds a key column of type NewABC and one formula per key, kept in the order the pairs are given.
inline legacy::XmlNode Calc(const std::string& name, const std::string& formula, const std::string& keyColumn,
                            std::vector<std::pair<std::string, std::string>> keyed) {
  legacy::XmlNode n = Calc(name, formula);
  n.Element.CalculatedColumn.Column = {keyColumn, "NewABC"};
  for (auto& [key, f] : keyed) {
    legacy::XmlAdvancedFormulaValue v;
    v.Key = key;
    v.Formula.FormulaString = f;
    n.Element.CalculatedColumn.Values.push_back(std::move(v));
  }
  return n;
}

// Criteria are joined with AND unless another operator is passed.
inline legacy::XmlCriterion Crit(const std::string& column, const std::string& type, const std::string& compare,
                                 std::vector<std::string> targets, const std::string& op = "AND") {
  legacy::XmlCriterion c;
  c.LogicOperator = op;
  c.Column = {column, type};
  c.CompareType = compare;
  c.Target = std::move(targets);
  return c;
}

// The dimension's column is always typed Number, and the naming scheme defaults to "_ABC".
inline legacy::XmlCategorizationDimension Dim(const std::string& column, const std::string& limitType,
                                              std::vector<double> limits, const std::string& scheme = "_ABC") {
  legacy::XmlCategorizationDimension d;
  d.Column = {column, "Number"};
  d.LimitType = limitType;
  d.Limits = std::move(limits);
  d.NamingSchemeVariant = scheme;
  return d;
}

inline legacy::XmlCustomCategory Custom(const std::string& name, std::vector<legacy::XmlCriterion> criteria) {
  legacy::XmlCustomCategory c;
  c.Name = name;
  c.Criteria = std::move(criteria);
  return c;
}

// Custom categories are optional and default to none.
inline legacy::XmlNode Cat(const std::string& name, std::vector<legacy::XmlCategorizationDimension> dims,
                           std::vector<legacy::XmlCustomCategory> custom = {}) {
  legacy::XmlNode n;
  n.NodeType = "Categorization";
  n.TableName = "categorization_" + name;
  n.Element.Categorization.Name = name;
  n.Element.Categorization.Dimensions = std::move(dims);
  n.Element.Categorization.CustomCategories = std::move(custom);
  return n;
}

// The bucket columns and cells default to empty, so a matrix can be built from its name and type
// alone.
inline legacy::XmlNode Matrix(const std::string& name, const std::string& type, const std::string& main = "",
                              const std::string& foreign = "", std::vector<legacy::XmlMatrixFormulaCell> cells = {}) {
  legacy::XmlNode n;
  n.NodeType = "MatrixFormula";
  n.TableName = "matrixformula_" + name;
  n.Element.MatrixFormula.Name = name;
  n.Element.MatrixFormula.Type = type;
  n.Element.MatrixFormula.MainBucketColumn = main;
  n.Element.MatrixFormula.ForeignBucketColumn = foreign;
  n.Element.MatrixFormula.Cells = std::move(cells);
  return n;
}

inline legacy::XmlNode Report(const std::string& name) {
  legacy::XmlNode n;
  n.NodeType = "Report";
  n.TableName = "report_" + name;
  n.Element.Report.Name = name;
  return n;
}

// Returns the table names in the same order as the nodes, one per node, duplicates included.
inline std::vector<std::string> Tables(const std::vector<legacy::XmlNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.TableName);
  return out;
}

}  // namespace processing::testing
