#pragma once

// The twelve per-view settings documents: parse (stored text to record), generate
// (record to stored text) and convert (a page value to record). Stored texts are the
// declaration line, a line feed and a DataSet diffgram envelope:
//   <DataTable><diffgram><DocumentElement><Row>...</Row></DocumentElement></diffgram></DataTable>
// The writer is exact; the reader is lenient (local names, unknown elements skipped).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/records.hpp"
#include "util/error.hpp"

namespace settings {

// Settings keys of the documents.
inline constexpr std::string_view kOverviewSettingsKey = "OverViewSettings";
inline constexpr std::string_view kCrossTableSettingsKey = "CrossTableSettings";
inline constexpr std::string_view kKpiViewSettingsKey = "MyAnalysisSettings";
inline constexpr std::string_view kDataViewSettingsKey = "DataViewSettings";
inline constexpr std::string_view kInfoViewSettingsKey = "InfoViewSettings";
inline constexpr std::string_view kShownColumnsSettingKey = "ShownColumnsSetting";
inline constexpr std::string_view kExpandColumnsSettingsKey = "ExpandColumnsSettings";
inline constexpr std::string_view kFixedColumnsSettingKey = "FixedColumnsSetting";
inline constexpr std::string_view kCategorizationSettingsKey = "CategorizationSettings";
inline constexpr std::string_view kFixedSlicerSettingsKey = "FixedSlicerSettings";
inline constexpr std::string_view kSimulationSettingsKey = "SimulationSettings";
inline constexpr std::string_view kE2ETransactionSettingsKey = "E2ETransactionSettings";

// A list document whose envelope holds no rows parses as an absent list (nullopt),
// except the KPI tiles and the fixed slicers, which give an empty list.
template <typename T>
using OptionalList = std::optional<std::vector<T>>;

// Parse: the stored text to the record. Fails on text that is not XML, a root that is
// not DataTable, or a switch or number that does not read.
util::Result<OverviewSettings> ParseOverviewSettingsXML(std::string_view text);
util::Result<CrossTableSettings> ParseCrossTableSettingsXML(std::string_view text);
// Tiles without an ID get a new random UUID on every parse (not stored).
util::Result<std::vector<KpiViewSettings>> ParseKpiViewSettingsXML(std::string_view text);
util::Result<DataViewSettings> ParseDataViewSettingsXML(std::string_view text);
util::Result<InfoViewSettings> ParseInfoViewSettingsXML(std::string_view text);
util::Result<OptionalList<ShownColumnSetting>> ParseShownColumnsSettingsXML(std::string_view text);
util::Result<OptionalList<ExpandColumnSetting>> ParseExpandColumnsSettingsXML(std::string_view text);
util::Result<OptionalList<FixedColumnSetting>> ParseFixedColumnsSettingsXML(std::string_view text);
util::Result<OptionalList<CategorizationSettings>> ParseCategorizationSettingsXML(std::string_view text);
util::Result<std::vector<FixedSlicerSetting>> ParseFixedSlicerSettingsXML(std::string_view text);
// KPI setups without an ID get a new random UUID.
util::Result<SimulationSettings> ParseSimulationSettingsXML(std::string_view text);
// A text without "<ShowActualGraph>" reads with ShowActualGraph true.
util::Result<E2ETransactionSettings> ParseE2ETransactionSettingsXML(std::string_view text);

// Generate: the record to the stored text. The KPI and simulation writers first fill
// missing IDs into the caller's record.
util::Result<std::string> GenerateOverviewSettingsXML(const OverviewSettings& v);
util::Result<std::string> GenerateCrossTableSettingsXML(const CrossTableSettings& v);
util::Result<std::string> GenerateKpiViewSettingsXML(std::vector<KpiViewSettings>& v);
util::Result<std::string> GenerateDataViewSettingsXML(const DataViewSettings& v);
util::Result<std::string> GenerateInfoViewSettingsXML(const InfoViewSettings& v);
util::Result<std::string> GenerateShownColumnsSettingsXML(const std::vector<ShownColumnSetting>& v);
util::Result<std::string> GenerateExpandColumnsSettingsXML(const std::vector<ExpandColumnSetting>& v);
util::Result<std::string> GenerateFixedColumnsSettingsXML(const std::vector<FixedColumnSetting>& v);
util::Result<std::string> GenerateCategorizationSettingsXML(const std::vector<CategorizationSettings>& v);
util::Result<std::string> GenerateFixedSlicerSettingsXML(const std::vector<FixedSlicerSetting>& v);
util::Result<std::string> GenerateSimulationSettingsXML(SimulationSettings& v);
util::Result<std::string> GenerateE2ETransactionSettingsXML(const E2ETransactionSettings& v);

// Convert: a page value to the record. null gives the empty record or list. A map
// fills each field from the entry whose key equals its JSON name, letter case ignored;
// other entries are ignored. Text fields take only text, switches only true or false,
// whole numbers any number (the fraction cut off), decimals any number; anything else
// fails with an error naming every offending field. A record value needs no conversion.
util::Result<OverviewSettings> ConvertToOverviewSettings(const nlohmann::ordered_json& value);
util::Result<CrossTableSettings> ConvertToCrossTableSettings(const nlohmann::ordered_json& value);
util::Result<std::vector<KpiViewSettings>> ConvertToKpiViewSettings(const nlohmann::ordered_json& value);
util::Result<DataViewSettings> ConvertToDataViewSettings(const nlohmann::ordered_json& value);
util::Result<InfoViewSettings> ConvertToInfoViewSettings(const nlohmann::ordered_json& value);
util::Result<std::vector<ShownColumnSetting>> ConvertToShownColumnsSettings(const nlohmann::ordered_json& value);
util::Result<std::vector<ExpandColumnSetting>> ConvertToExpandColumnsSettings(const nlohmann::ordered_json& value);
util::Result<std::vector<FixedColumnSetting>> ConvertToFixedColumnsSettings(const nlohmann::ordered_json& value);
util::Result<std::vector<CategorizationSettings>> ConvertToCategorizationSettings(const nlohmann::ordered_json& value);
util::Result<std::vector<FixedSlicerSetting>> ConvertToFixedSlicerSettings(const nlohmann::ordered_json& value);
util::Result<SimulationSettings> ConvertToSimulationSettings(const nlohmann::ordered_json& value);
util::Result<E2ETransactionSettings> ConvertToE2ETransactionSettings(const nlohmann::ordered_json& value);

// A new random identifier in the 36-character UUID text form, version 4.
std::string NewUUID();

}  // namespace settings
