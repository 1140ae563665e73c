// A new project from a CSV or XLSX file: a fresh database is filled and evaluated beside
// the open project, written once to the chosen path and opened.

#include <filesystem>
#include <mutex>
#include <random>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/dataimport/import_file.hpp"
#include "app/dataimport/init_tables.hpp"
#include "app/dataimport/raw_data.hpp"
#include "app/features/io/import_steps.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/session/session.hpp"
#include "dbtools/pool.hpp"
#include "host/app_dialogs.hpp"
#include "util/format.hpp"
#include "util/replace_file.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

// The project paths of imports the page may repeat, by an opaque token: the path itself
// never travels through the page.
class RetryPaths {
 public:
  std::string Issue(const std::string& path) {
    std::lock_guard lock(mu_);
    for (const auto& [token, p] : paths_) {
      if (p == path) return token;
    }
    std::random_device rd;
    std::string token;
    for (int i = 0; i < 4; ++i) token += util::Format("%08x", static_cast<unsigned>(rd()));
    paths_[token] = path;
    return token;
  }
  std::optional<std::string> Find(const std::string& token) const {
    std::lock_guard lock(mu_);
    auto it = paths_.find(token);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
  }
  void Forget(const std::string& path) {
    std::lock_guard lock(mu_);
    std::erase_if(paths_, [&](const auto& e) { return e.second == path; });
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> paths_;
};

RetryPaths& Retries() {
  static RetryPaths paths;
  return paths;
}

// A project database of its own in the temporary folder, removed with its side files
// when the import ends, unless the program adopts it as the open project.
class StagedProject {
 public:
  static util::Result<std::unique_ptr<StagedProject>> Create() {
    auto project = legacy::CreateEmpty();
    if (!project) return util::Fail(project.error());
    auto staged = std::make_unique<StagedProject>();
    staged->project_ = std::move(*project);
    return staged;
  }
  ~StagedProject() {
    if (project_) (void)project_->Delete();
  }
  legacy::ProjectFile& project() { return *project_; }
  std::shared_ptr<legacy::ProjectFile> Release() { return std::move(project_); }

 private:
  std::shared_ptr<legacy::ProjectFile> project_;
};

struct ImportRequest {
  std::string data_path;
  const dataimport::ImportSettings& options;
  bool aggregate;
  const std::map<std::string, std::string>& aggregations;
  bool use_defaults;
};

// Fills the staged database from the data file. Returns the number of data rows.
util::Result<std::int64_t> FillProject(App& app, legacy::ProjectFile& project, const ImportRequest& req,
                                       const std::string& save_path) {
  const util::Context ctx = app.Ctx().ctx;

  auto file = OpenImportFileWithHeader(req.data_path, req.options);
  if (!file) {
    LogErrorf(ctx, "error preparing data for import in createAndLoadNewProjectFile: %v", file.error());
    return util::Fail(file.error());
  }
  if (util::Error err = CheckFileColumns(file->header, req.options)) {
    LogErrorf(ctx, "error preparing data for import in createAndLoadNewProjectFile: %v", err);
    return util::Fail(err);
  }
  const dataimport::InsertOptions insert =
      InsertOptionsFor(req.options, req.aggregate, req.aggregations, req.use_defaults);
  const dataimport::Progress progress = InsertProgress(app);
  if (util::Error err = dataimport::InitTables(project, ctx, req.options, progress)) {
    LogErrorf(ctx, "error initializing tables in createAndLoadNewProjectFile: %v", err);
    return util::Fail(util::Error("something went wrong while creating database tables"));
  }

  SetLoadText(app, "Inserting data");
  dataimport::InsertResult result =
      dataimport::InsertRawData(ctx, project, *file->reader, file->header, req.options, insert, progress);
  if (result.error) {
    LogErrorf(ctx, "error inserting raw data in createAndLoadNewProjectFile: %v", result.error);
    if (!result.conversion_failures.empty() || !result.repeated_ids.empty()) {
      ReportInsertFailures(app, result, req.options, Retries().Issue(save_path));
    }
    return util::Fail(result.error);
  }
  return result.rows;
}

// Writes the staged database to the project path, replacing it only once complete.
util::Error WriteProjectFile(legacy::ProjectFile& project, const std::string& save_path) {
  auto out = util::ReplacingFile::Create(save_path);
  if (!out) return out.error();
  if (util::Error err = legacy::PackToFile(project, out->file())) return err;
  return out->Commit();
}

// Evaluates the staged project, before anything is written; the evaluation stores the row
// count with its results.
util::Error EvaluateNewProject(App& app, legacy::ProjectFile& project) {
  return executeAllNodesOf(app, project, app.Ctx().ctx);
}

util::Error CreateAndLoadNewProjectFile(App& app, const std::string& save_path, const ImportRequest& req) {
  const util::Context ctx = app.Ctx().ctx;
  LoadOverlay overlay(app);
  SetLoadText(app, "Creating Project file");

  auto staged = StagedProject::Create();
  if (!staged) {
    LogErrorf(ctx, "error creating temp file in createAndLoadNewProjectFile: %v", staged.error());
    return util::Error("something went wrong while creating the project file");
  }
  auto rows = FillProject(app, (*staged)->project(), req, save_path);
  if (!rows) return rows.error();

  // The project is evaluated before its one write: a failed evaluation writes nothing,
  // and until the new file is opened the open project stays as it was.
  if (*rows > 0) {
    SetLoadText(app, "Processing data");
    if (util::Error err = EvaluateNewProject(app, (*staged)->project())) {
      LogErrorf(ctx, "error executing nodes in createAndLoadNewProjectFile: %v", err);
      return util::Errorf("something went wrong while processing data: %v", err);
    }
  }
  std::error_code ec;
  const bool existed = fs::exists(save_path, ec);
  SetLoadText(app, "Saving project file");
  if (util::Error err = WriteProjectFile((*staged)->project(), save_path)) {
    LogErrorf(ctx, "error saving project file in createAndLoadNewProjectFile: %v", err);
    return util::Error("something went wrong while saving the project file");
  }
  // The database just written is the one the file holds: it is opened as it is.
  if (util::Error err = app.AdoptProjectFile((*staged)->Release(), save_path)) {
    LogErrorf(ctx, "error loading project file (%s) in createAndLoadNewProjectFile: %v", save_path, err);
    if (!existed && app.GetCurrentProjectFilePath() != save_path) fs::remove(save_path, ec);
    return util::Error("something went wrong while opening the new project");
  }
  Retries().Forget(save_path);

  app.Tasks().Post([] { cache::ClearAllCache(); });
  cache::ClearSimulationCache();
  app.invalidateSimSlicedTable();
  return {};
}

util::Result<std::string> ChooseSavePath(App& app, const std::string& retry_token) {
  const util::Context ctx = app.Ctx().ctx;
  if (!retry_token.empty()) {
    if (auto path = Retries().Find(retry_token)) return *path;
    return util::Fail(util::Error("the import can no longer be repeated: please start it again"));
  }
  const AppContext actx = app.Ctx();
  std::string saved;
  if (auto s = app.Sessions()) saved = s->GetProjectFileDirectoryFromSession();
  auto start = host::DialogStartFolder(saved);
  util::Result<std::string> chosen = util::Fail(util::Error("app not initialized"));
  if (!start) {
    LogErrorf(ctx, "error getting user home directory in openSaveNewTulxDialog: %v", start.error());
    chosen = util::Fail(start.error());
  } else if (actx.host) {
    chosen = actx.host->SaveFileDialog(host::NewProjectSaveDialog(*start, ""));
  }
  if (!chosen) {
    LogErrorf(ctx, "error opening save tulx dialog in SaveTulxFromImport: %v", chosen.error());
    return util::Fail(util::Error("failed opening save dialog"));
  }
  if (chosen->empty()) return util::Fail(util::Error(std::string(kImportCancelled)));
  return chosen;
}

util::Error SaveTulxFromImportUnguarded(App& app, const ImportRequest& req, const std::string& retry_token) {
  const util::Context ctx = app.Ctx().ctx;
  // Columns no project can hold are refused before the user picks a file.
  if (util::Error err = dataimport::CheckImportColumns(req.options)) {
    LogErrorf(ctx, "error checking import columns in SaveTulxFromImport: %v", err);
    return err;
  }
  auto save_path = ChooseSavePath(app, retry_token);
  if (!save_path) return save_path.error();
  if (!app.IsOpenedFromConfigurator()) {
    const std::string folder = fs::path(*save_path).parent_path().string();
    app.Tasks().Post([&app, ctx, folder] {
      auto s = app.Sessions();
      util::Error err = s ? s->SetProjectFileDirectory(folder) : util::Error("app not initialized");
      if (err) {
        LogErrorf(ctx, "error saving project file directory (%s) in session in SaveTulxFromImport: %v", folder, err);
      }
    });
  }
  if (util::Error err = CreateAndLoadNewProjectFile(app, *save_path, req)) {
    LogErrorf(ctx, "error creating new project file in SaveTulxFromImport: %v", err);
    return err;
  }
  return {};
}

}  // namespace

util::Error SaveTulxFromImport(App& app, const std::string& path, const dataimport::ImportSettings& options,
                               bool aggregate, const std::map<std::string, std::string>& aggregations,
                               bool use_defaults, const std::string& retry_token) {
  return RecoverToError(app, "SaveTulxFromImport", [&] {
    return SaveTulxFromImportUnguarded(app, {path, options, aggregate, aggregations, use_defaults}, retry_token);
  });
}

}  // namespace app
