// Loading, unloading and saving projects, the open command and file drops.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/own_files.hpp"
#include "app/core/project_pin.hpp"
#include "app/core/save_failure.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/session/session.hpp"
#include "dates/dates.hpp"
#include "legacy/project_file.hpp"
#include "legacy/validate.hpp"
#include "processing/built_tables.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/replace_file.hpp"
#include "util/temp_file.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

host::EventData Args(std::string_view a) { return host::EventData::array({std::string(a)}); }

// A file the import reads, by its extension in any letter case.
bool IsDataFile(std::string_view path) {
  std::string ext = PathExtension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".csv" || ext == ".txt" || ext == ".xlsx";
}

// The file's modification time as the import wizard receives it.
util::Result<std::string> DataFileTime(const std::string& path) {
  std::error_code ec;
  auto modified = fs::last_write_time(path, ec);
  if (ec) return util::Fail(util::PathError("stat", path, ec.value()));
  return dates::FormatSettingsDateTime(dates::ToLocal(modified));
}

}  // namespace

std::string PathExtension(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  auto sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos && sep > dot) return {};
  return std::string(path.substr(dot));
}

util::Error RetireProjectHandle(legacy::ProjectFile& project) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (project.Db.Stats().in_use == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return project.Delete();
}

// ---- settings-table conversion ----

util::Error convertSettingsTablesColumnTypes(const util::Context& ctx, legacy::ProjectFile& project) {
  bool needs = false;
  {
    auto rows = project.Db.Query(ctx, "PRAGMA table_info(settings_Project)");
    if (!rows) return rows.error();
    while (rows->Next()) {
      // cid, name, type, notnull, dflt_value, pk
      std::string name = rows->Text(1);
      std::string type = rows->Text(2);
      if (name != "Value") continue;
      std::string upper = type;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      needs = upper != "TEXT";
    }
    if (util::Error err = rows->Err()) return err;
    rows->Close();
  }
  if (!needs) return {};

  auto tx = project.Db.Begin(ctx);
  if (!tx) return util::Errorf("failed to begin transaction: %w", tx.error());
  for (std::string_view table :
       {std::string_view("settings_Project"), std::string_view("settings_ProjectSettingsTable")}) {
    std::string t(table);
    std::string create =
        "CREATE TABLE " + t + "_new (\"Key\" VarChar(255) COLLATE UTF8CI, \"Value\" TEXT COLLATE UTF8CI)";
    if (auto r = tx->Exec(ctx, create); !r) {
      (void)tx->Rollback();
      return util::Errorf("failed to create new table: %w", r.error());
    }
    std::string copy = "INSERT INTO " + t + "_new (Key, Value) SELECT Key, Value FROM " + t;
    if (auto r = tx->Exec(ctx, copy); !r) {
      (void)tx->Rollback();
      return util::Errorf("failed to copy data: %w", r.error());
    }
    if (auto r = tx->Exec(ctx, "DROP TABLE " + t); !r) {
      (void)tx->Rollback();
      return util::Errorf("failed to drop old table: %w", r.error());
    }
    if (auto r = tx->Exec(ctx, "ALTER TABLE " + t + "_new RENAME TO " + t); !r) {
      (void)tx->Rollback();
      return util::Errorf("failed to rename new table: %w", r.error());
    }
  }
  if (util::Error err = tx->Commit()) return util::Errorf("failed to commit transaction: %w", err);
  return {};
}

// ---- load ----

util::Error App::LoadProjectFile(const std::string& path) {
  if (!GetConfig()) {
    tasks_.Post([this, path] {
      if (tasks_.SleepFor(std::chrono::milliseconds(retry_delay_ms_.load()))) (void)LoadProjectFile(path);
    });
    return util::Error("app not initialized");
  }
  return loadProjectFile(path);
}

util::Error App::loadProjectFile(const std::string& path) {
  const AppContext actx = Ctx();
  const util::Context& ctx = actx.ctx;

  EmitEvent("add_load");
  LoadDoneOnExit done(*this);
  EmitEvent("set_load_text", Args("Loading Project"));

  auto opened = legacy::Open(path);
  if (!opened) {
    LogErrorf(ctx, "error opening project file at path (%s) in LoadProjectFile: %v", path, opened.error());
    return opened.error();
  }
  std::shared_ptr<legacy::ProjectFile> project = std::move(*opened);
  // A file that unpacks but is no usable project must not replace the open one.
  if (util::Error invalid = legacy::ValidateProjectDatabase(ctx, project->DbFile)) {
    LogErrorf(ctx, "error opening project file at path (%s) in LoadProjectFile: %v", path, invalid);
    if (util::Error err = project->Delete()) {
      LogWarnf(ctx, "error deleting refused project tmp db in LoadProjectFile: %v", err);
    }
    return invalid;
  }
  return enterProject(std::move(project), path);
}

util::Error App::AdoptProjectFile(std::shared_ptr<legacy::ProjectFile> project, const std::string& path) {
  EmitEvent("add_load");
  LoadDoneOnExit done(*this);
  EmitEvent("set_load_text", Args("Loading Project"));
  return enterProject(std::move(project), path);
}

util::Error App::enterProject(std::shared_ptr<legacy::ProjectFile> project, const std::string& path) {
  const AppContext actx = Ctx();
  const util::Context& ctx = actx.ctx;
  // The previous project leaves once no read or change of it runs any more.
  const ChangeGate::Pass alone = changes_.EnterSwitch();

  cache::ClearAllCache();
  cache::ClearSimulationCache();
  invalidateSimSlicedTable();

  if (auto r = project->Db.Exec(ctx, "PRAGMA journal_mode=WAL"); !r) {
    LogErrorf(ctx, "error enabling WAL mode for db in LoadProjectFile: %v", r.error());
  }
  // Every connection of a project's pool already skips flushes (a working copy).
  // Two at least: a save holds a snapshot on one connection while pausing writers on another.
  const int n = std::max(2, processorCount());
  project->Db.SetMaxOpenConns(n);
  project->Db.SetMaxIdleConns(n);

  util::Error convert_err = convertSettingsTablesColumnTypes(ctx, *project);
  if (convert_err) {
    LogErrorf(ctx, "error converting settings tables column types in LoadProjectFile: %v", convert_err);
  }

  // Scratch tables of the simulation never outlive the call that made them, nor the
  // tables of an evaluation that never ended.
  sweepSimScratchTables(OpenProject{project, path, ctx});
  if (util::Error err = processing::SweepBuiltTables(project->Db, ctx)) {
    LogWarnf(ctx, "error sweeping the tables of an unfinished evaluation in LoadProjectFile: %v", err);
  }

  if (!IsOpenedFromConfigurator()) (void)addRecentFile(path);

  // The previous project leaves and the new one enters in one step, so that no reader
  // sees one project's handle with another's path or context.
  std::shared_ptr<legacy::ProjectFile> previous;
  OpenProject entered;
  {
    std::unique_lock lock(mu_);
    previous = std::move(open_.Project);
    if (project_cancel_) project_cancel_();
    auto [pctx, cancel] = util::WithCancel(ctx_.ctx);
    project_cancel_ = cancel;
    open_ = OpenProject{project, path, pctx};
    entered = open_;
  }
  RepinThread(*this, entered);
  {
    std::unique_lock lock(sim_all_mu_);
    sim_all_ctx_.reset();
    sim_all_cancel_ = nullptr;
  }

  (void)getTotalRowCountInternal(*this, true);
  // Reads of the drill-down tables find their indexes; a read never makes them.
  IndexDrilldownTables(*this);

  // What opening wrote is no change; from here on every write is.
  if (previous) previous->Db.SetMainWriteListener(nullptr);
  watchProjectWrites(*project);
  clearUnsavedChanges();
  EmitEvent("load_project", Args(path));
  EmitEvent("datasource_updated");

  tasks_.Post([this] { refreshWindowTitle(); });
  tasks_.Post([this] { refreshMenu(false); });
  checkLumexAccessAsync(*this);
  if (previous) {
    tasks_.Post([ctx, previous] {
      if (util::Error err = RetireProjectHandle(*previous)) {
        LogWarnf(ctx, "error deleting old project tmp db in LoadProjectFile: %v", err);
      }
    });
  }
  return convert_err;
}

// ---- unload ----

util::Error App::UnLoadProjectFile(bool show_loading) {
  const AppContext actx = Ctx();
  const ChangeGate::Pass alone = changes_.EnterSwitch();
  cache::ClearAllCache();
  cache::ClearSimulationCache();
  invalidateSimSlicedTable();
  CancelGetSimulationData();

  std::optional<LoadDoneOnExit> done;
  if (show_loading) {
    EmitEvent("add_load");
    done.emplace(*this);
  }
  EmitEvent("unload_project");

  std::shared_ptr<legacy::ProjectFile> previous;
  OpenProject closed;
  {
    std::unique_lock lock(mu_);
    if (project_cancel_) {
      project_cancel_();
      project_cancel_ = nullptr;
    }
    previous = std::move(open_.Project);
    open_ = OpenProject{nullptr, std::string(), open_.projectCtx};
    closed = open_;
  }
  RepinThread(*this, closed);
  if (previous) {
    previous->Db.SetMainWriteListener(nullptr);
    tasks_.Post([ctx = actx.ctx, previous] {
      if (util::Error err = RetireProjectHandle(*previous)) {
        LogErrorf(ctx, "error deleting project tmp db in UnLoadProjectFile: %v", err);
      }
    });
  }
  opened_from_configurator_.store(false);
  {
    // A check begun before the close stores nothing after it.
    std::lock_guard lock(lumex_mu_);
    ++lumex_check_;
    lumex_accessible_.store(false);
  }
  clearUnsavedChanges();

  tasks_.Post([this] { refreshMenu(false); });
  tasks_.Post([this] { refreshWindowTitle(); });
  return {};
}

// ---- save ----

util::Error App::SaveProjectFile() {
  if (!IsProjectLoaded()) return {};
  return saveTo(std::string(), "SaveProjectFile", true);
}

util::Error App::saveProjectFileAs(const std::string& path) { return saveTo(path, "saveProjectFileAs", false); }

util::Error App::saveTo(const std::string& target, std::string_view op, bool to_bound_file) {
  if (!IsProjectLoaded()) return {};
  const util::Context ctx = Ctx().ctx;

  // Saving over the working database would pull it away from under the open project (the
  // bound file never is it).
  if (!to_bound_file && OwnFileAt(Current(), target) == OwnFile::WorkingDatabase) {
    util::Error refused = OwnFileRefusal(OwnFile::WorkingDatabase, "a save");
    LogErrorf(ctx, "error creating out file for path (%s) in %s: %v", target, op, refused);
    return SaveFailure(Current().ProjectFilePath, target, refused);
  }

  EmitEvent("add_load");
  LoadDoneOnExit done(*this);
  EmitEvent("set_load_text", Args("Saving Project"));

  // The file gets whole changes only: the save is a change itself, so a running one
  // finishes first, with the save's progress shown meanwhile, and none starts until the
  // file is written. Reads go on beside it: the file is packed from a snapshot.
  const ChangeGate::Pass alone = changes_.EnterChange();
  const OpenProject open = Current();
  if (!open.Project) return {};
  const std::string path = to_bound_file ? open.ProjectFilePath : target;

  // Simulation scratch tables and the tables of an unfinished evaluation are never packed.
  invalidateSimSlicedTable();
  sweepSimScratchTables(open);
  {
    const dbtools::UncountedWrites uncounted;
    if (util::Error err = processing::SweepBuiltTables(open.Project->Db, open.projectCtx)) {
      LogWarnf(ctx, "error sweeping the tables of an unfinished evaluation in %s: %v", op, err);
    }
  }

  // The project is packed into a new file beside the target, which replaces the target
  // only once it is complete: a failed save leaves the previous file as it was.
  auto out = util::ReplacingFile::Create(path, "saving");
  if (!out) {
    LogErrorf(ctx, "error creating out file for path (%s) in %s: %v", path, op, out.error());
    return SaveFailure(open.ProjectFilePath, path, out.error());
  }
  // Changes marked or committed from here on may miss the file: they stay unsaved.
  const SavePoint point = savePoint(*open.Project);
  // Never write a database that lost its file or its tables over the user's file.
  util::Error err = legacy::CheckDatabaseToSave(open.projectCtx, open.Project->DbFile);
  if (!err) {
    err = legacy::PackToFile(*open.Project, out->file(), [this](int percent) {
      EmitEvent("set_load_text", Args(util::Format("Saving Project (%d%%)", percent)));
    });
  }
  if (!err) err = out->Commit();
  if (err) {
    LogErrorf(ctx, "error saving project to file at path (%s) in %s: %v", path, op, err);
    out->Discard();
    return SaveFailure(open.ProjectFilePath, path, err);
  }

  if (!IsOpenedFromConfigurator()) {
    if (util::Error add_err = addRecentFile(path)) {
      LogWarnf(ctx, "adding project file to recent files (%s) in %s: %v", path, op, add_err);
    }
  }
  // A copy elsewhere leaves the bound file without the changes: they stay unsaved.
  if (to_bound_file) clearUnsavedChangesSavedAt(point, *open.Project);
  EmitEvent("saved_project");
  return {};
}

// ---- open command and file drops ----

void App::OpenTulxFile() {
  const util::Context ctx = Ctx().ctx;
  auto chosen = openTulxFileDialog();
  if (!chosen) {
    LogErrorf(ctx, "error getting filepath in OpenTulxFile: %v", chosen.error());
    return;
  }
  if (chosen->empty()) return;
  std::string path = *chosen;
  if (!IsOpenedFromConfigurator()) {
    auto pos = path.find_last_of('/');
    std::string folder = pos == std::string::npos ? std::string() : path.substr(0, pos);
    tasks_.Post([this, ctx, folder] {
      auto s = Sessions();
      util::Error err = s ? s->SetProjectFileDirectory(folder) : util::Error("app not initialized");
      if (err) LogErrorf(ctx, "error saving project file directory (%s) in session in OpenTulxFile: %v", folder, err);
    });
  }
  if (util::Error err = LoadProjectFile(path); err && GetCurrentProjectFilePath() != path) {
    // The page shows why; a data file chosen by mistake comes with its time so that the
    // page can offer to import it.
    auto modified = IsDataFile(path) ? DataFileTime(path) : util::Result<std::string>(std::string());
    EmitEvent("open_project_failed", host::EventData::array({path, err.Message(), modified.value_or("")}));
  }
}

void App::FileDropHandler(std::int64_t, std::int64_t, const std::vector<std::string>& paths) {
  if (IsProjectLoaded() || paths.empty()) return;
  const std::string& path = paths.front();
  if (PathExtension(path) == ".tulx") {
    (void)LoadProjectFile(path);
    return;
  }
  if (!IsDataFile(path)) return;
  auto modified = DataFileTime(path);
  if (!modified) {
    LogErrorf(Ctx().ctx, "error getting file info for file (%s) in FileDropHandler: %v", path, modified.error());
    return;
  }
  EmitEvent("open_import", host::EventData::array({path, *modified}));
}

}  // namespace app
