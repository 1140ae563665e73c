// The simulation settings document as the backend reads it.

#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/settings/documents.hpp"

namespace app {

util::Result<settings::SimulationSettings> GetSimulationSettings(App& app) {
  // Reads the raw stored text under the simulation settings key. Only a failed read is an error.
  auto text = detail::StoredSetting(app, settings::kSimulationSettingsKey);
  if (!text) {
    LogErrorf(app.Ctx().ctx, "error getting raw settings in GetSimulationSettings: %v", text.error());
    return util::Fail(text.error());
  }
  // A missing or empty setting gives default settings rather than an error.
  if (!*text || (*text)->empty()) return settings::SimulationSettings{};
  auto doc = settings::ParseSimulationSettingsXML(**text);
  // A parse failure is logged, and the failed result is still returned to the caller.
  if (!doc) {
    LogErrorf(app.Ctx().ctx, "error parsing simulation settings settings in GetSimulationSettings: %v", doc.error());
  }
  return doc;
}

}  // namespace app
