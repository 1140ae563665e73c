/*
 * Drives an update in three calls that must come in order. Check builds an Updater from the config
 * and the current options, and keeps it only when a release is found. DownloadAndInstall claims
 * the installing flag under mu_, downloads through a shared copy of that updater without holding
 * the lock, and sets the ready flag on success. Restart requires a ready updater and no unsaved
 * changes.
 */
#include "app/update/controller.hpp"

#include "app/logger/logger.hpp"

namespace update {

void Controller::SetOptions(Options options) {
  std::lock_guard lock(mu_);
  options_ = std::move(options);
}

util::Result<std::optional<Available>> Controller::Check(const util::Context& ctx, util::Result<Config> config) {
  if (!config) return util::Fail(config.error());
  Options options;
  {
    std::lock_guard lock(mu_);
    // Options are copied under the lock so a concurrent SetOptions cannot change them while the
    // updater is built.
    options = options_;
  }
  auto updater = std::make_shared<Updater>(std::move(*config), std::move(options));
  auto found = updater->Check(ctx);
  // A failed check, or one that finds nothing, leaves any earlier updater and its ready flag
  // untouched.
  if (!found) {
    logger::LogWarnf(ctx, "error checking for Vexlor update: %v", found.error());
    return util::Fail(found.error());
  }
  if (!*found) return std::optional<Available>();
  std::lock_guard lock(mu_);
  updater_ = std::move(updater);
  is_ready_ = false;
  return found;
}

util::Error Controller::DownloadAndInstall(const util::Context& ctx, const Emitter& emit) {
  std::shared_ptr<Updater> updater;
  {
    std::lock_guard lock(mu_);
    if (is_installing_) return util::Error("an update is already being installed");
    if (!updater_) return util::Error("check for an update before installing one");
    is_installing_ = true;
    updater = updater_;
  }
  // The guard resets is_installing_ on every exit path, including failure.
  struct Done {
    Controller& c;
    ~Done() {
      std::lock_guard lock(c.mu_);
      c.is_installing_ = false;
    }
  } done{*this};

  emit("update_download_started", nlohmann::ordered_json::array());
  Callbacks callbacks;
  // The callbacks capture emit by reference, so they are only valid during DownloadAndApply.
  // Progress is sent as the array [written, total].
  callbacks.OnProgress = [&](std::int64_t written, std::int64_t total) {
    emit("update_progress", nlohmann::ordered_json::array({written, total}));
  };
  callbacks.OnVerifying = [&] { emit("update_verifying", nlohmann::ordered_json::array()); };
  if (util::Error err = updater->DownloadAndApply(ctx, callbacks)) {
    logger::LogErrorf(ctx, "error installing Vexlor update: %v", err);
    emit("update_failed", nlohmann::ordered_json::array({err.Message()}));
    return err;
  }
  {
    std::lock_guard lock(mu_);
    is_ready_ = true;
  }
  emit("update_ready", nlohmann::ordered_json::array({updater->PendingVersion()}));
  return {};
}

util::Error Controller::Restart(const util::Context& ctx, bool unsaved_changes, const std::function<void()>& quit) {
  std::shared_ptr<Updater> updater;
  {
    std::lock_guard lock(mu_);
    // The updater is copied only when it has finished installing.
    if (updater_ && is_ready_) updater = updater_;
  }
  if (!updater) return util::Error("no installed update is waiting for a restart");
  if (unsaved_changes) return util::Error("save your project before restarting to finish the update");
  if (util::Error err = updater->Restart()) {
    logger::LogErrorf(ctx, "error restarting Vexlor after update: %v", err);
    return err;
  }
  if (quit) quit();
  return {};
}

bool Controller::IsInstalling() const {
  std::lock_guard lock(mu_);
  return is_installing_;
}

bool Controller::IsReady() const {
  std::lock_guard lock(mu_);
  return is_ready_;
}

}  // namespace update
