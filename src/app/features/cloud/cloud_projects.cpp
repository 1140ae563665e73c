// Projects stored with a bucket, and the connected bucket's data files.

#include <filesystem>
#include <system_error>

#include "app/core/log.hpp"
#include "app/core/own_files.hpp"
#include "app/core/project_pin.hpp"
#include "app/features/cloud/client.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/io/data_update.hpp"
#include "app/features/project/project.hpp"
#include "app/session/session.hpp"
#include "dates/dates.hpp"
#include "host/app_dialogs.hpp"
#include "legacy/project_file.hpp"
#include "legacy/validate.hpp"
#include "util/format.hpp"
#include "util/stale_files.hpp"
#include "util/temp_file.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProjectTimeout{120};
constexpr std::chrono::seconds kInputDataTimeout{60};
constexpr std::chrono::seconds kTransactionDataTimeout{120};
constexpr std::string_view kProjectExtension = ".tulx";

std::string Trim(std::string_view s) {
  const char* blank = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(blank);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(blank);
  return std::string(s.substr(a, b - a + 1));
}

// The project's connection settings, read under a read pass (cloud operations pass the
// gate only to read or write the project); empty when unreadable or without a project.
std::pair<std::string, std::string> Connection(App& app) {
  const ChangeGate::Pass read = app.Changes().EnterRead();
  if (!app.IsProjectLoaded()) return {};
  auto s = GetSettings(app);
  if (!s) return {};
  return {s->ConnectedBucket, s->ConnectedOrgID};
}

// The downloaded project file unpacked and checked as a project; nothing is left on failure.
util::Result<std::shared_ptr<legacy::ProjectFile>> OpenDownloadedProject(const util::Context& ctx,
                                                                         const fs::path& path) {
  auto opened = legacy::Open(path);
  if (!opened) return util::Fail(opened.error());
  if (util::Error invalid = legacy::ValidateProjectDatabase(ctx, (*opened)->DbFile)) {
    (void)(*opened)->Delete();
    return util::Fail(invalid);
  }
  return std::move(*opened);
}

// The local modification time of a file, "01/02/2006 15:04:05".
util::Result<std::string> ModifiedText(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return util::Fail(util::Error(ec.message()));
  return dates::Format(dates::ToLocal(t), dates::kSettingsDateTime);
}

struct BucketFile {
  util::File file;  // open, and so locked against the start-up sweep of other instances
  std::string modified;
};

// Downloads a data file of the connected bucket into the temporary folder. On failure
// no file is left.
util::Result<BucketFile> DownloadBucketFile(App& app, std::string_view what, std::string_view endpoint,
                                            std::chrono::seconds timeout, const util::DataFileName& name) {
  auto [bucket, org] = Connection(app);
  if (bucket.empty()) return util::Fail(util::Error("no connected bucket configured"));
  auto client = CloudClient::ForApp(app);
  if (!client) return util::Fail(client.error());
  CloudCall call;
  call.path = "/api/vexlor/bucket/" + PathSegmentEscape(bucket) + "/" + std::string(endpoint);
  call.timeout = timeout;
  AddOrgId(call, org);

  auto file = util::CreateLockedTemp(util::TempDir(), name.prefix, name.suffix);
  if (!file) return util::Fail(util::Errorf("create temp file: %w", file.error()));
  const std::string path = file->Path().string();
  auto drop = [&] {
    (void)file->Close();
    std::error_code ec;
    fs::remove(path, ec);
  };
  auto modified = ModifiedText(path);
  if (!modified) {
    drop();
    return util::Fail(util::Errorf("stat temp file: %w", modified.error()));
  }
  auto answer = client->Download(app.Ctx().ctx, call, *file);
  if (!answer) {
    drop();
    return util::Fail(util::Errorf("download %s data: %w", what, answer.error()));
  }
  if (answer->status != 200) {
    drop();
    return util::Fail(util::Errorf("download %s data status %d", what, answer->status));
  }
  if (util::Error err = file->Sync()) {
    drop();
    return util::Fail(util::Errorf("write temp file: %w", err));
  }
  return BucketFile{std::move(*file), *modified};
}

}  // namespace

std::string GetConnectedBucket(App& app) { return Connection(app).first; }

std::string GetConnectedOrgID(App& app) { return Connection(app).second; }

void TriggerOpenFromSkyloModal(App& app) { app.EmitEvent("show_open_from_skylo_modal"); }

util::Error OpenTulxFromSkylo(App& app, const std::string& bucket, const std::string& project_name,
                              const std::string& org_id) {
  const AppContext actx = app.Ctx();
  auto client = CloudClient::ForApp(app);
  if (!client) return client.error();
  if (!actx.host) return util::Error("app not initialized");
  std::string saved;
  if (auto s = app.Sessions()) saved = s->GetProjectFileDirectoryFromSession();
  auto start = host::DialogStartFolder(saved);
  auto chosen =
      start
          ? actx.host->SaveFileDialog(host::NewProjectSaveDialog(*start, project_name + std::string(kProjectExtension)))
          : util::Result<std::string>(util::Fail(start.error()));
  if (!chosen) {
    LogErrorf(actx.ctx, "error opening save dialog in OpenTulxFromSkylo: %v", chosen.error());
    return chosen.error();
  }
  if (chosen->empty()) return {};
  // The dialog adds the extension before it asks about replacing a file; a name it left
  // without one must not replace a file nobody was asked about.
  std::string target = *chosen;
  if (!target.ends_with(kProjectExtension)) {
    target += kProjectExtension;
    std::error_code exists_ec;
    if (fs::exists(target, exists_ec)) {
      return util::Errorf("a file named %s already exists: choose it in the dialog to replace it",
                          fs::path(target).filename().string());
    }
  }

  // The download replaces the target: never the open project's file or working database.
  if (const OwnFile own = OwnFileAt(app.Current(), target); own != OwnFile::None) {
    util::Error refused = OwnFileRefusal(own, "a download");
    LogErrorf(actx.ctx, "download target (%s) refused in OpenTulxFromSkylo: %v", target, refused);
    return refused;
  }

  app.EmitEvent("add_load");
  LoadDoneOnExit done(app);

  CloudCall call;
  call.path = "/api/vexlor/bucket/" + PathSegmentEscape(bucket) + "/tulx";
  call.timeout = kProjectTimeout;
  AddOrgId(call, org_id);

  // The download goes beside the target and replaces it only once it is whole and opens
  // as a project.
  auto part = util::CreateTemp(fs::path(target).parent_path(), "." + fs::path(target).filename().string() + ".part");
  if (!part) return util::Errorf("create file: %w", part.error());
  const fs::path part_path = part->Path();
  auto discard = [&] {
    (void)part->Close();
    std::error_code ec;
    fs::remove(part_path, ec);
  };
  auto answer = client->Download(actx.ctx, call, *part);
  if (!answer) {
    discard();
    return util::Errorf("download tulx: %w", answer.error());
  }
  if (answer->status != 200) {
    discard();
    return util::Errorf("download tulx: status %d: %s", answer->status, ErrorBody(Trim(answer->body)));
  }
  util::Error err = part->Sync();
  if (!err) err = part->Close();
  if (err) {
    discard();
    return util::Errorf("write file: %w", err);
  }
  auto project = OpenDownloadedProject(actx.ctx, part_path);
  if (!project) {
    LogErrorf(actx.ctx, "error opening downloaded project in OpenTulxFromSkylo: %v", project.error());
    discard();
    return util::Error("download tulx: the answer is not a project file");
  }
  std::error_code ec;
  fs::permissions(part_path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
  fs::rename(part_path, target, ec);
  if (ec) {
    (void)(*project)->Delete();
    discard();
    return util::Errorf("write file: %w", util::Error(ec.message()));
  }
  return app.AdoptProjectFile(std::move(*project), target);
}

util::Error ImportFromConnectedBucket(App& app) {
  ProjectPin pin(app);
  app.EmitEvent("add_load");
  LoadDoneOnExit done(app);
  auto file = DownloadBucketFile(app, "input", "input-data", kInputDataTimeout, kBucketImportFile);
  if (!file) return file.error();
  const std::string path = file->file.Path().string();
  // Kept for the change-mode wizard when the update fails; gone at the latest on shutdown.
  RegisterTemporaryDataFile(std::move(file->file));
  app.EmitEvent("show_change_data_file", host::EventData::array({path, file->modified}));
  // The update is for the project the data was downloaded for, even once another is open.
  app.Tasks().Post([&app, path, modified = file->modified, open = app.Current()] {
    ProjectPin pin(app, open);
    if (util::Error err = updateDataFromFile(app, path, modified)) {
      LogWarnf(app.Ctx().ctx, "error updating data from file in ImportFromConnectedBucket: %v", err);
    }
  });
  return {};
}

util::Error ImportTransactionDataFromConnectedBucket(App& app) {
  app.EmitEvent("add_load");
  LoadDoneOnExit done(app);
  auto file = DownloadBucketFile(app, "drilldown", "drilldown", kTransactionDataTimeout,
                                 util::DataFileName{"drilldown_import_", ".csv"});
  if (!file) return file.error();
  const std::string path = file->file.Path().string();
  if (util::Error err = file->file.Close()) {
    std::error_code ec;
    fs::remove(path, ec);
    return util::Errorf("write temp file: %w", err);
  }
  app.EmitEvent("open_transaction_import", host::EventData::array({path, file->modified}));
  return {};
}

}  // namespace app
