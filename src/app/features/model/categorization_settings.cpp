// Readers of the categorization views' settings: the active categorization, the
// per-categorization settings and the overview.

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"

namespace app {

// Returns the stored active categorization, or an empty string when the setting holds no value;
// only a failing read becomes an error, and it is logged before it is passed on.
util::Result<std::string> GetActiveCategorizationSetting(App& app) {
  auto value = detail::StoredSetting(app, kActiveCategorizationSettingKey);
  if (!value) {
    LogErrorf(app.Ctx().ctx, "error getting raw settings in GetActiveCategorizationSetting: %v", value.error());
    return util::Fail(value.error());
  }
  return value->value_or(std::string());
}

util::Result<std::vector<settings::CategorizationSettings>> GetCategorizationSettings(App& app) {
  using List = std::vector<settings::CategorizationSettings>;
  auto text = detail::StoredSetting(app, settings::kCategorizationSettingsKey);
  if (!text) {
    LogErrorf(app.Ctx().ctx, "error getting raw settings in GetCategorizationSettings: %v", text.error());
    return util::Fail(text.error());
  }
  // No stored text, or an empty one, means nothing has been saved yet. That gives an empty list
  // rather than an error, so the XML parser is never handed an empty document.
  if (!*text || (*text)->empty()) return List();
  auto parsed = settings::ParseCategorizationSettingsXML(**text);
  if (!parsed) {
    LogErrorf(app.Ctx().ctx, "error parsing categorization settings settings in GetCategorizationSettings: %v",
              parsed.error());
    return util::Fail(parsed.error());
  }
  // A parse that succeeds but yields no list also gives an empty list, so callers see one empty
  // shape in every case.
  return parsed->value_or(List());
}

util::Result<settings::OverviewSettings> GetOverviewSettings(App& app) {
  auto text = detail::StoredSetting(app, settings::kOverviewSettingsKey);
  if (!text) {
    LogErrorf(app.Ctx().ctx, "error getting raw settings in GetOverviewSettings: %v", text.error());
    return util::Fail(text.error());
  }
  // As with the categorization settings, a missing or empty value gives default-constructed
  // overview settings instead of a parse error.
  if (!*text || (*text)->empty()) return settings::OverviewSettings{};
  auto parsed = settings::ParseOverviewSettingsXML(**text);
  if (!parsed) {
    LogErrorf(app.Ctx().ctx, "error parsing overview settings in GetOverviewSettings: %v", parsed.error());
    return util::Fail(parsed.error());
  }
  return std::move(*parsed);
}

}  // namespace app
