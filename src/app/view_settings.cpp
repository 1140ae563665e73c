// The backend's reads of the view documents, and the operations that follow a column
// rename or removal through each of them.

#include "app/app.hpp"
#include "app/logger/logger.hpp"
#include "app/settings_access.hpp"
#include "util/format.hpp"

namespace app {

namespace detail {

// With no project loaded the result is an absent value, not an error. When the project lacks the
// key, the result is an empty string. A key stored with empty text gives the same empty string, so
// the two cases cannot be told apart.
util::Result<std::optional<std::string>> StoredSetting(App& app, std::string_view key) {
  const OpenProject open = app.Current();
  if (!open.Project) return std::optional<std::string>();
  auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
  if (!raw) return util::Fail(raw.error());
  auto it = raw->find(std::string(key));
  // The key is copied into a std::string for the lookup in the settings map.
  return std::optional<std::string>(it == raw->end() ? std::string() : it->second);
}

}  // namespace detail

namespace {

using detail::ClearField;
using detail::RenameField;
using detail::SameColumn;

// Parsers that return a document directly pass it through unchanged.
template <typename T>
T Unwrap(T value) {
  return value;
}
// Parsers that return an optional list give an empty list when it is absent, so readers always see
// a list.
template <typename T>
std::vector<T> Unwrap(std::optional<std::vector<T>> value) {
  return value ? std::move(*value) : std::vector<T>();
}

// A read of one view document: "project not loaded" without a project, the empty
// result for an absent or empty key, else the parsed document.
template <typename Out, typename Parse>
util::Result<Out> ReadDocument(App& app, std::string_view op, std::string_view key, std::string_view what,
                               Parse parse) {
  // Both the log context and the open-project snapshot are taken once, so every step of this read
  // uses the same project.
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  if (!open.Project) {
    // Unlike StoredSetting, a missing project is an error here and is logged as a warning.
    logger::LogWarnf(ctx, util::Format("project not loaded in %s", op));
    return util::Fail(util::Error("project not loaded"));
  }
  auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
  if (!raw) {
    // After util::Format the doubled "%%v" becomes "%v", which the logger then fills with the
    // error. For example, op "GetKpiViewSettings" gives "error getting raw settings in
    // GetKpiViewSettings: %v".
    logger::LogErrorf(ctx, util::Format("error getting raw settings in %s: %%v", op), raw.error());
    return util::Fail(raw.error());
  }
  auto it = raw->find(std::string(key));
  // A missing key and an empty stored text both give Out{} (the empty list or a default document)
  // without calling the parser or logging.
  if (it == raw->end() || it->second.empty()) return Out{};
  auto parsed = parse(it->second);
  if (!parsed) {
    // Parse failures are logged with the document description and the operation name, and the
    // parser's error is returned unchanged.
    logger::LogErrorf(ctx, util::Format("error parsing %s in %s: %%v", what, op), parsed.error());
    return util::Fail(parsed.error());
  }
  return Unwrap(std::move(*parsed));
}

// Rewrites one list document after a column rename. A failed read passes its error straight
// through. Using |= evaluates RenameField for every item, so all matching items are renamed. A
// write happens only when at least one item changed, so an unaffected list costs no write.
template <typename T, typename F>
util::Error RenameInList(App& app, std::string_view key, util::Result<std::vector<T>> list, F field,
                         const std::string& old_name, const std::string& new_name) {
  if (!list) return list.error();
  bool changed = false;
  for (T& item : *list) changed |= RenameField(field(item), old_name, new_name);
  if (!changed) return {};
  return app.UpdateSetting(key, std::move(*list));
}

template <typename T, typename F>
util::Error RemoveFromList(App& app, std::string_view key, util::Result<std::vector<T>> list, F field,
                           const std::string& name) {
  if (!list) return list.error();
  // erase_if returns how many items it removed; zero means nothing matched, and nothing is
  // written.
  if (std::erase_if(*list, [&](T& item) { return SameColumn(field(item), name); }) == 0) return {};
  return app.UpdateSetting(key, std::move(*list));
}

}  // namespace

// ---- reads ----

util::Result<std::vector<settings::ShownColumnSetting>> App::GetShownColumnsSettings() {
  // Each read pairs a setting key with its parser; the op name and description only shape the log
  // messages.
  return ReadDocument<std::vector<settings::ShownColumnSetting>>(*this, "GetShownColumnsSettings",
                                                                  settings::kShownColumnsSettingKey,
                                                                  "shown columns settings",
                                                                  settings::ParseShownColumnsSettingsXML);
}

util::Result<std::vector<settings::ExpandColumnSetting>> App::GetExpandColumnsSettings() {
  return ReadDocument<std::vector<settings::ExpandColumnSetting>>(*this, "GetExpandColumnsSettings",
                                                                   settings::kExpandColumnsSettingsKey,
                                                                   "expand columns settings",
                                                                   settings::ParseExpandColumnsSettingsXML);
}

util::Result<std::vector<settings::FixedColumnSetting>> App::GetFixedColumnsSettings() {
  return ReadDocument<std::vector<settings::FixedColumnSetting>>(*this, "GetFixedColumnsSettings",
                                                                  settings::kFixedColumnsSettingKey,
                                                                  "fixed columns settings",
                                                                  settings::ParseFixedColumnsSettingsXML);
}

util::Result<std::vector<settings::KpiViewSettings>> App::GetKpiViewSettings() {
  return ReadDocument<std::vector<settings::KpiViewSettings>>(*this, "GetKpiViewSettings",
                                                               settings::kKpiViewSettingsKey, "kpi view settings",
                                                               settings::ParseKpiViewSettingsXML);
}

util::Result<std::vector<settings::FixedSlicerSetting>> App::GetFixedSlicerSettings() {
  return ReadDocument<std::vector<settings::FixedSlicerSetting>>(*this, "GetFixedSlicerSettings",
                                                                  settings::kFixedSlicerSettingsKey,
                                                                  "fixed slicer settings",
                                                                  settings::ParseFixedSlicerSettingsXML);
}

util::Result<settings::CrossTableSettings> App::GetCrossTableSettings() {
  return ReadDocument<settings::CrossTableSettings>(*this, "GetCrossTableSettings", settings::kCrossTableSettingsKey,
                                                    "crosstable settings", settings::ParseCrossTableSettingsXML);
}

util::Result<settings::DataViewSettings> App::GetDataViewSettings() {
  return ReadDocument<settings::DataViewSettings>(*this, "GetDataViewSettings", settings::kDataViewSettingsKey,
                                                  "data view settings", settings::ParseDataViewSettingsXML);
}

util::Result<settings::InfoViewSettings> App::GetInfoViewSettings() {
  return ReadDocument<settings::InfoViewSettings>(*this, "GetInfoViewSettings", settings::kInfoViewSettingsKey,
                                                  "info view settings", settings::ParseInfoViewSettingsXML);
}

// ---- renames ----

util::Error App::renameColumnInShownColumnsSettings(const std::string& old_name, const std::string& new_name) {
  // Each lambda picks the string field of an item that is compared with the old name and renamed.
  return RenameInList(*this, settings::kShownColumnsSettingKey, GetShownColumnsSettings(),
                      [](settings::ShownColumnSetting& s) -> std::string& { return s.Name; }, old_name, new_name);
}

util::Error App::renameColumnInExpandColumnsSettings(const std::string& old_name, const std::string& new_name) {
  return RenameInList(*this, settings::kExpandColumnsSettingsKey, GetExpandColumnsSettings(),
                      [](settings::ExpandColumnSetting& s) -> std::string& { return s.Name; }, old_name, new_name);
}

util::Error App::renameColumnInFixedColumnsSettings(const std::string& old_name, const std::string& new_name) {
  return RenameInList(*this, settings::kFixedColumnsSettingKey, GetFixedColumnsSettings(),
                      [](settings::FixedColumnSetting& s) -> std::string& { return s.Name; }, old_name, new_name);
}

util::Error App::renameColumnInKPISettings(const std::string& old_name, const std::string& new_name) {
  return RenameInList(*this, settings::kKpiViewSettingsKey, GetKpiViewSettings(),
                      [](settings::KpiViewSettings& s) -> std::string& { return s.ColumnName; }, old_name, new_name);
}

util::Error App::renameColumnInFixedSlicerSettings(const std::string& old_name, const std::string& new_name) {
  return RenameInList(*this, settings::kFixedSlicerSettingsKey, GetFixedSlicerSettings(),
                      [](settings::FixedSlicerSetting& s) -> std::string& { return s.Column; }, old_name, new_name);
}

util::Error App::renameColumnInDataViewSettings(const std::string& old_name, const std::string& new_name) {
  // A failed read is returned before anything is written.
  auto doc = GetDataViewSettings();
  if (!doc) return doc.error();
  // The data view has a single sort column; RenameField reports whether it changed, and only a
  // change leads to a write.
  if (!RenameField(doc->SortColumn, old_name, new_name)) return {};
  return UpdateSetting(settings::kDataViewSettingsKey, std::move(*doc));
}

util::Error App::renameColumnInCrossTableSettings(const std::string& old_name, const std::string& new_name) {
  // The three fields are checked in the order Content, Vertical, Horizontal.
  auto doc = GetCrossTableSettings();
  if (!doc) return doc.error();
  // One write after each matching field, each holding the changes made so far.
  for (std::string* field : {&doc->Content, &doc->Vertical, &doc->Horizontal}) {
    if (!RenameField(*field, old_name, new_name)) continue;
    // The document is passed without std::move because later iterations keep editing it. If both
    // Content and Horizontal match, the second write holds both renames. A failed second write
    // returns with the first already stored.
    if (util::Error err = UpdateSetting(settings::kCrossTableSettingsKey, *doc)) return err;
  }
  return {};
}

util::Error App::renameColumnInInfoViewSettings(const std::string& old_name, const std::string& new_name) {
  auto doc = GetInfoViewSettings();
  if (!doc) return doc.error();
  // The description column and both shown-column lists all add to one changed flag, so there is at
  // most one write for the whole document.
  bool changed = RenameField(doc->DescriptionColumn, old_name, new_name);
  for (auto* list : {&doc->ShownColumnsLeft, &doc->ShownColumnsRight}) {
    for (std::string& name : *list) changed |= RenameField(name, old_name, new_name);
  }
  if (!changed) return {};
  return UpdateSetting(settings::kInfoViewSettingsKey, std::move(*doc));
}

// ---- removals ----

util::Error App::removeColumnFromShownColumnsSettings(const std::string& name) {
  // Removal drops every item whose field matches by SameColumn, then writes once if any item went.
  return RemoveFromList(*this, settings::kShownColumnsSettingKey, GetShownColumnsSettings(),
                        [](settings::ShownColumnSetting& s) -> std::string& { return s.Name; }, name);
}

util::Error App::removeColumnFromExpandColumnsSettings(const std::string& name) {
  return RemoveFromList(*this, settings::kExpandColumnsSettingsKey, GetExpandColumnsSettings(),
                        [](settings::ExpandColumnSetting& s) -> std::string& { return s.Name; }, name);
}

util::Error App::removeColumnFromFixedColumnsSettings(const std::string& name) {
  return RemoveFromList(*this, settings::kFixedColumnsSettingKey, GetFixedColumnsSettings(),
                        [](settings::FixedColumnSetting& s) -> std::string& { return s.Name; }, name);
}

util::Error App::removeColumnFromKPISettings(const std::string& name) {
  return RemoveFromList(*this, settings::kKpiViewSettingsKey, GetKpiViewSettings(),
                        [](settings::KpiViewSettings& s) -> std::string& { return s.ColumnName; }, name);
}

util::Error App::removeColumnFromFixedSlicerSettings(const std::string& name) {
  return RemoveFromList(*this, settings::kFixedSlicerSettingsKey, GetFixedSlicerSettings(),
                        [](settings::FixedSlicerSetting& s) -> std::string& { return s.Column; }, name);
}

util::Error App::removeColumnFromDataViewSettings(const std::string& name) {
  auto doc = GetDataViewSettings();
  if (!doc) return doc.error();
  // ClearField reports whether the sort column matched and was cleared; if it did not, nothing is
  // written.
  if (!ClearField(doc->SortColumn, name)) return {};
  return UpdateSetting(settings::kDataViewSettingsKey, std::move(*doc));
}

util::Error App::removeColumnFromCrossTableSettings(const std::string& name) {
  auto doc = GetCrossTableSettings();
  if (!doc) return doc.error();
  // The same per-field write pattern as the cross-table rename: each cleared field is written at
  // once, and a failed write stops the loop.
  for (std::string* field : {&doc->Content, &doc->Vertical, &doc->Horizontal}) {
    if (!ClearField(*field, name)) continue;
    if (util::Error err = UpdateSetting(settings::kCrossTableSettingsKey, *doc)) return err;
  }
  return {};
}

util::Error App::removeColumnFromInfoViewSettings(const std::string& name) {
  auto doc = GetInfoViewSettings();
  if (!doc) return doc.error();
  bool changed = ClearField(doc->DescriptionColumn, name);
  for (auto* list : {&doc->ShownColumnsLeft, &doc->ShownColumnsRight}) {
    // Matching names are erased from both lists. Removing any entry, or clearing the description
    // column, sets changed.
    changed |= std::erase_if(*list, [&](const std::string& n) { return SameColumn(n, name); }) > 0;
  }
  if (!changed) return {};
  return UpdateSetting(settings::kInfoViewSettingsKey, std::move(*doc));
}

// ---- the chains ----

util::Error App::renameColumnInSettings(const std::string& old_name, const std::string& new_name) {
  using Step = util::Error (App::*)(const std::string&, const std::string&);
  // The steps run in this order. The first error stops the chain, so documents already updated by
  // earlier steps stay written and later steps do not run.
  static constexpr Step kSteps[] = {
      &App::renameColumnInActiveCategorizationSetting, &App::renameColumnInKPISettings,
      &App::renameColumnInShownColumnsSettings,        &App::renameColumnInExpandColumnsSettings,
      &App::renameColumnInFixedColumnsSettings,        &App::renameColumnInDataViewSettings,
      &App::renameColumnInOverviewSettings,            &App::renameColumnInCrossTableSettings,
      &App::renameColumnInFixedSlicerSettings,         &App::renameColumnInCategorizationSettings,
      &App::renameColumnInE2ETransactionSettings,      &App::renameColumnInInfoViewSettings,
      &App::renameColumnInSimulationSettings,
  };
  for (Step step : kSteps) {
    // Each step is called through a member pointer on this App.
    if (util::Error err = (this->*step)(old_name, new_name)) return err;
  }
  return {};
}

util::Error App::removeColumnFromSettings(const std::string& name) {
  using Step = util::Error (App::*)(const std::string&);
  // The removal chain visits the same documents in the same order as the rename chain.
  static constexpr Step kSteps[] = {
      &App::removeColumnFromActiveCategorizationSetting, &App::removeColumnFromKPISettings,
      &App::removeColumnFromShownColumnsSettings,        &App::removeColumnFromExpandColumnsSettings,
      &App::removeColumnFromFixedColumnsSettings,        &App::removeColumnFromDataViewSettings,
      &App::removeColumnFromOverviewSettings,            &App::removeColumnFromCrossTableSettings,
      &App::removeColumnFromFixedSlicerSettings,         &App::removeColumnFromCategorizationSettings,
      &App::removeColumnFromE2ETransactionSettings,      &App::removeColumnFromInfoViewSettings,
      &App::removeColumnFromSimulationSettings,
  };
  for (Step step : kSteps) {
    // As with renames, a failure leaves earlier removals stored and skips the rest.
    if (util::Error err = (this->*step)(name)) return err;
  }
  return {};
}

}  // namespace app
