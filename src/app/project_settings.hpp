#pragma once

// The project's key/value settings as the page sees them, the one write path for a
// setting, and the stored total row count.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/documents.hpp"
#include "app/settings/project_settings.hpp"
#include "app/settings/records.hpp"
#include "legacy/project_file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace app {

// Settings keys outside the view documents.
inline constexpr std::string_view kActiveCategorizationSettingKey = "ActiveCategorizationSetting";
inline constexpr std::string_view kConnectedBucketKey = "ConnectedBucket";
inline constexpr std::string_view kConnectedLumexSetupKey = "ConnectedLumexSetup";
inline constexpr std::string_view kTotalRowCountKey = "TotalRowCount";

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
};

void to_json(nlohmann::ordered_json& j, const ProjectSettings& v);

// The JSON of the page as an ordered value.
nlohmann::ordered_json ToOrderedJson(const nlohmann::json& value);

}  // namespace app
