#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/update/updater.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace update {

// The one update cycle of the application: the updater of the last check that
// found a release, whether an installation runs and whether one waits for a
// restart. The lock is never held during a download.
class Controller {
 public:
  // Sends one event to the page: its name and its payload.
  using Emitter = std::function<void(std::string_view name, nlohmann::ordered_json data)>;

  explicit Controller(Options options = {}) : options_(std::move(options)) {}

  // Checks with a new updater made from config (its error is returned as it is).
  // A release found replaces the kept updater and clears the ready flag.
  util::Result<std::optional<Available>> Check(const util::Context& ctx, util::Result<Config> config);

  // Downloads and installs the release of the last check, emitting
  // "update_download_started", "update_progress", "update_verifying" and then
  // "update_ready" or "update_failed".
  util::Error DownloadAndInstall(const util::Context& ctx, const Emitter& emit);

  // Starts the installed release and then runs quit (shutdown and window quit).
  // Refused without an installed release and while there are unsaved changes.
  util::Error Restart(const util::Context& ctx, bool unsaved_changes, const std::function<void()>& quit);

  // Where later updaters work (tests point them at a copy of a program).
  void SetOptions(Options options);

  bool IsInstalling() const;
  bool IsReady() const;

 private:
  Options options_;
  mutable std::mutex mu_;
  std::shared_ptr<Updater> updater_;
  bool is_installing_ = false;
  bool is_ready_ = false;
};

}  // namespace update
