/*
 * Turns a setting value into the text stored under a key on the project file. The value may be a
 * typed record, a JSON value from the page, or plain text. For each view settings key, the value
 * is brought to that key's record type and passed to the record's XML generator. Any other key
 * accepts text as it is, or a JSON string. UpdateSettingOnProject writes the resulting text
 * through the project's transactional update, and the row count helpers keep a cache entry next to
 * that setting.
 */
#include "app/settings/setting_write.hpp"

#include <array>

#include "app/cache/cache.hpp"
#include "util/format.hpp"
#include "util/json_write.hpp"

namespace settings {

namespace {

using Json = nlohmann::ordered_json;

// The keys that SettingText renders as XML documents; a new view key needs both a branch there and
// an entry here, or IsViewSettingsKey disagrees with SettingText.
constexpr std::array<std::string_view, 12> kViewKeys = {
    kOverviewSettingsKey,       kCrossTableSettingsKey,  kKpiViewSettingsKey,       kDataViewSettingsKey,
    kInfoViewSettingsKey,       kShownColumnsSettingKey, kExpandColumnsSettingsKey, kFixedColumnsSettingKey,
    kCategorizationSettingsKey, kFixedSlicerSettingsKey, kSimulationSettingsKey,    kE2ETransactionSettingsKey};

// Text of any value for error messages: a string as it is, JSON marshalled, and a typed record
// first turned into JSON through its to_json overload.
std::string ValueText(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Json>) {
          return util::MarshalJson(v);
        } else {
          return util::MarshalJson(Json(v));
        }
      },
      value);
}

// The record for a view key: a typed value of type T as it is, a page value converted.
template <typename T>
util::Result<T> Take(std::string_view key, SettingValue& value,
                     util::Result<T> (*convert)(const nlohmann::ordered_json&)) {
  // A matching typed record is moved out, so the caller's value is left moved-from; SettingText
  // takes its value by copy for this reason.
  if (auto* typed = std::get_if<T>(&value)) return std::move(*typed);
  if (auto* json = std::get_if<Json>(&value)) return convert(*json);
  // Plain text becomes a JSON string before conversion, so each converter alone decides whether a
  // bare string is acceptable.
  if (auto* text = std::get_if<std::string>(&value)) return convert(Json(*text));
  // Only a typed record of another type reaches here, for example an info view record passed under
  // the overview key.
  return util::Fail(util::Errorf("invalid value for key: %s %v", key, ValueText(value)));
}

template <typename T, typename Gen>
util::Result<std::string> Document(std::string_view key, SettingValue& value,
                                   util::Result<T> (*convert)(const nlohmann::ordered_json&), Gen generate) {
  auto record = Take<T>(key, value, convert);
  // A conversion failure returns before any XML is generated.
  if (!record) return util::Fail(record.error());
  return generate(*record);
}

}  // namespace

bool IsViewSettingsKey(std::string_view key) {
  for (auto k : kViewKeys) {
    if (k == key) return true;
  }
  return false;
}

util::Result<std::string> SettingText(std::string_view key, SettingValue value) {
  if (key == kOverviewSettingsKey) {
    return Document(key, value, &ConvertToOverviewSettings, GenerateOverviewSettingsXML);
  }
  if (key == kCrossTableSettingsKey) {
    return Document(key, value, &ConvertToCrossTableSettings, GenerateCrossTableSettingsXML);
  }
  if (key == kKpiViewSettingsKey) {
    return Document(key, value, &ConvertToKpiViewSettings,
                    [](std::vector<KpiViewSettings>& v) { return GenerateKpiViewSettingsXML(v); });
  }
  if (key == kDataViewSettingsKey) {
    return Document(key, value, &ConvertToDataViewSettings, GenerateDataViewSettingsXML);
  }
  if (key == kInfoViewSettingsKey) {
    return Document(key, value, &ConvertToInfoViewSettings, GenerateInfoViewSettingsXML);
  }
  if (key == kShownColumnsSettingKey) {
    return Document(key, value, &ConvertToShownColumnsSettings, GenerateShownColumnsSettingsXML);
  }
  if (key == kExpandColumnsSettingsKey) {
    return Document(key, value, &ConvertToExpandColumnsSettings, GenerateExpandColumnsSettingsXML);
  }
  if (key == kFixedColumnsSettingKey) {
    return Document(key, value, &ConvertToFixedColumnsSettings, GenerateFixedColumnsSettingsXML);
  }
  if (key == kCategorizationSettingsKey) {
    return Document(key, value, &ConvertToCategorizationSettings, GenerateCategorizationSettingsXML);
  }
  if (key == kFixedSlicerSettingsKey) {
    return Document(key, value, &ConvertToFixedSlicerSettings, GenerateFixedSlicerSettingsXML);
  }
  if (key == kSimulationSettingsKey) {
    return Document(key, value, &ConvertToSimulationSettings,
                    [](SimulationSettings& v) { return GenerateSimulationSettingsXML(v); });
  }
  if (key == kE2ETransactionSettingsKey) {
    return Document(key, value, &ConvertToE2ETransactionSettings, GenerateE2ETransactionSettingsXML);
  }
  // A key without an XML document stores text as given, e.g. the total row count key with "42"
  // stores "42".
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  // A JSON number or object under such a key is not accepted; only a JSON string is unwrapped.
  if (auto* json = std::get_if<Json>(&value); json && json->is_string()) return json->get<std::string>();
  return util::Fail(util::Errorf("invalid value for key: %s %v", key, ValueText(value)));
}

util::Error UpdateSettingOnProject(const util::Context& ctx, legacy::ProjectFile& project, std::string_view key,
                                   SettingValue value) {
  auto text = SettingText(key, std::move(value));
  if (!text) return text.error();
  return project.UpdateSettingTx(ctx, key, *text);
}

const std::string& TotalRowCountCacheKey() {
  // Built once on first call; later calls reuse the same key string.
  static const std::string key = cache::GenerateCacheKey("getTotalRowCount");
  return key;
}

util::Error SetTotalRowCount(const util::Context& ctx, std::int64_t count, legacy::ProjectFile& project) {
  // The cache is updated before the project write, so it holds the new count even when the write
  // returns an error.
  cache::StoreInCache<std::int64_t>(TotalRowCountCacheKey(), count);
  return UpdateSettingOnProject(ctx, project, kTotalRowCountKey, std::to_string(count));
}

util::Error ClearTotalRowCount(const util::Context& ctx, legacy::ProjectFile& project) {
  // The entry is removed before writing, so later cache reads miss it even if the project update
  // fails.
  cache::ClearCacheKey(TotalRowCountCacheKey());
  return UpdateSettingOnProject(ctx, project, kTotalRowCountKey, std::string("-1"));
}

}  // namespace settings
