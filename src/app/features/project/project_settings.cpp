// The project settings as one record for the page, the single write path for a
// setting, the total row count and the restore of saved settings.

#include <array>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "util/json_fields.hpp"

// These field tables drive util::fields::ToJson in the to_json overloads below. Reading uses the
// hand-written from_json functions, which do not consult these tables. A key renamed here must
// therefore also be renamed in the matching from_json.
template <>
struct util::fields::Describe<app::LumexPerformanceData> {
  using R = app::LumexPerformanceData;
  static constexpr auto kFields = std::make_tuple(F("relations", &R::relations), F("transactions", &R::transactions));
};

template <>
struct util::fields::Describe<app::LumexColumnData> {
  using R = app::LumexColumnData;
  // Empty::kOmit leaves out an empty performance_multipliers map; from_json treats an absent or
  // null key as an empty map, so the round trip holds.
  static constexpr auto kFields = std::make_tuple(
      F("bucket", &R::bucket), F("bucket_name", &R::bucket_name), F("categorizationColumn", &R::categorizationColumn),
      F("categorizationType", &R::categorizationType), F("categorizationColumn2", &R::categorizationColumn2),
      F("categorizationType2", &R::categorizationType2), F("id_column", &R::id_column),
      F("foreign_bucket", &R::foreign_bucket), F("foreign_key", &R::foreign_key), F("type", &R::type),
      F("performance_multipliers", &R::performance_multipliers, Empty::kOmit));
};

template <>
struct util::fields::Describe<app::LumexPolicyHtml> {
  using R = app::LumexPolicyHtml;
  static constexpr auto kFields = std::make_tuple(F("html_string", &R::html_string), F("position", &R::position));
};

template <>
struct util::fields::Describe<app::LumexSetupData> {
  using R = app::LumexSetupData;
  // Empty::kNull writes empty columns and policies_html lists as null, and from_json reads null
  // back as an empty list.
  static constexpr auto kFields =
      std::make_tuple(F("id", &R::id), F("name", &R::name), F("columns", &R::columns, Empty::kNull),
                      F("unique_relation_direction", &R::unique_relation_direction),
                      F("policies_html", &R::policies_html, Empty::kNull));
};

template <>
struct util::fields::Describe<app::ProjectSettings> {
  using R = app::ProjectSettings;
  static constexpr auto kFields = std::make_tuple(
      F("ActiveCategorizationSetting", &R::ActiveCategorizationSetting), F("ActiveTabSetting", &R::ActiveTabSetting),
      F("ConnectedBucket", &R::ConnectedBucket), F("ConnectedOrgID", &R::ConnectedOrgID),
      F("ConnectedLumexSetup", &R::ConnectedLumexSetup), F("E2EImportedDateTime", &R::E2EImportedDateTime),
      F("OverviewSettings", &R::OverviewSettings), F("CategorizationSettings", &R::CategorizationSettings),
      F("KpiViewSettings", &R::KpiViewSettings), F("DataViewSettings", &R::DataViewSettings),
      F("InfoViewSettings", &R::InfoViewSettings), F("ShownColumnsSetting", &R::ShownColumnsSetting),
      F("ExpandColumnsSettings", &R::ExpandColumnsSettings), F("FixedColumnsSetting", &R::FixedColumnsSetting),
      F("CrossTableSettings", &R::CrossTableSettings), F("FixedSlicersSettings", &R::FixedSlicersSettings),
      F("ChosenSlicersSettings", &R::ChosenSlicersSettings), F("SimulationSettings", &R::SimulationSettings),
      F("E2ETransactionSettings", &R::E2ETransactionSettings), F("SumViewSettings", &R::SumViewSettings),
      F("SelectedSumViewColumnSetting", &R::SelectedSumViewColumnSetting), F("ImportedFilename", &R::ImportedFilename),
      F("ImportedDateTime", &R::ImportedDateTime), F("ImportedFileModifiedDateTime", &R::ImportedFileModifiedDateTime),
      F("ImportColumns", &R::ImportColumns), F("ImportDateFormat", &R::ImportDateFormat),
      F("ImportDecimalSeparator", &R::ImportDecimalSeparator), F("ImportEncoding", &R::ImportEncoding),
      F("ImportFileType", &R::ImportFileType), F("ImportFirstLineContainsNames", &R::ImportFirstLineContainsNames),
      F("ImportSheetName", &R::ImportSheetName), F("ImportTextQualifier", &R::ImportTextQualifier),
      F("ImportThousandSeparator", &R::ImportThousandSeparator), F("ImportFieldDelimiter", &R::ImportFieldDelimiter),
      F("MissingDimensionColumns", &R::MissingDimensionColumns),
      F("FormerDimensionColumns", &R::FormerDimensionColumns));
};

namespace app {

using Json = nlohmann::ordered_json;

// ---- end-to-end setup records ----

void to_json(Json& j, const LumexPerformanceData& v) { j = util::fields::ToJson(v); }
// j.value substitutes 0.0 for a missing key but throws if the key holds a non-number. Inside a
// setup, parseLumexSetupSetting catches that throw.
void from_json(const Json& j, LumexPerformanceData& v) {
  v.relations = j.value("relations", 0.0);
  v.transactions = j.value("transactions", 0.0);
}

void to_json(Json& j, const LumexColumnData& v) { j = util::fields::ToJson(v); }

namespace {
// Absent and null both read as an empty string. A value of another type makes get<std::string>
// throw.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->get<std::string>();
}
}  // namespace

void from_json(const Json& j, LumexColumnData& v) {
  v.bucket = Text(j, "bucket");
  v.bucket_name = Text(j, "bucket_name");
  v.categorizationColumn = Text(j, "categorizationColumn");
  v.categorizationType = Text(j, "categorizationType");
  v.categorizationColumn2 = Text(j, "categorizationColumn2");
  v.categorizationType2 = Text(j, "categorizationType2");
  v.id_column = Text(j, "id_column");
  v.foreign_bucket = Text(j, "foreign_bucket");
  v.foreign_key = Text(j, "foreign_key");
  v.type = Text(j, "type");
  // Cleared first so that decoding into a reused object keeps no old entries. Each entry goes
  // through the LumexPerformanceData from_json above.
  v.performance_multipliers.clear();
  if (auto it = j.find("performance_multipliers"); it != j.end() && !it->is_null()) {
    for (const auto& [k, p] : it->items()) v.performance_multipliers[k] = p.get<LumexPerformanceData>();
  }
}

void to_json(Json& j, const LumexPolicyHtml& v) { j = util::fields::ToJson(v); }
void from_json(const Json& j, LumexPolicyHtml& v) {
  v.html_string = Text(j, "html_string");
  v.position = Text(j, "position");
}

void to_json(Json& j, const LumexSetupData& v) { j = util::fields::ToJson(v); }
// Both lists are cleared before reading, so an absent or null key leaves them empty. This matches
// how to_json writes empty lists as null.
void from_json(const Json& j, LumexSetupData& v) {
  v.id = Text(j, "id");
  v.name = Text(j, "name");
  v.columns.clear();
  if (auto it = j.find("columns"); it != j.end() && !it->is_null()) v.columns = it->get<std::vector<LumexColumnData>>();
  v.unique_relation_direction = Text(j, "unique_relation_direction");
  v.policies_html.clear();
  if (auto it = j.find("policies_html"); it != j.end() && !it->is_null()) {
    v.policies_html = it->get<std::vector<LumexPolicyHtml>>();
  }
}

// Returns the default setup for empty text, JSON that is not an object, or any exception during
// parsing or decoding. For example, "[]" fails the object check, and {"id":5} throws inside Text.
// Both give the empty setup, so a damaged stored value never fails the caller.
LumexSetupData parseLumexSetupSetting(std::string_view text) {
  if (text.empty()) return {};
  try {
    Json j = Json::parse(text);
    if (!j.is_object()) return {};
    return j.get<LumexSetupData>();
  } catch (...) {
    return {};
  }
}

// ---- the record for the page ----

void to_json(Json& j, const ProjectSettings& v) { j = util::fields::ToJson(v); }

// ---- operations of the application object ----

util::Result<std::map<std::string, std::string>> rawSettings(App& /*app*/, const OpenProject& open) {
  // app is not used. open.Project is dereferenced without a check, so callers must pass a project
  // from RequireProject.
  return open.Project->GetAllSettingsTx(open.projectCtx);
}

namespace {

// Leaves out untouched when the key is absent or its stored text is empty, so the field keeps its
// default. Only a parser failure becomes an error. For example, an empty "OverviewSettings" value
// leaves s.OverviewSettings default-constructed.
template <typename T, typename Parsed>
util::Error Decode(const std::map<std::string, std::string>& raw, std::string_view key,
                   Parsed (*parse)(std::string_view), T& out) {
  auto it = raw.find(std::string(key));
  if (it == raw.end() || it->second.empty()) return {};
  auto parsed = parse(it->second);
  if (!parsed) return parsed.error();
  out = std::move(*parsed);
  return {};
}

// An absent key and a stored empty value both return the empty string.
std::string Get(const std::map<std::string, std::string>& raw, std::string_view key) {
  auto it = raw.find(std::string(key));
  return it == raw.end() ? std::string() : it->second;
}

}  // namespace

// Reads the raw key/value settings once, then decodes the XML documents in order. The first
// document that fails to parse ends the call, with a log line naming that document. It then fills
// in the shown-column and item-view defaults, copies the plain string settings, and finally sorts
// the noted dimension columns. The string settings are copied without validation.
util::Result<ProjectSettings> GetSettings(App& app) {
  const util::Context ctx = app.Ctx().ctx;
  auto loaded = app.RequireProject("GetSettings");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  auto raw = rawSettings(app, open);
  if (!raw) {
    LogErrorf(ctx, "error getting raw settings in GetSettings: %v", raw.error());
    return util::Fail(raw.error());
  }
  ProjectSettings s;
  // The doubled %% survives util::Format as %v for LogErrorf. With what = "overview", the log
  // format becomes "error parsing overview settings in GetSettings: %v".
  auto fail = [&](const util::Error& err, std::string_view what) -> util::Result<ProjectSettings> {
    LogErrorf(ctx, util::Format("error parsing %s settings in GetSettings: %%v", what), err);
    return util::Fail(err);
  };
  if (auto e = Decode(*raw, settings::kOverviewSettingsKey, settings::ParseOverviewSettingsXML, s.OverviewSettings))
    return fail(e, "overview");
  if (auto e =
          Decode(*raw, settings::kCrossTableSettingsKey, settings::ParseCrossTableSettingsXML, s.CrossTableSettings))
    return fail(e, "crosstable");
  if (auto e = Decode(*raw, settings::kKpiViewSettingsKey, settings::ParseKpiViewSettingsXML, s.KpiViewSettings))
    return fail(e, "kpi view");
  if (auto e = Decode(*raw, settings::kDataViewSettingsKey, settings::ParseDataViewSettingsXML, s.DataViewSettings))
    return fail(e, "data view");
  if (auto e = Decode(*raw, settings::kInfoViewSettingsKey, settings::ParseInfoViewSettingsXML, s.InfoViewSettings))
    return fail(e, "info view");
  // Shown columns must be decoded before the defaults are worked out, because the default item
  // view is built from them.
  if (auto e = Decode(*raw, settings::kShownColumnsSettingKey, settings::ParseShownColumnsSettingsXML,
                      s.ShownColumnsSetting))
    return fail(e, "shown columns");
  // The defaults every reader answers in place of an absent or empty document.
  auto shown = ShownColumnsOrDefault(app, s.ShownColumnsSetting.value_or(std::vector<settings::ShownColumnSetting>{}));
  if (!shown) {
    LogErrorf(ctx, "error getting state table columns in GetSettings: %v", shown.error());
    return util::Fail(shown.error());
  }
  // Tests the raw text, not the decoded record, so the default layout replaces only a missing or
  // empty stored document, never a stored one that decodes to an empty layout.
  if (Get(*raw, settings::kInfoViewSettingsKey).empty()) s.InfoViewSettings = DefaultInfoView(*shown);
  // An empty result leaves the field as decoded, which is nullopt when nothing was stored. The
  // page then receives null rather than an empty list.
  if (!shown->empty()) s.ShownColumnsSetting = std::move(*shown);
  if (auto e = Decode(*raw, settings::kExpandColumnsSettingsKey, settings::ParseExpandColumnsSettingsXML,
                      s.ExpandColumnsSettings))
    return fail(e, "expand columns");
  if (auto e = Decode(*raw, settings::kFixedColumnsSettingKey, settings::ParseFixedColumnsSettingsXML,
                      s.FixedColumnsSetting))
    return fail(e, "fixed columns");
  if (auto e = Decode(*raw, settings::kCategorizationSettingsKey, settings::ParseCategorizationSettingsXML,
                      s.CategorizationSettings))
    return fail(e, "categorization");
  if (auto e = Decode(*raw, settings::kFixedSlicerSettingsKey, settings::ParseFixedSlicerSettingsXML,
                      s.FixedSlicersSettings))
    return fail(e, "fixed slicer");
  if (auto e =
          Decode(*raw, settings::kSimulationSettingsKey, settings::ParseSimulationSettingsXML, s.SimulationSettings))
    return fail(e, "simulation");
  if (auto e = Decode(*raw, settings::kE2ETransactionSettingsKey, settings::ParseE2ETransactionSettingsXML,
                      s.E2ETransactionSettings))
    return fail(e, "e2e transaction");

  // Unlike the XML documents above, a broken setup value does not fail the call; it becomes the
  // empty setup.
  s.ConnectedLumexSetup = parseLumexSetupSetting(Get(*raw, "ConnectedLumexSetup"));
  s.ActiveCategorizationSetting = Get(*raw, "ActiveCategorizationSetting");
  s.ActiveTabSetting = Get(*raw, "ActiveTabSetting");
  s.ConnectedBucket = Get(*raw, "ConnectedBucket");
  s.ConnectedOrgID = Get(*raw, "ConnectedOrgID");
  s.E2EImportedDateTime = Get(*raw, "E2EImportedDateTime");
  s.ChosenSlicersSettings = Get(*raw, "ChosenSlicersSettings");
  s.SumViewSettings = Get(*raw, "SumViewSettings");
  s.SelectedSumViewColumnSetting = Get(*raw, "SelectedSumViewColumnSetting");
  s.ImportedFilename = Get(*raw, "ImportedFilename");
  s.ImportedDateTime = Get(*raw, "ImportedDateTime");
  s.ImportedFileModifiedDateTime = Get(*raw, "ImportedFileModifiedDateTime");
  s.ImportColumns = Get(*raw, "ImportColumns");
  s.ImportDateFormat = Get(*raw, "ImportDateFormat");
  s.ImportDecimalSeparator = Get(*raw, "ImportDecimalSeparator");
  s.ImportEncoding = Get(*raw, "ImportEncoding");
  s.ImportFileType = Get(*raw, "ImportFileType");
  s.ImportFirstLineContainsNames = Get(*raw, "ImportFirstLineContainsNames");
  s.ImportSheetName = Get(*raw, "ImportSheetName");
  s.ImportTextQualifier = Get(*raw, "ImportTextQualifier");
  s.ImportThousandSeparator = Get(*raw, "ImportThousandSeparator");
  s.ImportFieldDelimiter = Get(*raw, "ImportFieldDelimiter");
  s.MissingDimensionColumns = ParseMissingDimensionColumns(Get(*raw, kMissingDimensionColumnsKey));
  // A noted column the data has now is no longer missing, only no longer a dimension.
  if (auto present = TakePresentDimensionColumns(app, s.MissingDimensionColumns)) {
    s.FormerDimensionColumns = std::move(*present);
  } else {
    LogWarnf(ctx, "error checking missing dimension columns in GetSettings: %v", present.error());
  }
  return s;
}

// Answers false when no project is loaded, when GetSettings fails for any reason, or when
// ConnectedBucket is empty. A settings read error therefore looks the same as a project with no
// connection.
bool isProjectConnected(App& app) {
  if (!app.IsProjectLoaded()) return false;
  auto s = GetSettings(app);
  return s && !s->ConnectedBucket.empty();
}

// Writes back every key in kKeys from saved. A key missing from saved is written as an empty
// value, which clears anything set after the snapshot. Keys outside this list are not touched.
util::Error revertSettings(App& app, const std::map<std::string, std::string>& saved) {
  // The array's declared size must be raised along with any added key; the compiler rejects more
  // initializers than the size allows.
  static constexpr std::array<std::string_view, 35> kKeys = {"ActiveCategorizationSetting",
                                                             "ActiveTabSetting",
                                                             "TotalRowCount",
                                                             "ConnectedBucket",
                                                             "ConnectedOrgID",
                                                             "ConnectedLumexSetup",
                                                             "E2ETransactionSettings",
                                                             "E2EImportedDateTime",
                                                             "MyAnalysisSettings",
                                                             "OverViewSettings",
                                                             "FixedSlicerSettings",
                                                             "ShownColumnsSetting",
                                                             "ExpandColumnsSettings",
                                                             "CrossTableSettings",
                                                             "ChosenSlicersSettings",
                                                             "FixedColumnsSetting",
                                                             "SumViewSettings",
                                                             "SelectedSumViewColumnSetting",
                                                             "DataViewSettings",
                                                             "CategorizationSettings",
                                                             "InfoViewSettings",
                                                             "ImportedFilename",
                                                             "ImportedDateTime",
                                                             "ImportedFileModifiedDateTime",
                                                             "ImportColumns",
                                                             "ImportDateFormat",
                                                             "ImportDecimalSeparator",
                                                             "ImportEncoding",
                                                             "ImportFileType",
                                                             "ImportFirstLineContainsNames",
                                                             "ImportSheetName",
                                                             "ImportTextQualifier",
                                                             "ImportThousandSeparator",
                                                             "ImportFieldDelimiter",
                                                             kMissingDimensionColumnsKey};
  auto loaded = app.RequireProject("revertSettings");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  for (std::string_view key : kKeys) {
    auto it = saved.find(std::string(key));
    std::string value = it == saved.end() ? std::string() : it->second;
    // Returns at the first failed write. Keys earlier in kKeys are already written by then, so a
    // failure leaves the settings partly reverted.
    if (util::Error err = open.Project->UpdateSettingTx(open.projectCtx, key, value)) return err;
  }
  // Every key in kKeys was written, either from saved or as an empty value.
  return {};
}

}  // namespace app
