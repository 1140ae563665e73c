// Whether the connected cloud bucket offers end-to-end data for the open project.

#include "app/features/cloud/cloud.hpp"
#include "app/features/project/project.hpp"
#include "app/logger/logger.hpp"

namespace app {

// The whole check runs as a task: it reads the settings, asks the probe for the connected bucket
// and treats a missing probe as no access, logging at debug level. Every path, a probe error
// included, ends by storing the result and emitting lumex_access_checked.
void checkLumexAccessAsync(App& app) {
  app.Tasks().Post([&app] {
    const util::Context ctx = app.Ctx().ctx;
    bool accessible = false;
    if (app.IsProjectLoaded()) {
      auto s = GetSettings(app);
      if (s && !s->ConnectedBucket.empty()) {
        const App::LumexProbe probe = app.GetLumexProbe();
        if (!probe) {
          logger::LogDebugf(ctx, "no cloud client: end-to-end data is not available for bucket %s", s->ConnectedBucket);
        } else if (auto answer = probe(s->ConnectedBucket); answer) {
          accessible = *answer;
        } else {
          logger::LogWarnf(ctx, "error checking end-to-end data access: %v", answer.error());
        }
      }
    }
    // false whenever there is no project, no bucket, no probe or a probe error.
    app.SetLumexAccessible(accessible);
    app.EmitEvent("lumex_access_checked", host::EventData::array({accessible}));
    app.Tasks().Post([&app] { app.refreshMenu(false); });
  });
}

}  // namespace app
