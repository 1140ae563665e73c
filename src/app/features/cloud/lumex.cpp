// End-to-end (Lumex) data: availability of the connected bucket, and the import of a
// setup's tables into the project.

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/core/project_pin.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/cloud/lumex_requests.hpp"
#include "app/features/cloud/lumex_table_copy.hpp"
#include "app/features/simulation/transactions.hpp"
#include "dates/dates.hpp"
#include "dbtools/pool.hpp"
#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

// Shown to the page when the client cannot be made because no access key is set.
constexpr std::string_view kNoAccessKeyMessage = "No Skylo access key: enter your access key first";

// The project an import was fetched for was closed or replaced before it could be written.
const util::Error& ErrImportProjectGone() {
  // Built once as a function-local static and returned by reference, so every caller reports the
  // same error object.
  static const util::Error err("the project was closed before the E2E data arrived: nothing was imported");
  return err;
}

// The connection settings; empty when unreadable or without a project.
std::pair<std::string, std::string> Connection(App& app) { return {GetConnectedBucket(app), GetConnectedOrgID(app)}; }

// A downloaded table file, removed when it goes.
struct DownloadedTable {
  // The table's name as the service knows it, used for the download and as the table to read
  // inside the file.
  std::string name;
  // The project table it is copied into: the name with the lumex_ prefix.
  std::string target;
  fs::path path;
  DownloadedTable() = default;
  DownloadedTable(DownloadedTable&&) = default;
  DownloadedTable& operator=(DownloadedTable&&) = default;
  ~DownloadedTable() {
    if (path.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove(path, ec);
  }
};

// The name is checked before anything is fetched. path is set as soon as the temp file exists, so
// an early return below still removes a partly written file through the destructor.
util::Result<std::unique_ptr<DownloadedTable>> DownloadTable(App& app, const CloudClient& client,
                                                             const std::string& setup, const std::string& table,
                                                             const std::string& org) {
  auto out = std::make_unique<DownloadedTable>();
  out->name = table;
  auto target = LumexTableName(table);
  if (!target) return util::Fail(target.error());
  out->target = *target;
  auto file = util::CreateTemp({}, "lumex_table_", ".db");
  if (!file) return util::Fail(util::Errorf("create temp file: %w", file.error()));
  out->path = file->Path();
  if (util::Error err = downloadLumexTable(app, client, setup, table, org, *file)) return util::Fail(err);
  // Close is checked on its own because a write error may only surface when the file is closed,
  // before LumexSource reads it.
  if (util::Error err = file->Close()) return util::Fail(util::Errorf("write temp file: %w", err));
  return out;
}

// What an import writes: the downloaded tables and, when fetched, the setup's description.
struct FetchedImport {
  std::vector<std::unique_ptr<DownloadedTable>> tables;
  // Left empty when the full setup could not be fetched. The stored setup setting is then left
  // untouched.
  std::optional<std::string> setup_json;
};

// Replaces every end-to-end table of open by the downloaded ones and stores the setup and
// the import time, in one transaction: a failure leaves the project as it was.
util::Error WriteImport(App& app, const OpenProject& open, const FetchedImport& fetched) {
  const util::Context& ctx = open.projectCtx;
  std::vector<LumexSource> sources;
  // Every source is opened before the transaction begins, so an unreadable file fails the import
  // without taking the write lock.
  for (const auto& t : fetched.tables) {
    auto source = LumexSource::Open(t->path.string(), t->name);
    if (!source) return util::Errorf("importing table %q: %w", t->name, source.error());
    sources.push_back(std::move(*source));
  }
  auto tx = open.Project->Db.BeginImmediate(ctx);
  if (!tx) return util::Errorf("get conn: %w", tx.error());
  // Collects the existing end-to-end tables, the _drilldown ones included, before any of them is
  // dropped.
  auto rows = tx->Query(ctx, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'lumex_%'");
  if (!rows) return util::Errorf("query lumex tables: %w", rows.error());
  std::vector<std::string> old;
  while (rows->Next()) old.push_back(rows->Text(0));
  if (util::Error err = rows->Err()) return util::Errorf("iterate tables: %w", err);
  // The read cursor is closed before the drops, because SQLite refuses to drop a table while a
  // statement on the same connection is still reading.
  rows->Close();
  for (const auto& name : old) {
    std::string quoted = "\"";
    // Inner double quotes are doubled, so a"b becomes "a""b" once the closing quote is added.
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (auto r = tx->Exec(ctx, "DROP TABLE IF EXISTS " + quoted + "\""); !r) {
      return util::Errorf("drop table %q: %w", name, r.error());
    }
  }
  // sources[i] belongs to fetched.tables[i], since sources was filled from the tables in the same
  // order.
  for (size_t i = 0; i < fetched.tables.size(); ++i) {
    if (util::Error err = sources[i].CopyInto(tx->Handle(), fetched.tables[i]->target)) {
      return util::Errorf("importing table %q: %w", fetched.tables[i]->name, err);
    }
  }
  {
    // The settings join the tables' transaction.
    const dbtools::ThreadPin pin = open.Project->Db.PinThread(*tx);
    // Failed settings writes are only logged, so they never undo the tables already copied in this
    // transaction.
    if (fetched.setup_json) {
      if (util::Error err = UpdateSetting(app, kConnectedLumexSetupKey, *fetched.setup_json)) {
        LogWarnf(app.Ctx().ctx, "error saving lumex setup: %v", err);
      }
    }
    if (util::Error err =
            UpdateSetting(app, "E2EImportedDateTime", dates::Format(dates::LocalNow(), dates::kSettingsDateTime))) {
      LogWarnf(app.Ctx().ctx, "error saving E2E import date: %v", err);
    }
  }
  return tx->Commit();
}

}  // namespace

// Accepts 1 to 128 ASCII letters, digits, '_' or '-'. "sales-2" passes, while "a b", "x.y" or a
// 129-character name is refused.
bool IsValidLumexTableName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// "abc" becomes "lumex_abc". A refused name returns the error and no table name.
util::Result<std::string> LumexTableName(std::string_view name) {
  if (!IsValidLumexTableName(name)) return util::Fail(util::Errorf("refused table name %q", std::string(name)));
  return "lumex_" + std::string(name);
}

// Bucket "b1" gives "lumex_b1_drilldown". An invalid bucket name returns the same refusal as
// LumexTableName.
util::Result<std::string> LumexDrilldownTableName(std::string_view bucket) {
  auto table = LumexTableName(bucket);
  if (!table) return table;
  return *table + "_drilldown";
}

// A failed query or an empty row reads as no end-to-end data.
bool HasLumexData(App& app) {
  auto open = app.Current();
  if (!open.Project) return false;
  auto row = open.Project->Db.QueryRow(open.projectCtx,
                                       "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'lumex_%'");
  return row && !row->empty() && (*row)[0].AsInt() > 0;
}

// Returns false without a project or a bucket. An injected probe, when present, replaces the
// network request, and a probe error also counts as no access.
bool doLumexAccessCheck(App& app) {
  if (!app.IsProjectLoaded()) return false;
  auto [bucket, org] = Connection(app);
  if (bucket.empty()) return false;
  if (App::LumexProbe probe = app.GetLumexProbe()) {
    auto answer = probe(bucket);
    return answer && *answer;
  }
  auto client = CloudClient::ForApp(app);
  if (!client) return false;
  auto setups = getLumexSetupsForConnectedBucket(app, *client, bucket, org);
  if (!setups) {
    LogWarnf(app.Ctx().ctx, "error checking end-to-end data access: %v", setups.error());
    return false;
  }
  return !setups->empty();
}

void checkLumexAccessAsync(App& app) {
  // Begins once the bucket an edit writes is committed: a check begun earlier would read
  // the one before.
  app.AfterCommit([&app] {
    // The number from BeginLumexCheck travels with the result into FinishLumexCheck. The menu is
    // refreshed only when that call returns true.
    const std::uint64_t check = app.BeginLumexCheck();
    app.Tasks().Post([&app, check] {
      if (app.FinishLumexCheck(check, doLumexAccessCheck(app))) {
        app.Tasks().Post([&app] { app.refreshMenu(false); });
      }
    });
  });
}

// With no setups it reports an error event. With exactly one, it posts the import as a task pinned
// to the project open now. With several, it sends the list to the page to choose from.
void ImportLumexDataFromSkylo(App& app) {
  ProjectPin pin(app);
  const util::Context ctx = app.Ctx().ctx;
  auto [bucket, org] = Connection(app);
  auto fail = [&](std::string_view text) {
    app.EmitEvent("lumex_import_error", host::EventData::array({std::string(text)}));
  };
  if (bucket.empty()) return fail("No connected bucket configured");
  auto client = CloudClient::ForApp(app);
  if (!client) {
    // A missing access key gets its own message. Any other client error is logged and shown as a
    // general fetch failure.
    if (client.error().Is(ErrNoCloudAccessKey())) return fail(kNoAccessKeyMessage);
    LogWarnf(ctx, "error fetching LUMEX setups: %v", client.error());
    return fail("Could not fetch E2E setups from Skylo");
  }
  auto setups = getLumexSetupsForConnectedBucket(app, *client, bucket, org);
  if (!setups) {
    LogWarnf(ctx, "error fetching LUMEX setups: %v", setups.error());
    return fail("Could not fetch E2E setups from Skylo");
  }
  if (setups->empty()) return fail("The connected bucket is not part of any E2E setup");
  if (setups->size() == 1) {
    // open is captured now, so the task's ProjectPin refers to the project that was open when the
    // user asked, not whatever is open when the task runs.
    app.Tasks().Post([&app, setup = setups->front(), open = app.Current()] {
      ProjectPin pin(app, open);
      if (util::Error err = StartLumexImport(app, setup)) {
        LogWarnf(app.Ctx().ctx, "error importing LUMEX data: %v", err);
        app.EmitEvent("lumex_import_error", host::EventData::array({err.Message()}));
      }
    });
    return;
  }
  nlohmann::ordered_json list = *setups;
  app.EmitEvent("show_lumex_setup_selection", host::EventData::array({list}));
}

util::Error StartLumexImport(App& app, const LumexSetupInfo& setup) {
  // The project the import is for; it is read and written under passes of its own, and
  // no pass is held while the service answers.
  ProjectPin pin(app);
  const OpenProject open = app.Current();
  if (!open.Project) return util::Error("no project loaded");
  const util::Context ctx = app.Ctx().ctx;
  auto [bucket, org] = Connection(app);
  auto client = CloudClient::ForApp(app);
  if (!client) return client.error();
  auto tables = getLumexTableList(app, *client, setup.id, bucket, org);
  if (!tables) return util::Errorf("fetch table list: %w", tables.error());
  // An empty list or a refused name is rejected before the load indicator appears and before
  // anything is downloaded.
  if (tables->empty()) return util::Error("no tables to import for this E2E setup");
  for (const auto& name : *tables) {
    if (!IsValidLumexTableName(name)) return util::Errorf("fetch table list: refused table name %q", name);
  }

  app.EmitEvent("add_load");
  // Created right after add_load, so its destructor runs on every return below, including the
  // error returns.
  LoadDoneOnExit done(app);
  FetchedImport fetched;
  for (size_t i = 0; i < tables->size(); ++i) {
    const std::string& name = (*tables)[i];
    app.EmitEvent("set_load_text",
                  host::EventData::array({util::Format("Importing E2E data tables %d/%d", i + 1, tables->size())}));
    auto table = DownloadTable(app, *client, setup.id, name, org);
    if (!table) {
      LogWarnf(ctx, "error importing LUMEX table %q: %v", name, table.error());
      return util::Errorf("importing table %q: %w", name, table.error());
    }
    fetched.tables.push_back(std::move(*table));
  }
  // Failing to fetch the full setup is only logged. The tables are still imported, and setup_json
  // stays empty.
  if (auto full = getLumexSetupFromCloud(app, *client, setup.id, org); !full) {
    LogWarnf(ctx, "error fetching full lumex setup: %v", full.error());
  } else {
    nlohmann::ordered_json j = *full;
    fetched.setup_json = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  // Runs in the background too: a save waits until the tables and their settings are in.
  const ChangeGate::Pass change = app.Changes().EnterChange();
  // The check is made while holding the change pass. If the project was closed or replaced, the
  // downloads are dropped and their temp files are removed when fetched goes out of scope.
  if (!StillOpen(app, open)) {
    LogWarnf(ctx, "error importing LUMEX data: %v", ErrImportProjectGone());
    return ErrImportProjectGone();
  }
  if (util::Error err = WriteImport(app, open, fetched)) {
    LogWarnf(ctx, "error importing LUMEX data: %v", err);
    // Settings read inside the rolled-back transaction may be cached.
    cache::ClearAllCache();
    return err;
  }
  // Transaction points, graphs and formulas over the tables were read from the old ones.
  cache::ClearAllCache();
  // Runs after the cache is cleared, so it works from the newly written tables.
  IndexDrilldownTables(app);
  app.EmitEvent("set_load_text", host::EventData::array({""}));
  app.SetUnsavedChanges(true);
  app.Tasks().Post([&app] { app.refreshMenu(false); });
  app.EmitEvent("lumex_import_done");
  return {};
}

}  // namespace app
