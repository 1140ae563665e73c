#pragma once

// Writing one project setting: the view keys take their record, list or a page value
// and store its XML document; every other key takes text only.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/documents.hpp"
#include "legacy/project_file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace settings {

inline constexpr std::string_view kTotalRowCountKey = "TotalRowCount";

// A value given for a setting: text, a value decoded from the page's JSON, or the typed
// record or list of a view key.
using SettingValue =
    std::variant<std::string, nlohmann::ordered_json, OverviewSettings, CrossTableSettings,
                 std::vector<KpiViewSettings>, DataViewSettings, InfoViewSettings, std::vector<ShownColumnSetting>,
                 std::vector<ExpandColumnSetting>, std::vector<FixedColumnSetting>, std::vector<CategorizationSettings>,
                 std::vector<FixedSlicerSetting>, SimulationSettings, E2ETransactionSettings>;

// True for the twelve keys that hold view documents (exact comparison).
bool IsViewSettingsKey(std::string_view key);

// The stored document for a view key: the value converted to the key's record (a typed
// value of the key's own type as it is, null as the empty record) and written as XML.
// Text of any other key is returned unchanged; any other value for such a key is the
// error "invalid value for key: %s %v".
util::Result<std::string> SettingText(std::string_view key, SettingValue value);

// Converts and stores the setting on the project; nothing is written on a failure.
util::Error UpdateSettingOnProject(const util::Context& ctx, legacy::ProjectFile& project, std::string_view key,
                                   SettingValue value);

// The data-cache key of the total row count.
const std::string& TotalRowCountCacheKey();

// Caches the count (std::int64_t under TotalRowCountCacheKey()) and stores it as the
// setting TotalRowCount; the cached count stays when the store fails.
util::Error SetTotalRowCount(const util::Context& ctx, std::int64_t count, legacy::ProjectFile& project);
// Drops the cached count and stores "-1".
util::Error ClearTotalRowCount(const util::Context& ctx, legacy::ProjectFile& project);

}  // namespace settings
