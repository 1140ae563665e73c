#pragma once
// The simple model: a flattened JSON form of a project's model sent with data sets
// (columns with simple types, categories with readable criteria, formula columns and
// matrix formulas).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"
#include "legacy/stream.hpp"
#include "util/error.hpp"

namespace model {

using Json = nlohmann::ordered_json;
using legacy::XmlCategorizationDimension;
using legacy::XmlCriterion;
using legacy::XmlCustomCategory;
using legacy::XmlElementTypeCategorization;
using legacy::XmlElementTypeMatrixFormula;

struct Color {
  std::int64_t Red = 0, Green = 0, Blue = 0;
  // The JSON bytes stored in a database column, and back (only bytes are accepted).
  util::Result<std::string> Value() const;
  util::Error Scan(const Json& stored);
  friend bool operator==(const Color&, const Color&) = default;
};

struct Position {
  std::int64_t X = 0, Y = 0;
  util::Result<std::string> Value() const;
  util::Error Scan(const Json& stored);
  friend bool operator==(const Position&, const Position&) = default;
};

struct SimpleColumn {
  std::string Name;
  std::string DataType;
  bool IsTextType() const { return DataType == "id" || DataType == "text" || DataType == "categorization"; }
};

struct SimpleCategory {
  std::string Name;
  Position Pos;
  Color Colour;
  std::vector<std::string> Criteria;
  bool IsCustom = false;
  std::string Description;
};

struct FormulaColumn {
  std::string Name;
  std::string DefaultFormula;
  bool PerCategory = false;
  std::string TargetColumn;
  std::map<std::string, std::string> ValueFormulas;
};

struct SimpleCategorization {
  std::string Name;
  std::vector<SimpleCategory> Categorization;
};

struct SimpleMatrixFormulaCell {
  std::string MainCategory, ForeignCategory, Value;
};
struct SimpleMatrixFormulaLabel {
  std::string Name;
  double MinValue = 0;
  Color Colour;
};
struct SimpleMatrixFormulaLabelGroup {
  std::string Name;
  std::vector<SimpleMatrixFormulaLabel> Labels;
};
struct SimpleMatrixFormula {
  std::string Name, Type, ReplacesColumn, MainBucketColumn, ForeignBucketColumn, ForeignBucketID;
  std::vector<std::string> ForeignPriority;
  bool UseOwnDrilldown = false;
  std::vector<SimpleMatrixFormulaCell> Cells;
  std::vector<SimpleMatrixFormulaLabelGroup> LabelGroups;
};

struct SimpleModel {
  std::vector<SimpleColumn> Columns;
  std::string CategorizationName;
  std::vector<SimpleCategory> Categorization;
  std::vector<FormulaColumn> FormulaColumns;
  std::vector<SimpleCategorization> Categorizations;
  std::vector<std::string> VisibleCategorizations;
  std::vector<SimpleMatrixFormula> MatrixFormulas;

  std::map<std::string, std::string> GetColumnTypeMap() const;
  std::string GetColumnType(const std::string& name) const;
  // The position and name of the first "id" column; "ID column not found" when none.
  util::Result<std::pair<int, std::string>> GetIdColumn() const;
};

util::Result<SimpleModel> ConvertToSimpleModel(const legacy::DataExtractHolder& extract);
util::Result<std::vector<SimpleColumn>> ConvertLegacyColumns(const std::vector<std::string>& names,
                                                             const std::vector<std::string>& types);
util::Result<std::vector<SimpleCategory>> GetSimpleCategories(const XmlElementTypeCategorization& c);
std::vector<SimpleMatrixFormula> GetSimpleMatrixFormulas(const std::vector<XmlElementTypeMatrixFormula>& formulas);

// The readable text of one dimension's category i, and of a custom category's criteria.
std::string DimensionCriterion(std::size_t i, const XmlCategorizationDimension& d);
std::vector<std::string> CustomCriteria(const XmlCustomCategory& c);

Json ToJson(const SimpleModel& m);
Json ToJson(const SimpleColumn& c);
Json ToJson(const Color& c);
Json ToJson(const Position& p);

}  // namespace model
