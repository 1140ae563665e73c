/*
 * Converts each model record to and from nlohmann ordered JSON, with one to_json and one from_json
 * per record type. Argument-dependent lookup finds the matching pair when a member holds a nested
 * record or a list of records. Writing emits every field under its own name in declaration order,
 * so a node carries all of its kind parts whatever its NodeType. Reading goes through Get, which
 * leaves a field as it is when the member is absent or null. Doubles are written through Finite,
 * so the only field that does not read back equal is a NaN or an infinity, which returns as 0.
 */
#include "legacy/model_json.hpp"

#include <cmath>

#include "util/json_number.hpp"

namespace legacy {

using Json = nlohmann::ordered_json;

namespace {

// JSON has no literal for NaN or infinity, so such a value is written as 0. A round trip therefore
// turns, for example, an infinite limit into 0.0.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Reads member `key` into out; a missing member or null keeps out as it is.
template <typename T>
void Get(const Json& j, const char* key, T& out) {
  // A null container, such as a null nested record, is treated like a missing one and leaves every
  // field of out untouched. Any other non-object, say a string where a record belongs, throws a
  // type_error that names the key; FromJson turns that exception into an error result.
  if (!j.is_object()) {
    if (j.is_null()) return;
    throw Json::type_error::create(302, std::string("expected an object for ") + key, &j);
  }
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  // Only exact std::int64_t fields take this path: Priority, Limit, Index and the colour and
  // position coordinates. Bools, doubles, strings and lists use get_to, which throws on a JSON
  // type mismatch such as a string given for a bool.
  if constexpr (std::is_same_v<T, std::int64_t>) {
    out = util::JsonInt64OrThrow(*it, key);  // range-checked: 1e30 is refused, not cast
  } else {
    // For a nested record this recurses into the matching from_json, which fills the existing out
    // field by field through Get again.
    it->get_to(out);
  }
}

// Builds the array element by element through each item's to_json. An empty vector gives [] rather
// than no member, so each list member is present in the output.
template <typename T>
Json List(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(item);
  return a;
}

}  // namespace

void to_json(Json& j, const XmlColumn& v) { j = Json{{"Name", v.Name}, {"ColumnType", v.ColumnType}}; }
void from_json(const Json& j, XmlColumn& v) {
  Get(j, "Name", v.Name);
  Get(j, "ColumnType", v.ColumnType);
}

void to_json(Json& j, const XmlCriterion& v) {
  j = Json{{"LogicOperator", v.LogicOperator},
           {"Column", v.Column},
           {"CompareType", v.CompareType},
           {"Target", List(v.Target)}};
}
void from_json(const Json& j, XmlCriterion& v) {
  Get(j, "LogicOperator", v.LogicOperator);
  Get(j, "Column", v.Column);
  Get(j, "CompareType", v.CompareType);
  Get(j, "Target", v.Target);
}

void to_json(Json& j, const XmlColor& v) { j = Json{{"Blue", v.Blue}, {"Green", v.Green}, {"Red", v.Red}}; }
void from_json(const Json& j, XmlColor& v) {
  Get(j, "Blue", v.Blue);
  Get(j, "Green", v.Green);
  Get(j, "Red", v.Red);
}

void to_json(Json& j, const XmlPosition& v) { j = Json{{"X", v.X}, {"Y", v.Y}}; }
void from_json(const Json& j, XmlPosition& v) {
  Get(j, "X", v.X);
  Get(j, "Y", v.Y);
}

// Limits are copied one by one through Finite instead of through List. List would hand a NaN or an
// infinity straight to the JSON value.
void to_json(Json& j, const XmlCategorizationDimension& v) {
  Json limits = Json::array();
  for (double l : v.Limits) limits.push_back(Finite(l));
  j = Json{{"Column", v.Column},
           {"LimitType", v.LimitType},
           {"Limits", std::move(limits)},
           {"NamingSchemeVariant", v.NamingSchemeVariant},
           {"Priority", v.Priority}};
}
void from_json(const Json& j, XmlCategorizationDimension& v) {
  Get(j, "Column", v.Column);
  Get(j, "LimitType", v.LimitType);
  Get(j, "Limits", v.Limits);
  Get(j, "NamingSchemeVariant", v.NamingSchemeVariant);
  Get(j, "Priority", v.Priority);
}

void to_json(Json& j, const XmlCustomCategory& v) {
  j = Json{{"Name", v.Name},
           {"Color", v.Color},
           {"Criteria", List(v.Criteria)},
           {"Position", v.Position},
           {"IsExcludeCategory", v.IsExcludeCategory}};
}
void from_json(const Json& j, XmlCustomCategory& v) {
  Get(j, "Name", v.Name);
  Get(j, "Color", v.Color);
  Get(j, "Criteria", v.Criteria);
  Get(j, "Position", v.Position);
  Get(j, "IsExcludeCategory", v.IsExcludeCategory);
}

void to_json(Json& j, const XmlElementTypeCategorization& v) {
  j = Json{{"Name", v.Name},
           {"Dimensions", List(v.Dimensions)},
           {"CustomCategories", List(v.CustomCategories)},
           {"GroupColumn", v.GroupColumn}};
}
void from_json(const Json& j, XmlElementTypeCategorization& v) {
  Get(j, "Name", v.Name);
  Get(j, "Dimensions", v.Dimensions);
  Get(j, "CustomCategories", v.CustomCategories);
  Get(j, "GroupColumn", v.GroupColumn);
}

void to_json(Json& j, const XmlFormulaValue& v) { j = Json{{"Key", v.Key}, {"Value", v.Value}}; }
void from_json(const Json& j, XmlFormulaValue& v) {
  Get(j, "Key", v.Key);
  Get(j, "Value", v.Value);
}

void to_json(Json& j, const XmlFormula& v) {
  j = Json{{"Name", v.Name},
           {"FormulaString", v.FormulaString},
           {"FormulaExpression", v.FormulaExpression},
           {"Values", List(v.Values)}};
}
void from_json(const Json& j, XmlFormula& v) {
  Get(j, "Name", v.Name);
  Get(j, "FormulaString", v.FormulaString);
  Get(j, "FormulaExpression", v.FormulaExpression);
  Get(j, "Values", v.Values);
}

void to_json(Json& j, const XmlAdvancedFormulaValue& v) { j = Json{{"Key", v.Key}, {"Formula", v.Formula}}; }
void from_json(const Json& j, XmlAdvancedFormulaValue& v) {
  Get(j, "Key", v.Key);
  Get(j, "Formula", v.Formula);
}

void to_json(Json& j, const XmlElementTypeCalculatedColumn& v) {
  j = Json{{"Name", v.Name},           {"TemplateName", v.TemplateName},
           {"Column", v.Column},       {"DefaultFormula", v.DefaultFormula},
           {"Values", List(v.Values)}, {"PerCategory", v.PerCategory}};
}
void from_json(const Json& j, XmlElementTypeCalculatedColumn& v) {
  Get(j, "Name", v.Name);
  Get(j, "TemplateName", v.TemplateName);
  Get(j, "Column", v.Column);
  Get(j, "DefaultFormula", v.DefaultFormula);
  Get(j, "Values", v.Values);
  Get(j, "PerCategory", v.PerCategory);
}

void to_json(Json& j, const XmlCriterionGroup& v) { j = Json{{"Negated", v.Negated}, {"Criteria", List(v.Criteria)}}; }
void from_json(const Json& j, XmlCriterionGroup& v) {
  Get(j, "Negated", v.Negated);
  Get(j, "Criteria", v.Criteria);
}

void to_json(Json& j, const XmlElementTypeReport& v) {
  j = Json{{"Name", v.Name},
           {"Columns", List(v.Columns)},
           {"FixedColumns", List(v.FixedColumns)},
           {"CriterionGroups", List(v.CriterionGroups)},
           {"Limit", v.Limit},
           {"OrderDirection", v.OrderDirection},
           {"Column", v.Column}};
}
void from_json(const Json& j, XmlElementTypeReport& v) {
  Get(j, "Name", v.Name);
  Get(j, "Columns", v.Columns);
  Get(j, "FixedColumns", v.FixedColumns);
  Get(j, "CriterionGroups", v.CriterionGroups);
  Get(j, "Limit", v.Limit);
  Get(j, "OrderDirection", v.OrderDirection);
  Get(j, "Column", v.Column);
}

void to_json(Json& j, const XmlMatrixFormulaCell& v) {
  j = Json{{"MainCategory", v.MainCategory}, {"ForeignCategory", v.ForeignCategory}, {"Value", v.Value}};
}
void from_json(const Json& j, XmlMatrixFormulaCell& v) {
  Get(j, "MainCategory", v.MainCategory);
  Get(j, "ForeignCategory", v.ForeignCategory);
  Get(j, "Value", v.Value);
}

// MinValue gets the same Finite treatment as the dimension limits. Reading accepts any JSON
// number, so an integer such as 5 reads as 5.0.
void to_json(Json& j, const XmlMatrixFormulaLabel& v) {
  j = Json{{"Name", v.Name}, {"MinValue", Finite(v.MinValue)}, {"Color", v.Color}};
}
void from_json(const Json& j, XmlMatrixFormulaLabel& v) {
  Get(j, "Name", v.Name);
  Get(j, "MinValue", v.MinValue);
  Get(j, "Color", v.Color);
}

void to_json(Json& j, const XmlMatrixFormulaLabelGroup& v) { j = Json{{"Name", v.Name}, {"Labels", List(v.Labels)}}; }
void from_json(const Json& j, XmlMatrixFormulaLabelGroup& v) {
  Get(j, "Name", v.Name);
  Get(j, "Labels", v.Labels);
}

void to_json(Json& j, const XmlElementTypeMatrixFormula& v) {
  j = Json{{"Name", v.Name},
           {"ReplacesColumn", v.ReplacesColumn},
           {"ForeignBucketID", v.ForeignBucketID},
           {"ForeignBucketColumn", v.ForeignBucketColumn},
           {"MainBucketColumn", v.MainBucketColumn},
           {"ForeignPriority", List(v.ForeignPriority)},
           {"Cells", List(v.Cells)},
           {"UseOwnDrilldown", v.UseOwnDrilldown},
           {"Type", v.Type},
           {"LabelGroups", List(v.LabelGroups)}};
}
void from_json(const Json& j, XmlElementTypeMatrixFormula& v) {
  Get(j, "Name", v.Name);
  Get(j, "ReplacesColumn", v.ReplacesColumn);
  Get(j, "ForeignBucketID", v.ForeignBucketID);
  Get(j, "ForeignBucketColumn", v.ForeignBucketColumn);
  Get(j, "MainBucketColumn", v.MainBucketColumn);
  Get(j, "ForeignPriority", v.ForeignPriority);
  Get(j, "Cells", v.Cells);
  Get(j, "UseOwnDrilldown", v.UseOwnDrilldown);
  Get(j, "Type", v.Type);
  Get(j, "LabelGroups", v.LabelGroups);
}

// The pre-filter fields sit flat in the element object, beside one sub-object per node kind,
// mirroring how XmlElement derives from XmlElementTypeRoot. Every kind is written even when it is
// empty.
void to_json(Json& j, const XmlElement& v) {
  j = Json{{"Criteria", List(v.Criteria)},
           {"DataTableName", v.DataTableName},
           {"FilteredTableName", v.FilteredTableName},
           {"Categorization", v.Categorization},
           {"CalculatedColumn", v.CalculatedColumn},
           {"Report", v.Report},
           {"MatrixFormula", v.MatrixFormula}};
}
// A missing kind sub-object leaves that part as FromJson default-constructed it. A node that sends
// only its own kind's part therefore still decodes.
void from_json(const Json& j, XmlElement& v) {
  Get(j, "Criteria", v.Criteria);
  Get(j, "DataTableName", v.DataTableName);
  Get(j, "FilteredTableName", v.FilteredTableName);
  Get(j, "Categorization", v.Categorization);
  Get(j, "CalculatedColumn", v.CalculatedColumn);
  Get(j, "Report", v.Report);
  Get(j, "MatrixFormula", v.MatrixFormula);
}

void to_json(Json& j, const XmlNode& v) {
  j = Json{{"NodeType", v.NodeType}, {"TableName", v.TableName}, {"Index", v.Index}, {"Element", v.Element}};
}
// NodeType is taken as given; nothing here ties it to which parts of Element are filled.
void from_json(const Json& j, XmlNode& v) {
  Get(j, "NodeType", v.NodeType);
  Get(j, "TableName", v.TableName);
  Get(j, "Index", v.Index);
  Get(j, "Element", v.Element);
}

void to_json(Json& j, const XmlModel& v) { j = Json{{"Nodes", List(v.Nodes)}}; }
// The model is an object with a single Nodes array. A JSON null model yields an empty node list,
// and any other non-object throws from Get.
void from_json(const Json& j, XmlModel& v) { Get(j, "Nodes", v.Nodes); }

}  // namespace legacy
