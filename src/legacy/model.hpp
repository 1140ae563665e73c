#pragma once

// The records of the user's model: an ordered list of nodes (pre-filter, calculated
// columns, categorizations, reports, matrix formulas), with the column queries,
// lookups and category naming that callers ask of them.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace legacy {

// Node kinds (XmlNode::NodeType).
inline constexpr std::string_view kNodeTypeRoot = "Root";
inline constexpr std::string_view kNodeTypeCategorization = "Categorization";
inline constexpr std::string_view kNodeTypeCalculatedColumn = "CalculatedColumn";
inline constexpr std::string_view kNodeTypeReport = "Report";
inline constexpr std::string_view kNodeTypeMatrixFormula = "MatrixFormula";

struct XmlColumn {
  std::string Name;
  std::string ColumnType;

  friend bool operator==(const XmlColumn&, const XmlColumn&) = default;
};

struct XmlCriterion {
  std::string LogicOperator;
  XmlColumn Column;
  std::string CompareType;
  std::vector<std::string> Target;

  // True when the criterion's column has this name (letter case ignored).
  bool HasColumn(std::string_view name) const;

  friend bool operator==(const XmlCriterion&, const XmlCriterion&) = default;
};

struct XmlColor {
  std::int64_t Blue = 0;
  std::int64_t Green = 0;
  std::int64_t Red = 0;

  friend bool operator==(const XmlColor&, const XmlColor&) = default;
};

struct XmlPosition {
  std::int64_t X = 0;
  std::int64_t Y = 0;

  friend bool operator==(const XmlPosition&, const XmlPosition&) = default;
};

struct XmlElementTypeRoot {
  std::vector<XmlCriterion> Criteria;
  std::string DataTableName;
  std::string FilteredTableName;

  friend bool operator==(const XmlElementTypeRoot&, const XmlElementTypeRoot&) = default;
};

struct XmlCategorizationDimension {
  XmlColumn Column;
  std::string LimitType;
  std::vector<double> Limits;
  std::string NamingSchemeVariant;
  std::int64_t Priority = 0;

  bool HasColumn(std::string_view name) const;

  friend bool operator==(const XmlCategorizationDimension&, const XmlCategorizationDimension&) = default;
};

struct XmlCustomCategory {
  std::string Name;
  XmlColor Color;
  std::vector<XmlCriterion> Criteria;
  XmlPosition Position;
  bool IsExcludeCategory = false;

  bool HasColumn(std::string_view name) const;

  friend bool operator==(const XmlCustomCategory&, const XmlCustomCategory&) = default;
};

struct XmlElementTypeCategorization {
  std::string Name;
  std::vector<XmlCategorizationDimension> Dimensions;
  std::vector<XmlCustomCategory> CustomCategories;
  std::string GroupColumn;

  // Custom categories' criteria first, then the dimensions; GroupColumn is not examined.
  bool HasColumn(std::string_view name) const;

  friend bool operator==(const XmlElementTypeCategorization&, const XmlElementTypeCategorization&) = default;
};

struct XmlFormulaValue {
  std::string Key;
  std::string Value;

  friend bool operator==(const XmlFormulaValue&, const XmlFormulaValue&) = default;
};

struct XmlFormula {
  std::string Name;
  std::string FormulaString;
  std::string FormulaExpression;
  std::vector<XmlFormulaValue> Values;

  friend bool operator==(const XmlFormula&, const XmlFormula&) = default;
};

struct XmlAdvancedFormulaValue {
  std::string Key;
  XmlFormula Formula;

  friend bool operator==(const XmlAdvancedFormulaValue&, const XmlAdvancedFormulaValue&) = default;
};

struct XmlElementTypeCalculatedColumn {
  std::string Name;
  std::string TemplateName;
  XmlColumn Column;
  XmlFormula DefaultFormula;
  std::vector<XmlAdvancedFormulaValue> Values;
  bool PerCategory = false;

  bool HasColumn(std::string_view name) const;
  // Columns referenced by the default and per-key formulas, plus the per-key column.
  std::vector<std::string> GetRequiredColumns() const;

  friend bool operator==(const XmlElementTypeCalculatedColumn&, const XmlElementTypeCalculatedColumn&) = default;
};

struct XmlCriterionGroup {
  bool Negated = false;
  std::vector<XmlCriterion> Criteria;

  friend bool operator==(const XmlCriterionGroup&, const XmlCriterionGroup&) = default;
};

struct XmlElementTypeReport {
  std::string Name;
  std::vector<XmlColumn> Columns;
  std::vector<XmlColumn> FixedColumns;
  std::vector<XmlCriterionGroup> CriterionGroups;
  std::int64_t Limit = 0;
  std::string OrderDirection;
  XmlColumn Column;

  friend bool operator==(const XmlElementTypeReport&, const XmlElementTypeReport&) = default;
};

struct XmlMatrixFormulaCell {
  std::string MainCategory;
  std::string ForeignCategory;
  std::string Value;

  friend bool operator==(const XmlMatrixFormulaCell&, const XmlMatrixFormulaCell&) = default;
};

struct XmlMatrixFormulaLabel {
  std::string Name;
  double MinValue = 0;
  XmlColor Color;

  friend bool operator==(const XmlMatrixFormulaLabel&, const XmlMatrixFormulaLabel&) = default;
};

struct XmlMatrixFormulaLabelGroup {
  std::string Name;
  std::vector<XmlMatrixFormulaLabel> Labels;

  friend bool operator==(const XmlMatrixFormulaLabelGroup&, const XmlMatrixFormulaLabelGroup&) = default;
};

struct XmlElementTypeMatrixFormula {
  std::string Name;
  std::string ReplacesColumn;
  std::string ForeignBucketID;
  std::string ForeignBucketColumn;
  std::string MainBucketColumn;
  std::vector<std::string> ForeignPriority;
  std::vector<XmlMatrixFormulaCell> Cells;
  bool UseOwnDrilldown = false;
  std::string Type;
  std::vector<XmlMatrixFormulaLabelGroup> LabelGroups;

  bool HasColumn(std::string_view name) const;
  // MainBucketColumn, ForeignBucketColumn and ReplacesColumn, each when not empty.
  std::vector<std::string> GetRequiredColumns() const;

  friend bool operator==(const XmlElementTypeMatrixFormula&, const XmlElementTypeMatrixFormula&) = default;
};

// The node payload: the root (pre-filter) fields directly, then one part per node kind.
struct XmlElement : XmlElementTypeRoot {
  XmlElementTypeCategorization Categorization;
  XmlElementTypeCalculatedColumn CalculatedColumn;
  XmlElementTypeReport Report;
  XmlElementTypeMatrixFormula MatrixFormula;

  friend bool operator==(const XmlElement&, const XmlElement&) = default;
};

struct XmlNode {
  std::string NodeType;
  std::string TableName;
  std::int64_t Index = 0;
  XmlElement Element;

  friend bool operator==(const XmlNode&, const XmlNode&) = default;
};

struct XmlModel {
  std::vector<XmlNode> Nodes;

  // The first categorization node whose name equals `name` exactly.
  util::Result<XmlElementTypeCategorization> GetCategorization(std::string_view name) const;
  std::vector<XmlElementTypeCalculatedColumn> GetColumnFormulas() const;
  std::vector<XmlElementTypeMatrixFormula> GetMatrixFormulas() const;

  friend bool operator==(const XmlModel&, const XmlModel&) = default;
};

// The column names referenced in square brackets in a formula text.
std::set<std::string> GetRequiredColumnsFormulaString(std::string_view formula);

// The category names of a dimension with the given naming scheme variant.
util::Result<std::vector<std::string>> GetNamingSchemeCategories(std::string_view variant, int count);

// Equality of two UTF-8 texts under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// The text under Unicode simple case folding, as a key: EqualFold(a, b) exactly when
// FoldCase(a) == FoldCase(b).
std::string FoldCase(std::string_view s);

// Whether the text is empty or holds only white space (Unicode White_Space).
bool IsBlank(std::string_view s);

}  // namespace legacy
