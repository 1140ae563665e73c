#pragma once

// The project's settings as every feature reads and writes them: the one write path for
// a setting, the total row count, and the helpers of the view documents.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/settings/setting_write.hpp"
#include "legacy/model.hpp"

namespace app {

// Settings keys outside the view documents.
inline constexpr std::string_view kActiveCategorizationSettingKey = "ActiveCategorizationSetting";
inline constexpr std::string_view kConnectedBucketKey = "ConnectedBucket";
inline constexpr std::string_view kConnectedLumexSetupKey = "ConnectedLumexSetup";
inline constexpr std::string_view kTotalRowCountKey = "TotalRowCount";
inline constexpr std::string_view kMissingDimensionColumnsKey = "MissingDimensionColumns";

util::Error UpdateSetting(App& app, std::string_view key, settings::SettingValue value);

util::Error setTotalRowCount(App& app, std::int64_t count);

util::Error clearSavedTotalRowCount(App& app);

util::Result<std::int64_t> getTotalRowCountInternal(App& app, bool force);

// Counts the state table's rows and stores the count in the project's settings.
util::Result<std::int64_t> StoreTotalRowCount(const util::Context& ctx, legacy::ProjectFile& project);

// The same without the data cache: for a change's own transaction, whose commit the caches
// follow.
util::Result<std::int64_t> WriteTotalRowCount(const util::Context& ctx, legacy::ProjectFile& project);

}  // namespace app

namespace app::detail {

// The stored text of a setting: nullopt without an open project, the empty text when
// the key is absent.
util::Result<std::optional<std::string>> StoredSetting(App& app, std::string_view key);

// Column names are compared under simple Unicode case folding.
inline bool SameColumn(std::string_view a, std::string_view b) { return legacy::EqualFold(a, b); }

// Puts the new name in place of a matching field; true when it matched.
inline bool RenameField(std::string& field, const std::string& old_name, const std::string& new_name) {
  if (!SameColumn(field, old_name)) return false;
  field = new_name;
  return true;
}

// Empties a matching field; true when it matched.
inline bool ClearField(std::string& field, const std::string& name) {
  if (!SameColumn(field, name)) return false;
  field.clear();
  return true;
}

}  // namespace app::detail
