// Start-up and shutdown of the application object.

#include <filesystem>
#include <set>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/io/data_update.hpp"
#include "app/session/session.hpp"
#include "util/format.hpp"
#include "util/stale_files.hpp"
#include "util/temp_file.hpp"

namespace app {

namespace {

// Temporary files that killed or crashed instances left behind: project databases and
// bucket downloads in the temporary folder and unfinished saves beside the recent projects. Files that a
// running instance holds are locked and stay.
void RemoveStaleTempFiles(const util::Context& ctx, const std::vector<std::string>& recent_projects) {
  // Only the number of files each call returns is kept, for a single log line at the end.
  std::size_t removed = util::RemoveStaleFiles(util::TempDir(), {{"tul_legacy"}, {}, {kBucketImportFile}}).size();
  // A set sweeps a folder that holds several recent projects only once; a bare file name gives an
  // empty folder, which is skipped.
  std::set<std::filesystem::path> folders;
  for (const std::string& path : recent_projects) folders.insert(std::filesystem::path(path).parent_path());
  for (const auto& folder : folders) {
    if (!folder.empty()) removed += util::RemoveStaleFiles(folder, {{}, {"saving", "writing"}, {}}).size();
  }
  if (removed > 0) LogInfof(ctx, "removed %d stale temporary files", removed);
}

}  // namespace

void setLogLevelFromConfig(const AppContext& ctx, const Config& config) {
  if (ctx.host) ctx.host->SetLogLevel(host::ParseLogLevel(config.LogLevel));
}

void App::Startup(const AppContext& ctx, const Config& config) {
  // The copy is stored in config_ only together with the session manager below.
  const Config copy = config;
  {
    std::unique_lock lock(mu_);
    ctx_ = ctx;
    // The background context derives from the host's context and is cancelled in Shutdown.
    auto [background, cancel] = util::WithCancel(ctx.ctx);
    background_ctx_ = background;
    background_cancel_ = cancel;
  }
  EmitEvent("add_load");
  LoadDoneOnExit done(*this);
  EmitEvent("set_load_text", host::EventData::array({"Starting up"}));

  auto manager = processing::New(
      {processing::WithLogger(std::make_shared<processing::StdLogger>()), processing::WithUploadsEnabled(false)});
  {
    std::unique_lock lock(mu_);
    processing_manager_ = manager;
  }
  setLogLevelFromConfig(ctx, copy);

  auto sessions = session::NewSessionManager();
  if (!sessions) {
    // The handler is copied under seams_mu_ and called outside it; start-up then ends without
    // startup_complete, and neither session_manager_ nor config_ is set.
    FatalHandler fatal;
    {
      std::lock_guard lock(seams_mu_);
      fatal = fatal_;
    }
    fatal(util::Format("error initializing session manager: %v", sessions.error()));
    return;
  }
  {
    // The configuration becomes visible together with the session manager, so that a
    // retried early load finds both.
    std::unique_lock lock(mu_);
    session_manager_ = std::shared_ptr<session::SessionManager>(std::move(*sessions));
    config_ = copy;
  }
  EmitEvent("startup_complete");
  clearUnsavedChanges();
  // The recent paths are read now, on this thread; the stale files are removed later, on the task
  // queue.
  tasks_.Post(
      [ctx = ctx.ctx, recent = session_manager_->GetRecentProjectPaths()] { RemoveStaleTempFiles(ctx, recent); });

  std::vector<std::string> args;
  {
    std::lock_guard lock(seams_mu_);
    args = args_;
  }
  if (!args.empty()) {
    // A configurator start loads args[0] through loadTulxFromConfigurator; otherwise all the
    // arguments are logged and args[0] is loaded as a project file.
    bool from_configurator = std::find(args.begin(), args.end(), "--from-configurator-temp") != args.end();
    if (from_configurator) {
      if (ctx.host)
        ctx.host->Log(host::LogLevel::Info, util::Format("starting app from configurator temp: %s", args[0]));
      loadTulxFromConfigurator(args[0]);
    } else {
      std::string list = "[";
      // The arguments are joined with spaces inside brackets: {"a", "b"} gives "[a b]".
      for (std::size_t i = 0; i < args.size(); ++i) list += (i ? " " : "") + args[i];
      list += "]";
      if (ctx.host) ctx.host->Log(host::LogLevel::Info, util::Format("starting app with args: %s", list));
      (void)LoadProjectFile(args[0]);
    }
  }
  // The bar of the state start-up ends in.
  tasks_.Post([this] { refreshMenu(false); });
}

void App::loadTulxFromConfigurator(const std::string& path) {
  opened_from_configurator_.store(true);
  // opened_from_configurator is emitted only when LoadProjectFile's result tests false.
  if (!LoadProjectFile(path)) EmitEvent("opened_from_configurator");
}

void App::loadDone() { EmitEvent("load_done"); }

void App::Shutdown() {
  // The queue stops first, but Join waits only after the contexts are cancelled and the project is
  // retired, so tasks still running see their contexts end.
  tasks_.Stop();
  const util::Context ctx = Ctx().ctx;
  std::shared_ptr<legacy::ProjectFile> project;
  {
    std::unique_lock lock(mu_);
    // The contexts are cancelled and the project handle is taken out under mu_, so the slow
    // retirement below runs outside the lock.
    if (project_cancel_) {
      project_cancel_();
      project_cancel_ = nullptr;
    }
    if (background_cancel_) background_cancel_();
    project = std::move(open_.Project);
    open_.Project = nullptr;
  }
  {
    std::unique_lock lock(sim_all_mu_);
    if (sim_all_cancel_) sim_all_cancel_();
    sim_all_ctx_.reset();
    sim_all_cancel_ = nullptr;
  }
  if (project) {
    // The write listener is cleared before the handle is retired; a retirement error is only
    // logged, and shutdown goes on.
    project->Db.SetMainWriteListener(nullptr);
    if (util::Error err = RetireProjectHandle(*project)) {
      LogErrorf(ctx, "error deleting project tmp db on shutdown: %v", err);
    }
  }
  tasks_.Join();
  // Leftover temporary data files are removed last, after every queued task has finished.
  RemoveTemporaryDataFiles();
}

}  // namespace app
