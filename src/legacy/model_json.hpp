#pragma once

// The JSON form of the model records, as sent to and from the page: members named
// exactly as the record fields. Reading is lenient about missing members and null
// (they keep the empty value); a member of the wrong type is an error.

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"
#include "util/error.hpp"
#include "util/format.hpp"
#include "util/json_number.hpp"

namespace legacy {

void to_json(nlohmann::ordered_json& j, const XmlColumn& v);
void to_json(nlohmann::ordered_json& j, const XmlCriterion& v);
void to_json(nlohmann::ordered_json& j, const XmlColor& v);
void to_json(nlohmann::ordered_json& j, const XmlPosition& v);
void to_json(nlohmann::ordered_json& j, const XmlCategorizationDimension& v);
void to_json(nlohmann::ordered_json& j, const XmlCustomCategory& v);
void to_json(nlohmann::ordered_json& j, const XmlElementTypeCategorization& v);
void to_json(nlohmann::ordered_json& j, const XmlFormulaValue& v);
void to_json(nlohmann::ordered_json& j, const XmlFormula& v);
void to_json(nlohmann::ordered_json& j, const XmlAdvancedFormulaValue& v);
void to_json(nlohmann::ordered_json& j, const XmlElementTypeCalculatedColumn& v);
void to_json(nlohmann::ordered_json& j, const XmlCriterionGroup& v);
void to_json(nlohmann::ordered_json& j, const XmlElementTypeReport& v);
void to_json(nlohmann::ordered_json& j, const XmlMatrixFormulaCell& v);
void to_json(nlohmann::ordered_json& j, const XmlMatrixFormulaLabel& v);
void to_json(nlohmann::ordered_json& j, const XmlMatrixFormulaLabelGroup& v);
void to_json(nlohmann::ordered_json& j, const XmlElementTypeMatrixFormula& v);
void to_json(nlohmann::ordered_json& j, const XmlElement& v);
void to_json(nlohmann::ordered_json& j, const XmlNode& v);
void to_json(nlohmann::ordered_json& j, const XmlModel& v);

// These throw nlohmann::json exceptions on a type mismatch; use FromJson at a boundary.
void from_json(const nlohmann::ordered_json& j, XmlColumn& v);
void from_json(const nlohmann::ordered_json& j, XmlCriterion& v);
void from_json(const nlohmann::ordered_json& j, XmlColor& v);
void from_json(const nlohmann::ordered_json& j, XmlPosition& v);
void from_json(const nlohmann::ordered_json& j, XmlCategorizationDimension& v);
void from_json(const nlohmann::ordered_json& j, XmlCustomCategory& v);
void from_json(const nlohmann::ordered_json& j, XmlElementTypeCategorization& v);
void from_json(const nlohmann::ordered_json& j, XmlFormulaValue& v);
void from_json(const nlohmann::ordered_json& j, XmlFormula& v);
void from_json(const nlohmann::ordered_json& j, XmlAdvancedFormulaValue& v);
void from_json(const nlohmann::ordered_json& j, XmlElementTypeCalculatedColumn& v);
void from_json(const nlohmann::ordered_json& j, XmlCriterionGroup& v);
void from_json(const nlohmann::ordered_json& j, XmlElementTypeReport& v);
void from_json(const nlohmann::ordered_json& j, XmlMatrixFormulaCell& v);
void from_json(const nlohmann::ordered_json& j, XmlMatrixFormulaLabel& v);
void from_json(const nlohmann::ordered_json& j, XmlMatrixFormulaLabelGroup& v);
void from_json(const nlohmann::ordered_json& j, XmlElementTypeMatrixFormula& v);
void from_json(const nlohmann::ordered_json& j, XmlElement& v);
void from_json(const nlohmann::ordered_json& j, XmlNode& v);
void from_json(const nlohmann::ordered_json& j, XmlModel& v);

// Converts a JSON value into a record without throwing.
template <typename T>
util::Result<T> FromJson(const nlohmann::ordered_json& j) {
  try {
    T out{};
    from_json(j, out);
    return out;
  } catch (const nlohmann::json::exception& e) {
    return util::Fail(util::Error(std::string("error decoding JSON: ") + e.what()));
  } catch (const util::JsonValueError& e) {
    return util::Fail(util::WrapErr(e.error(), "error decoding JSON"));
  }
}

}  // namespace legacy
