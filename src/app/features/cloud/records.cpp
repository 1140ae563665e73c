// JSON forms of the cloud feature's records.

#include "app/features/cloud/cloud.hpp"

namespace app {

// Lenient: the page and the service may send nulls for any field.
void to_json(nlohmann::ordered_json& j, const ItemHistoryDataPoint& v) {
  j = nlohmann::ordered_json::object();
  j["label"] = v.label;
  j["value"] = v.value;
  j["found"] = v.found;
}

void from_json(const nlohmann::ordered_json& j, ItemHistoryDataPoint& v) {
  // Resetting first means any field that is absent or null keeps its default, and a null object
  // leaves the whole point at defaults.
  v = {};
  if (j.is_null()) return;
  if (auto it = j.find("label"); it != j.end() && !it->is_null()) v.label = it->get<std::string>();
  if (auto it = j.find("value"); it != j.end()) v.value = *it;
  if (auto it = j.find("found"); it != j.end() && !it->is_null()) v.found = it->get<bool>();
}

void to_json(nlohmann::ordered_json& j, const ItemHistoryData& v) {
  j = nlohmann::ordered_json::object();
  j["column"] = v.column;
  j["data"] = v.data;
}

void from_json(const nlohmann::ordered_json& j, ItemHistoryData& v) {
  v = {};
  if (j.is_null()) return;
  if (auto it = j.find("column"); it != j.end() && !it->is_null()) v.column = it->get<std::string>();
  // Each element goes through the ItemHistoryDataPoint from_json above, so nulls inside points are
  // tolerated as well.
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) v.data = it->get<std::vector<ItemHistoryDataPoint>>();
}

void to_json(nlohmann::ordered_json& j, const LumexSetupInfo& v) {
  j = nlohmann::ordered_json{{"id", v.id}, {"name", v.name}};
}

void from_json(const nlohmann::ordered_json& j, LumexSetupInfo& v) {
  // Missing id or name keys give empty strings.
  v.id = j.value("id", std::string());
  v.name = j.value("name", std::string());
}

// CloudAccount and CloudOption are only written out: no from_json is defined for them here.
void to_json(nlohmann::ordered_json& j, const CloudAccount& v) {
  j = nlohmann::ordered_json{{"has_key", v.has_key}, {"consultant", v.consultant}, {"member", v.member}};
}

void to_json(nlohmann::ordered_json& j, const CloudOption& v) {
  j = nlohmann::ordered_json{{"id", v.id}, {"name", v.name}};
}

}  // namespace app
