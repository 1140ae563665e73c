// The update operations of the application object and the user's cloud access key.

#include "app/core/app.hpp"
#include "app/features/project/project.hpp"
#include "app/session/access_key.hpp"
#include "app/update/controller.hpp"

namespace app {

namespace {

// Creates the key store on first use, under keys_mu, so concurrent callers share one instance. If
// creation fails, keys stays unset and the next call tries again.
util::Result<std::shared_ptr<session::AccessKeyStore>> AccessKeys(App& app) {
  std::lock_guard lock(app.updates.keys_mu);
  if (!app.updates.keys) {
    auto store = session::AccessKeyStore::Create();
    if (!store) return util::Fail(store.error());
    app.updates.keys = std::move(*store);
  }
  return app.updates.keys;
}

// Fails while the configuration is not yet loaded, and with ErrNoAccessKey when the stored key is
// empty or absent. An empty configured version falls back to kDefaultVersion.
util::Result<update::Config> NewUpdater(App& app) {
  auto config = app.GetConfig();
  if (!config) return util::Fail(util::Error("Vexlor is still starting up"));
  std::string key = AccessKey(app);
  if (key.empty()) return util::Fail(update::ErrNoAccessKey());
  return update::Config{config->ExternalApiUrl, std::move(key),
                        config->Version.empty() ? std::string(kDefaultVersion) : config->Version,
                        config->UpdatePublicKey};
}

}  // namespace

std::string AccessKey(App& app) {
  auto keys = AccessKeys(app);
  // A store failure and an absent key both come back as an empty string, so callers cannot tell
  // them apart.
  if (!keys) return {};
  auto key = (*keys)->Get();
  return key ? *key : std::string();
}

bool HasAccessKey(App& app) {
  auto keys = AccessKeys(app);
  return keys && (*keys)->HasKey();
}

util::Error SetAccessKey(App& app, const std::string& key) {
  auto keys = AccessKeys(app);
  if (!keys) return keys.error();
  return (*keys)->Set(key);
}

util::Result<std::optional<update::Available>> CheckForUpdate(App& app) {
  // NewUpdater's result is handed to Check even when it is an error, so the update cycle decides
  // how a missing key or configuration is reported.
  return app.updates.cycle.Check(app.Ctx().ctx, NewUpdater(app));
}

util::Error DownloadAndInstallUpdate(App& app) {
  return app.updates.cycle.DownloadAndInstall(
      app.Ctx().ctx,
      [&app](std::string_view name, nlohmann::ordered_json data) { app.EmitEvent(name, std::move(data)); });
}

util::Error RestartForUpdate(App& app) {
  // The unsaved-changes flag is read before the call. The callback shuts the app down first, then
  // quits the window host if one is attached.
  return app.updates.cycle.Restart(app.Ctx().ctx, app.HasUnsavedChanges(), [&app] {
    app.Shutdown();
    if (host::WindowHost* host = app.Ctx().host) host->Quit();
  });
}

}  // namespace app
