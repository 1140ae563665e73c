// End-to-end (Lumex) data: availability of the connected bucket, and the import of a
// setup's tables into the project.

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/core/project_pin.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/cloud/lumex_requests.hpp"
#include "app/features/cloud/lumex_table_copy.hpp"
#include "app/features/simulation/transactions.hpp"
#include "dates/dates.hpp"
#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoAccessKeyMessage = "No Skylo access key: enter your access key first";

// The connection settings; empty when unreadable or without a project.
std::pair<std::string, std::string> Connection(App& app) { return {GetConnectedBucket(app), GetConnectedOrgID(app)}; }

// A downloaded table file, removed when it goes.
struct DownloadedTable {
  std::string name;
  std::string target;
  fs::path path;
  DownloadedTable() = default;
  DownloadedTable(DownloadedTable&&) = default;
  DownloadedTable& operator=(DownloadedTable&&) = default;
  ~DownloadedTable() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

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
  if (util::Error err = file->Close()) return util::Fail(util::Errorf("write temp file: %w", err));
  return out;
}

// Replaces every end-to-end table of the project by the downloaded ones, in one
// transaction.
util::Error SwapTables(App& app, const std::vector<std::unique_ptr<DownloadedTable>>& tables) {
  auto open = app.RequireProject("StartLumexImport");
  if (!open) return open.error();
  const util::Context& ctx = open->projectCtx;
  std::vector<LumexSource> sources;
  for (const auto& t : tables) {
    auto source = LumexSource::Open(t->path.string(), t->name);
    if (!source) return util::Errorf("importing table %q: %w", t->name, source.error());
    sources.push_back(std::move(*source));
  }
  auto tx = open->Project->Db.Begin(ctx);
  if (!tx) return util::Errorf("get conn: %w", tx.error());
  auto rows = tx->Query(ctx, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'lumex_%'");
  if (!rows) return util::Errorf("query lumex tables: %w", rows.error());
  std::vector<std::string> old;
  while (rows->Next()) old.push_back(rows->Text(0));
  if (util::Error err = rows->Err()) return util::Errorf("iterate tables: %w", err);
  rows->Close();
  for (const auto& name : old) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (auto r = tx->Exec(ctx, "DROP TABLE IF EXISTS " + quoted + "\""); !r) {
      return util::Errorf("drop table %q: %w", name, r.error());
    }
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (util::Error err = sources[i].CopyInto(tx->Handle(), tables[i]->target)) {
      return util::Errorf("importing table %q: %w", tables[i]->name, err);
    }
  }
  return tx->Commit();
}

}  // namespace

bool IsValidLumexTableName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

util::Result<std::string> LumexTableName(std::string_view name) {
  if (!IsValidLumexTableName(name)) return util::Fail(util::Errorf("refused table name %q", std::string(name)));
  return "lumex_" + std::string(name);
}

util::Result<std::string> LumexDrilldownTableName(std::string_view bucket) {
  auto table = LumexTableName(bucket);
  if (!table) return table;
  return *table + "_drilldown";
}

bool HasLumexData(App& app) {
  auto open = app.Current();
  if (!open.Project) return false;
  auto row = open.Project->Db.QueryRow(open.projectCtx,
                                       "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'lumex_%'");
  return row && !row->empty() && (*row)[0].AsInt() > 0;
}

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
  app.Tasks().Post([&app] {
    const bool accessible = doLumexAccessCheck(app);
    app.SetLumexAccessible(accessible);
    app.EmitEvent("lumex_access_checked", host::EventData::array({accessible}));
    app.Tasks().Post([&app] { app.refreshMenu(false); });
  });
}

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
  ProjectPin pin(app);
  if (!app.IsProjectLoaded()) return util::Error("no project loaded");
  const util::Context ctx = app.Ctx().ctx;
  auto [bucket, org] = Connection(app);
  auto client = CloudClient::ForApp(app);
  if (!client) return client.error();
  auto tables = getLumexTableList(app, *client, setup.id, bucket, org);
  if (!tables) return util::Errorf("fetch table list: %w", tables.error());
  if (tables->empty()) return util::Error("no tables to import for this E2E setup");
  for (const auto& name : *tables) {
    if (!IsValidLumexTableName(name)) return util::Errorf("fetch table list: refused table name %q", name);
  }

  app.EmitEvent("add_load");
  LoadDoneOnExit done(app);
  std::vector<std::unique_ptr<DownloadedTable>> downloaded;
  for (size_t i = 0; i < tables->size(); ++i) {
    const std::string& name = (*tables)[i];
    app.EmitEvent("set_load_text",
                  host::EventData::array({util::Format("Importing E2E data tables %d/%d", i + 1, tables->size())}));
    auto table = DownloadTable(app, *client, setup.id, name, org);
    if (!table) {
      LogWarnf(ctx, "error importing LUMEX table %q: %v", name, table.error());
      return util::Errorf("importing table %q: %w", name, table.error());
    }
    downloaded.push_back(std::move(*table));
  }
  // Runs in the background too: a save waits until the tables and their settings are in.
  const ChangeGate::Pass change = app.Changes().EnterChange();
  if (util::Error err = SwapTables(app, downloaded)) {
    LogWarnf(ctx, "error importing LUMEX data: %v", err);
    return err;
  }

  if (auto full = getLumexSetupFromCloud(app, *client, setup.id, org); !full) {
    LogWarnf(ctx, "error fetching full lumex setup: %v", full.error());
  } else {
    nlohmann::ordered_json j = *full;
    if (util::Error err = UpdateSetting(app, kConnectedLumexSetupKey,
                                        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))) {
      LogWarnf(ctx, "error saving lumex setup: %v", err);
    }
  }
  if (util::Error err =
          UpdateSetting(app, "E2EImportedDateTime", dates::Format(dates::LocalNow(), dates::kSettingsDateTime))) {
    LogWarnf(ctx, "error saving E2E import date: %v", err);
  }
  // Transaction points, graphs and formulas over the tables were read from the old ones.
  cache::ClearAllCache();
  IndexDrilldownTables(app);
  app.EmitEvent("set_load_text", host::EventData::array({""}));
  app.SetUnsavedChanges(true);
  app.Tasks().Post([&app] { app.refreshMenu(false); });
  app.EmitEvent("lumex_import_done");
  return {};
}

}  // namespace app
