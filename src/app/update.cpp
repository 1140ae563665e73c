// The update operations of the application object and the user's cloud access key.

#include "app/update.hpp"

#include "app/app.hpp"
#include "app/session/access_key.hpp"
#include "app/update/controller.hpp"

namespace app {

// The store is created lazily under keys_mu. A failed creation is not cached, so the next call
// tries again.
util::Result<std::shared_ptr<session::AccessKeyStore>> App::accessKeys() {
  std::lock_guard lock(updates.keys_mu);
  if (!updates.keys) {
    auto store = session::AccessKeyStore::Create();
    if (!store) return util::Fail(store.error());
    updates.keys = std::move(*store);
  }
  return updates.keys;
}

// Any failure to open the store, or a missing key, yields an empty string. newUpdater treats that
// as ErrNoAccessKey.
std::string App::AccessKey() {
  auto keys = accessKeys();
  if (!keys) return {};
  auto key = (*keys)->Get();
  return key ? *key : std::string();
}

// Reports false when the store cannot be opened.
bool App::HasAccessKey() {
  auto keys = accessKeys();
  return keys && (*keys)->HasKey();
}

util::Error App::SetAccessKey(const std::string& key) {
  auto keys = accessKeys();
  if (!keys) return keys.error();
  return (*keys)->Set(key);
}

// An empty configured version falls back to kDefaultVersion.
util::Result<update::Config> App::newUpdater() {
  auto config = GetConfig();
  if (!config) return util::Fail(util::Error("Vexlor is still starting up"));
  std::string key = AccessKey();
  if (key.empty()) return util::Fail(update::ErrNoAccessKey());
  return update::Config{config->ExternalApiUrl, std::move(key),
                        config->Version.empty() ? std::string(kDefaultVersion) : config->Version,
                        config->UpdatePublicKey};
}

util::Result<std::optional<update::Available>> App::CheckForUpdate() {
  // A failed newUpdater result is passed along; Controller::Check returns that error unchanged.
  return updates.cycle.Check(Ctx().ctx, newUpdater());
}

util::Error App::DownloadAndInstallUpdate() {
  return updates.cycle.DownloadAndInstall(
      Ctx().ctx, [this](std::string_view name, nlohmann::json data) { EmitEvent(name, std::move(data)); });
}

util::Error App::RestartForUpdate() {
  // The quit callback runs only after the updater's restart succeeds. It shuts the application
  // down, then quits the window host if there is one.
  return updates.cycle.Restart(Ctx().ctx, HasUnsavedChanges(), [this] {
    Shutdown();
    if (host::WindowHost* host = Ctx().host) host->Quit();
  });
}

// Binding stops at the first failure; operations bound before it stay bound.
util::Error BindUpdateOperations(host::Dispatcher& d, App& app) {
  if (util::Error err = d.Bind("CheckForUpdate", &app, &App::CheckForUpdate)) return err;
  if (util::Error err = d.Bind("DownloadAndInstallUpdate", &app, &App::DownloadAndInstallUpdate)) return err;
  if (util::Error err = d.Bind("RestartForUpdate", &app, &App::RestartForUpdate)) return err;
  if (util::Error err = d.Bind("HasAccessKey", &app, &App::HasAccessKey)) return err;
  return d.Bind("SetAccessKey", &app, &App::SetAccessKey);
}

}  // namespace app
