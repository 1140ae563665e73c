// JSON forms of the cloud feature's records.

#include "app/features/cloud/cloud.hpp"

namespace app {

void to_json(nlohmann::ordered_json& j, const ItemHistoryDataPoint& v) {
  j = nlohmann::ordered_json{{"label", v.label}, {"value", v.value}, {"found", v.found}};
}

void from_json(const nlohmann::ordered_json& j, ItemHistoryDataPoint& v) {
  v.label = j.value("label", std::string());
  v.value = j.contains("value") ? j.at("value") : nlohmann::ordered_json();
  v.found = j.value("found", false);
}

void to_json(nlohmann::ordered_json& j, const ItemHistoryData& v) {
  j = nlohmann::ordered_json{{"column", v.column}, {"data", v.data}};
}

void from_json(const nlohmann::ordered_json& j, ItemHistoryData& v) {
  v.column = j.value("column", std::string());
  v.data.clear();
  if (j.contains("data") && !j.at("data").is_null()) j.at("data").get_to(v.data);
}

void to_json(nlohmann::ordered_json& j, const LumexSetupInfo& v) {
  j = nlohmann::ordered_json{{"id", v.id}, {"name", v.name}};
}

void from_json(const nlohmann::ordered_json& j, LumexSetupInfo& v) {
  v.id = j.value("id", std::string());
  v.name = j.value("name", std::string());
}

void to_json(nlohmann::ordered_json& j, const CloudAccount& v) {
  j = nlohmann::ordered_json{{"has_key", v.has_key}, {"consultant", v.consultant}, {"member", v.member}};
}

void to_json(nlohmann::ordered_json& j, const CloudOption& v) {
  j = nlohmann::ordered_json{{"id", v.id}, {"name", v.name}};
}

}  // namespace app
