// Whether the connected cloud bucket offers end-to-end data for the open project.

#include "app/app.hpp"
#include "app/logger/logger.hpp"

namespace app {

// Runs later on tasks_. The flag is always stored and the event always sent: true only when a
// project is loaded, a bucket is connected, a probe is installed and it answers true.
void App::checkLumexAccessAsync() {
  tasks_.Post([this] {
    const util::Context ctx = Ctx().ctx;
    bool accessible = false;
    if (IsProjectLoaded()) {
      auto s = GetSettings();
      if (s && !s->ConnectedBucket.empty()) {
        LumexProbe probe;
        {
          std::lock_guard lock(seams_mu_);
          // The probe is copied under seams_mu_ and called after the lock is released, so
          // replacing it cannot change this call.
          probe = lumex_probe_;
        }
        if (!probe) {
          logger::LogDebugf(ctx, "no cloud client: end-to-end data is not available for bucket %s",
                            s->ConnectedBucket);
        } else if (auto answer = probe(s->ConnectedBucket); answer) {
          accessible = *answer;
        } else {
          logger::LogWarnf(ctx, "error checking end-to-end data access: %v", answer.error());
        }
      }
    }
    lumexAccessible.store(accessible);
    EmitEvent("lumex_access_checked", host::EventData::array({accessible}));
    // The menu rebuild is queued as its own task after the flag is stored.
    tasks_.Post([this] { refreshMenu(false); });
  });
}

}  // namespace app
