#pragma once

// The project feature: the session pass-through, the project settings and the view
// documents, column-name checks, the row count, updates and the cloud access key.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "app/settings/documents.hpp"
#include "app/settings/records.hpp"
#include "app/settings/setting_write.hpp"
#include "host/dispatcher.hpp"
#include "legacy/project_file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

// The project's key/value settings as the page sees them, the one write path for a
// setting, and the stored total row count.

namespace app {

struct LumexPerformanceData {
  double relations = 0;
  double transactions = 0;
  friend bool operator==(const LumexPerformanceData&, const LumexPerformanceData&) = default;
};

// One bucket of an end-to-end setup.
struct LumexColumnData {
  std::string bucket;
  std::string bucket_name;
  std::string categorizationColumn;
  std::string categorizationType;
  std::string categorizationColumn2;
  std::string categorizationType2;
  std::string id_column;
  std::string foreign_bucket;
  std::string foreign_key;
  std::string type;
  std::map<std::string, LumexPerformanceData> performance_multipliers;  // left out when empty
  friend bool operator==(const LumexColumnData&, const LumexColumnData&) = default;
};

struct LumexPolicyHtml {
  std::string html_string;
  std::string position;
  friend bool operator==(const LumexPolicyHtml&, const LumexPolicyHtml&) = default;
};

// The end-to-end setup a project is connected to (setting "ConnectedLumexSetup").
struct LumexSetupData {
  std::string id;
  std::string name;
  std::vector<LumexColumnData> columns;
  std::string unique_relation_direction;
  std::vector<LumexPolicyHtml> policies_html;
  friend bool operator==(const LumexSetupData&, const LumexSetupData&) = default;
};

void to_json(nlohmann::ordered_json& j, const LumexPerformanceData& v);
void from_json(const nlohmann::ordered_json& j, LumexPerformanceData& v);
void to_json(nlohmann::ordered_json& j, const LumexColumnData& v);
void from_json(const nlohmann::ordered_json& j, LumexColumnData& v);
void to_json(nlohmann::ordered_json& j, const LumexPolicyHtml& v);
void from_json(const nlohmann::ordered_json& j, LumexPolicyHtml& v);
void to_json(nlohmann::ordered_json& j, const LumexSetupData& v);
void from_json(const nlohmann::ordered_json& j, LumexSetupData& v);

// The stored text as a setup; the empty setup for empty or undecodable text.
LumexSetupData parseLumexSetupSetting(std::string_view text);

// All settings of a project in one record. An absent list member goes to the page as null.
struct ProjectSettings {
  std::string ActiveCategorizationSetting;
  std::string ActiveTabSetting;
  std::string ConnectedBucket;
  std::string ConnectedOrgID;
  LumexSetupData ConnectedLumexSetup;
  std::string E2EImportedDateTime;
  settings::OverviewSettings OverviewSettings;
  std::optional<std::vector<settings::CategorizationSettings>> CategorizationSettings;
  std::optional<std::vector<settings::KpiViewSettings>> KpiViewSettings;
  settings::DataViewSettings DataViewSettings;
  settings::InfoViewSettings InfoViewSettings;
  std::optional<std::vector<settings::ShownColumnSetting>> ShownColumnsSetting;
  std::optional<std::vector<settings::ExpandColumnSetting>> ExpandColumnsSettings;
  std::optional<std::vector<settings::FixedColumnSetting>> FixedColumnsSetting;
  settings::CrossTableSettings CrossTableSettings;
  std::optional<std::vector<settings::FixedSlicerSetting>> FixedSlicersSettings;
  std::string ChosenSlicersSettings;
  settings::SimulationSettings SimulationSettings;
  settings::E2ETransactionSettings E2ETransactionSettings;
  std::string SumViewSettings;
  std::string SelectedSumViewColumnSetting;
  std::string ImportedFilename;
  std::string ImportedDateTime;
  std::string ImportedFileModifiedDateTime;
  std::string ImportColumns;
  std::string ImportDateFormat;
  std::string ImportDecimalSeparator;
  std::string ImportEncoding;
  std::string ImportFileType;
  std::string ImportFirstLineContainsNames;
  std::string ImportSheetName;
  std::string ImportTextQualifier;
  std::string ImportThousandSeparator;
  std::string ImportFieldDelimiter;
  // Categorization name -> the columns its dimensions used when a data update dropped them,
  // of those the data no longer has.
  std::map<std::string, std::vector<std::string>> MissingDimensionColumns;
  // The same of those the data has again (retyped and kept, or back in a later update):
  // they are no longer its dimensions.
  std::map<std::string, std::vector<std::string>> FormerDimensionColumns;
};

void to_json(nlohmann::ordered_json& j, const ProjectSettings& v);

}  // namespace app

namespace app {

std::vector<std::string> GetSessionRecentProjectPaths(App& app);

util::Error RemoveSessionRecentFile(App& app, const std::string& path);

util::Error ClearSessionRecentFiles(App& app);

util::Error SetFixedSlicerCriteriaInSession(App& app, const std::vector<legacy::XmlCriterion>& criteria);

util::Error SetOtherSlicerCriteriaInSession(App& app, const std::vector<legacy::XmlCriterion>& criteria);

std::vector<legacy::XmlCriterion> GetFixedSlicerCriteriaFromSession(App& app);

std::vector<legacy::XmlCriterion> GetOtherSlicerCriteriaFromSession(App& app);
util::Result<std::optional<update::Available>> CheckForUpdate(App& app);

util::Error DownloadAndInstallUpdate(App& app);

util::Error RestartForUpdate(App& app);

bool HasAccessKey(App& app);

util::Error SetAccessKey(App& app, const std::string& key);

// The stored key, empty when there is none. Never log it.
std::string AccessKey(App& app);

util::Result<ProjectSettings> GetSettings(App& app);

bool isProjectConnected(App& app);

util::Error revertSettings(App& app, const std::map<std::string, std::string>& saved);

// The grid's columns when none are stored (or the stored list is empty): the first ones
// of the state-table definition, in its order. Computed by every read, never stored by one.
inline constexpr std::size_t kDefaultShownColumns = 20;

// The shown columns every reader answers: the stored list, else the default.
util::Result<std::vector<settings::ShownColumnSetting>> ShownColumnsOrDefault(
    App& app, std::vector<settings::ShownColumnSetting> stored);

// The stored shown columns, or the default when none are stored.
util::Result<std::vector<settings::ShownColumnSetting>> GetShownColumnsSettings(App& app);

// The item view's layout when none is stored: the shown columns on the left.
settings::InfoViewSettings DefaultInfoView(const std::vector<settings::ShownColumnSetting>& shown);

util::Result<std::vector<settings::ExpandColumnSetting>> GetExpandColumnsSettings(App& app);

util::Result<std::vector<settings::FixedColumnSetting>> GetFixedColumnsSettings(App& app);

util::Result<std::vector<settings::KpiViewSettings>> GetKpiViewSettings(App& app);

util::Result<std::vector<settings::FixedSlicerSetting>> GetFixedSlicerSettings(App& app);

util::Result<settings::CrossTableSettings> GetCrossTableSettings(App& app);

util::Result<settings::DataViewSettings> GetDataViewSettings(App& app);

// The stored layout of the item view, or the default when none is stored.
util::Result<settings::InfoViewSettings> GetInfoViewSettings(App& app);

util::Error renameColumnInShownColumnsSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInExpandColumnsSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInFixedColumnsSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInKPISettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInFixedSlicerSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInCrossTableSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInDataViewSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInInfoViewSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error removeColumnFromShownColumnsSettings(App& app, const std::string& name);

util::Error removeColumnFromExpandColumnsSettings(App& app, const std::string& name);

util::Error removeColumnFromFixedColumnsSettings(App& app, const std::string& name);

util::Error removeColumnFromKPISettings(App& app, const std::string& name);

util::Error removeColumnFromFixedSlicerSettings(App& app, const std::string& name);

util::Error removeColumnFromCrossTableSettings(App& app, const std::string& name);

util::Error removeColumnFromDataViewSettings(App& app, const std::string& name);

util::Error removeColumnFromInfoViewSettings(App& app, const std::string& name);

util::Error renameColumnInSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error removeColumnFromSettings(App& app, const std::string& name);
// The same for a column a data update drops, except that the KPI tiles and the cross table
// keep naming it: they stop working, and say so, until the user chooses another column.
util::Error removeDroppedColumnFromSettings(App& app, const std::string& name);

bool ValidateNewColumnName(App& app, const std::string& name);

bool validateExistingColumn(App& app, const std::string& name);

// Binds the feature's page operations; app must outlive the dispatcher.
util::Error BindProjectOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
