#pragma once

// The cloud feature: projects stored with a bucket, the connected bucket's data, item
// history, end-to-end (Lumex) data and its availability, and the account lists the
// page's dialogs show.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.hpp"
#include "host/dispatcher.hpp"
#include "util/error.hpp"

namespace app {

// ---- records ----

struct ItemHistoryDataPoint {
  std::string label;
  nlohmann::ordered_json value;
  bool found = false;
};

struct ItemHistoryData {
  std::string column;
  std::vector<ItemHistoryDataPoint> data;
};

void to_json(nlohmann::ordered_json& j, const ItemHistoryDataPoint& v);
void from_json(const nlohmann::ordered_json& j, ItemHistoryDataPoint& v);
void to_json(nlohmann::ordered_json& j, const ItemHistoryData& v);
void from_json(const nlohmann::ordered_json& j, ItemHistoryData& v);

using ItemsHistory = std::map<std::string, std::map<std::string, ItemHistoryData>>;

struct LumexSetupInfo {
  std::string id;
  std::string name;
};

void to_json(nlohmann::ordered_json& j, const LumexSetupInfo& v);
void from_json(const nlohmann::ordered_json& j, LumexSetupInfo& v);

// The facts of the user's cloud account the page's dialogs need.
struct CloudAccount {
  bool has_key = false;
  bool consultant = false;  // may act for several organisations
  bool member = false;      // belongs to an organisation
};

// An organisation or bucket of the lists the page shows; id as text.
struct CloudOption {
  std::string id;
  std::string name;
};

void to_json(nlohmann::ordered_json& j, const CloudAccount& v);
void to_json(nlohmann::ordered_json& j, const CloudOption& v);

// ---- projects stored with a bucket and the connected bucket's data ----

util::Error OpenTulxFromSkylo(App& app, const std::string& bucket, const std::string& project_name,
                              const std::string& org_id);
void TriggerOpenFromSkyloModal(App& app);
util::Error ImportFromConnectedBucket(App& app);
util::Error ImportTransactionDataFromConnectedBucket(App& app);
std::string GetConnectedBucket(App& app);
std::string GetConnectedOrgID(App& app);
util::Result<ItemsHistory> GetItemsHistoryData(App& app, const std::vector<std::string>& item_ids,
                                               const std::vector<std::string>& columns, const std::string& bucket);

// ---- end-to-end data ----

// Checks in the background whether the connected bucket offers end-to-end data; the
// answer of the check begun last stands (App::FinishLumexCheck).
void checkLumexAccessAsync(App& app);
bool doLumexAccessCheck(App& app);
bool HasLumexData(App& app);
void ImportLumexDataFromSkylo(App& app);
util::Error StartLumexImport(App& app, const LumexSetupInfo& setup);

// The end-to-end table of a bucket or a service table: "lumex_" and the name, which
// must pass IsValidLumexTableName.
util::Result<std::string> LumexTableName(std::string_view name);
// A bucket's drill-down table: LumexTableName(bucket) and "_drilldown".
util::Result<std::string> LumexDrilldownTableName(std::string_view bucket);
// A table name from the service: [A-Za-z0-9_-]{1,128}.
bool IsValidLumexTableName(std::string_view name);

// ---- the account and its lists, asked by the page through the backend ----

CloudAccount GetCloudAccount(App& app);
util::Result<std::vector<CloudOption>> GetCloudOrganizations(App& app);
util::Result<std::vector<CloudOption>> GetCloudBuckets(App& app, const std::string& org_id);
util::Error SendFeedback(App& app, const std::string& message);

util::Error BindCloudOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
