#pragma once

// Combined categorizations: a group of pre-categorizations, each a copy of one base
// categorization with its own exclusion categories in front, and a master whose
// categories take, for every item, the best category any pre-categorization gave it.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/records.hpp"
#include "legacy/model.hpp"

namespace app {

// One pre-categorization of the group as the wizard sends it.
struct PreCategorizationSetup {
  std::string Name;                                         // name
  std::vector<legacy::XmlCustomCategory> ExcludeCategories;  // exclude_categories
  std::string OriginalName;                                 // original_name: empty when new

  friend bool operator==(const PreCategorizationSetup&, const PreCategorizationSetup&) = default;
};

// The wizard's request.
struct CreateCombinedCategorizationData {
  legacy::XmlElementTypeCategorization BaseCategorization;     // base_categorization: Name is the master's
  std::map<std::string, legacy::XmlColor> ColorMap;            // color_map: ABC category -> colour
  std::vector<PreCategorizationSetup> PreCategorizationSetups;  // pre_categorization_setups

  friend bool operator==(const CreateCombinedCategorizationData&, const CreateCombinedCategorizationData&) = default;
};

void to_json(nlohmann::ordered_json& j, const PreCategorizationSetup& v);
void from_json(const nlohmann::ordered_json& j, PreCategorizationSetup& v);
void to_json(nlohmann::ordered_json& j, const CreateCombinedCategorizationData& v);
void from_json(const nlohmann::ordered_json& j, CreateCombinedCategorizationData& v);

// The first grid cell no custom category occupies: rows from the number of dimensions
// plus one up to 99, columns 0 to 2; (0, 100) when every cell is taken.
legacy::XmlPosition getFirstAvailablePos(const legacy::XmlElementTypeCategorization& categorization);

// Names of the first two dimensions combined ("AX", "AY", ...), or of the one dimension.
std::vector<std::string> getCombinedNamingSchemesArr(const std::vector<legacy::XmlCategorizationDimension>& dimensions);
// The ABC category names of a categorization (none without dimensions).
std::vector<std::string> getAbcCategoryNames(const legacy::XmlElementTypeCategorization& categorization);
// The grid cell of ABC name number i.
legacy::XmlPosition AbcGridCell(const legacy::XmlElementTypeCategorization& categorization, std::size_t i);

// The ABC names as custom categories with their colours and grid cells, no criteria.
std::vector<legacy::XmlCustomCategory> getCustomCategoriesFromDimensions(
    const legacy::XmlElementTypeCategorization& base, const std::map<std::string, legacy::XmlColor>& colors);
std::vector<legacy::XmlElementTypeCategorization> buildPreCategorizations(const CreateCombinedCategorizationData& data);
legacy::XmlElementTypeCategorization buildMasterCategorization(
    const CreateCombinedCategorizationData& data, const std::vector<legacy::XmlElementTypeCategorization>& pre);
std::vector<settings::CategorizationABCColorSetting> buildAbcColorSettings(const CreateCombinedCategorizationData& data);

}  // namespace app
