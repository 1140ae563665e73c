// The backend's reads of the view documents, and the operations that follow a column
// rename or removal through each of them.

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/views.hpp"
#include "util/format.hpp"

namespace app {

namespace detail {

// Returns nullopt when no project is open. Otherwise it returns the raw stored text for key, and
// an absent key gives an engaged empty string. This differs from ReadStoredDocument, which treats
// an absent key and an empty value alike.
util::Result<std::optional<std::string>> StoredSetting(App& app, std::string_view key) {
  const OpenProject open = app.Current();
  if (!open.Project) return std::optional<std::string>();
  auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
  if (!raw) return util::Fail(raw.error());
  auto it = raw->find(std::string(key));
  return std::optional<std::string>(it == raw->end() ? std::string() : it->second);
}

}  // namespace detail

namespace {

using detail::ClearField;
using detail::RenameField;
using detail::SameColumn;

// Parsers that return the document directly pass through unchanged. Parsers returning an optional
// vector (the overload below) have nullopt collapsed to an empty vector, so Out is always a plain
// vector or struct.
template <typename T>
T Unwrap(T value) {
  return value;
}
template <typename T>
std::vector<T> Unwrap(std::optional<std::vector<T>> value) {
  return value ? std::move(*value) : std::vector<T>();
}

// A read of one view document: "project not loaded" without a project, nullopt for an
// absent or empty key, else the parsed document.
template <typename Out, typename Parse>
util::Result<std::optional<Out>> ReadStoredDocument(App& app, std::string_view op, std::string_view key,
                                                    std::string_view what, Parse parse) {
  // The context is taken once so that both error logs below use the same one.
  const util::Context ctx = app.Ctx().ctx;
  // Without a loaded project, this fails with the error RequireProject builds from op, and nothing
  // is logged here.
  auto loaded = app.RequireProject(op);
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
  if (!raw) {
    // Format turns %%v into %v, which LogErrorf then fills with the error. For example, op
    // "GetKpiViewSettings" logs "error getting raw settings in GetKpiViewSettings: %v" with the
    // error in place of %v.
    LogErrorf(ctx, util::Format("error getting raw settings in %s: %%v", op), raw.error());
    return util::Fail(raw.error());
  }
  auto it = raw->find(std::string(key));
  // A missing key and a stored empty string both mean "no document" rather than a parse failure.
  if (it == raw->end() || it->second.empty()) return std::optional<Out>();
  auto parsed = parse(it->second);
  if (!parsed) {
    LogErrorf(ctx, util::Format("error parsing %s in %s: %%v", what, op), parsed.error());
    return util::Fail(parsed.error());
  }
  return std::optional<Out>(Unwrap(std::move(*parsed)));
}

// The same, with the empty result for an absent or empty key.
template <typename Out, typename Parse>
util::Result<Out> ReadDocument(App& app, std::string_view op, std::string_view key, std::string_view what,
                               Parse parse) {
  auto stored = ReadStoredDocument<Out>(app, op, key, what, parse);
  if (!stored) return util::Fail(stored.error());
  // An absent document becomes a default-constructed Out: an empty vector for the list documents,
  // default fields for the struct ones.
  return stored->value_or(Out{});
}

// Takes the read result directly, so a failed read is returned as the rename's error. The document
// is written back once, and only if at least one item matched.
template <typename T, typename F>
util::Error RenameInList(App& app, std::string_view key, util::Result<std::vector<T>> list, F field,
                         const std::string& old_name, const std::string& new_name) {
  if (!list) return list.error();
  bool changed = false;
  // Uses |= rather than ||, so RenameField runs on every item even after an earlier match.
  for (T& item : *list) changed |= RenameField(field(item), old_name, new_name);
  if (!changed) return {};
  return UpdateSetting(app, key, std::move(*list));
}

template <typename T, typename F>
util::Error RemoveFromList(App& app, std::string_view key, util::Result<std::vector<T>> list, F field,
                           const std::string& name) {
  if (!list) return list.error();
  // erase_if returns the number of removed items. Zero means no item named the column, so nothing
  // is written.
  if (std::erase_if(*list, [&](T& item) { return SameColumn(field(item), name); }) == 0) return {};
  return UpdateSetting(app, key, std::move(*list));
}

}  // namespace

// ---- reads ----

util::Result<std::vector<settings::ShownColumnSetting>> ShownColumnsOrDefault(
    App& app, std::vector<settings::ShownColumnSetting> stored) {
  // A non-empty stored list is used as is. Only an empty or absent one is replaced by defaults
  // from the state table catalogue.
  if (!stored.empty()) return stored;
  auto catalogue = getStateTableColumnsWithType(app);
  if (!catalogue) return util::Fail(catalogue.error());
  std::vector<settings::ShownColumnSetting> shown;
  for (const auto& c : catalogue->first) {
    // Takes the first kDefaultShownColumns catalogue columns in catalogue order. A catalogue with
    // fewer columns gives all of them.
    if (shown.size() == kDefaultShownColumns) break;
    shown.push_back({c.Name, c.Type});
  }
  return shown;
}

// Every shown column goes into the left list. The right list and the description column keep their
// defaults.
settings::InfoViewSettings DefaultInfoView(const std::vector<settings::ShownColumnSetting>& shown) {
  settings::InfoViewSettings info;
  for (const auto& c : shown) info.ShownColumnsLeft.push_back(c.Name);
  return info;
}

util::Result<std::vector<settings::ShownColumnSetting>> GetShownColumnsSettings(App& app) {
  auto stored = ReadDocument<std::vector<settings::ShownColumnSetting>>(
      app, "GetShownColumnsSettings", settings::kShownColumnsSettingKey, "shown columns settings",
      settings::ParseShownColumnsSettingsXML);
  if (!stored) return stored;
  // When nothing is stored, the result is the catalogue default. So a rename or removal that
  // matches writes that default list as the stored document.
  auto shown = ShownColumnsOrDefault(app, std::move(*stored));
  if (!shown)
    LogErrorf(app.Ctx().ctx, "error getting state table columns in GetShownColumnsSettings: %v", shown.error());
  return shown;
}

util::Result<std::vector<settings::ExpandColumnSetting>> GetExpandColumnsSettings(App& app) {
  return ReadDocument<std::vector<settings::ExpandColumnSetting>>(
      app, "GetExpandColumnsSettings", settings::kExpandColumnsSettingsKey, "expand columns settings",
      settings::ParseExpandColumnsSettingsXML);
}

util::Result<std::vector<settings::FixedColumnSetting>> GetFixedColumnsSettings(App& app) {
  return ReadDocument<std::vector<settings::FixedColumnSetting>>(
      app, "GetFixedColumnsSettings", settings::kFixedColumnsSettingKey, "fixed columns settings",
      settings::ParseFixedColumnsSettingsXML);
}

util::Result<std::vector<settings::KpiViewSettings>> GetKpiViewSettings(App& app) {
  return ReadDocument<std::vector<settings::KpiViewSettings>>(app, "GetKpiViewSettings", settings::kKpiViewSettingsKey,
                                                              "kpi view settings", settings::ParseKpiViewSettingsXML);
}

util::Result<std::vector<settings::FixedSlicerSetting>> GetFixedSlicerSettings(App& app) {
  return ReadDocument<std::vector<settings::FixedSlicerSetting>>(
      app, "GetFixedSlicerSettings", settings::kFixedSlicerSettingsKey, "fixed slicer settings",
      settings::ParseFixedSlicerSettingsXML);
}

util::Result<settings::CrossTableSettings> GetCrossTableSettings(App& app) {
  return ReadDocument<settings::CrossTableSettings>(app, "GetCrossTableSettings", settings::kCrossTableSettingsKey,
                                                    "crosstable settings", settings::ParseCrossTableSettingsXML);
}

util::Result<settings::DataViewSettings> GetDataViewSettings(App& app) {
  return ReadDocument<settings::DataViewSettings>(app, "GetDataViewSettings", settings::kDataViewSettingsKey,
                                                  "data view settings", settings::ParseDataViewSettingsXML);
}

util::Result<settings::InfoViewSettings> GetInfoViewSettings(App& app) {
  auto stored =
      ReadStoredDocument<settings::InfoViewSettings>(app, "GetInfoViewSettings", settings::kInfoViewSettingsKey,
                                                     "info view settings", settings::ParseInfoViewSettingsXML);
  if (!stored) return util::Fail(stored.error());
  // A stored info view wins. Otherwise the default is derived from the shown columns, which may
  // themselves be catalogue defaults.
  if (*stored) return std::move(**stored);
  auto shown = GetShownColumnsSettings(app);
  if (!shown) return util::Fail(shown.error());
  return DefaultInfoView(*shown);
}

// ---- renames ----

util::Error renameColumnInShownColumnsSettings(App& app, const std::string& old_name, const std::string& new_name) {
  return RenameInList(
      app, settings::kShownColumnsSettingKey, GetShownColumnsSettings(app),
      [](settings::ShownColumnSetting& s) -> std::string& { return s.Name; }, old_name, new_name);
}

util::Error renameColumnInExpandColumnsSettings(App& app, const std::string& old_name, const std::string& new_name) {
  return RenameInList(
      app, settings::kExpandColumnsSettingsKey, GetExpandColumnsSettings(app),
      [](settings::ExpandColumnSetting& s) -> std::string& { return s.Name; }, old_name, new_name);
}

util::Error renameColumnInFixedColumnsSettings(App& app, const std::string& old_name, const std::string& new_name) {
  return RenameInList(
      app, settings::kFixedColumnsSettingKey, GetFixedColumnsSettings(app),
      [](settings::FixedColumnSetting& s) -> std::string& { return s.Name; }, old_name, new_name);
}

util::Error renameColumnInKPISettings(App& app, const std::string& old_name, const std::string& new_name) {
  return RenameInList(
      app, settings::kKpiViewSettingsKey, GetKpiViewSettings(app),
      [](settings::KpiViewSettings& s) -> std::string& { return s.ColumnName; }, old_name, new_name);
}

util::Error renameColumnInFixedSlicerSettings(App& app, const std::string& old_name, const std::string& new_name) {
  return RenameInList(
      app, settings::kFixedSlicerSettingsKey, GetFixedSlicerSettings(app),
      [](settings::FixedSlicerSetting& s) -> std::string& { return s.Column; }, old_name, new_name);
}

util::Error renameColumnInDataViewSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto doc = GetDataViewSettings(app);
  if (!doc) return doc.error();
  // Only the sort column refers to a column here, so the document is written only when it matched.
  if (!RenameField(doc->SortColumn, old_name, new_name)) return {};
  return UpdateSetting(app, settings::kDataViewSettingsKey, std::move(*doc));
}

util::Error renameColumnInCrossTableSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto doc = GetCrossTableSettings(app);
  if (!doc) return doc.error();
  // One write after each matching field, each holding the changes made so far.
  for (std::string* field : {&doc->Content, &doc->Vertical, &doc->Horizontal}) {
    if (!RenameField(*field, old_name, new_name)) continue;
    // A failed write returns at once. Fields already written stay renamed, and later fields are
    // not processed.
    if (util::Error err = UpdateSetting(app, settings::kCrossTableSettingsKey, *doc)) return err;
  }
  return {};
}

util::Error renameColumnInInfoViewSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto doc = GetInfoViewSettings(app);
  if (!doc) return doc.error();
  // The description column and both shown lists are all renamed before the single write. changed
  // records a match in any of them.
  bool changed = RenameField(doc->DescriptionColumn, old_name, new_name);
  for (auto* list : {&doc->ShownColumnsLeft, &doc->ShownColumnsRight}) {
    for (std::string& name : *list) changed |= RenameField(name, old_name, new_name);
  }
  if (!changed) return {};
  return UpdateSetting(app, settings::kInfoViewSettingsKey, std::move(*doc));
}

// ---- removals ----

util::Error removeColumnFromShownColumnsSettings(App& app, const std::string& name) {
  return RemoveFromList(
      app, settings::kShownColumnsSettingKey, GetShownColumnsSettings(app),
      [](settings::ShownColumnSetting& s) -> std::string& { return s.Name; }, name);
}

util::Error removeColumnFromExpandColumnsSettings(App& app, const std::string& name) {
  return RemoveFromList(
      app, settings::kExpandColumnsSettingsKey, GetExpandColumnsSettings(app),
      [](settings::ExpandColumnSetting& s) -> std::string& { return s.Name; }, name);
}

util::Error removeColumnFromFixedColumnsSettings(App& app, const std::string& name) {
  return RemoveFromList(
      app, settings::kFixedColumnsSettingKey, GetFixedColumnsSettings(app),
      [](settings::FixedColumnSetting& s) -> std::string& { return s.Name; }, name);
}

util::Error removeColumnFromKPISettings(App& app, const std::string& name) {
  return RemoveFromList(
      app, settings::kKpiViewSettingsKey, GetKpiViewSettings(app),
      [](settings::KpiViewSettings& s) -> std::string& { return s.ColumnName; }, name);
}

util::Error removeColumnFromFixedSlicerSettings(App& app, const std::string& name) {
  return RemoveFromList(
      app, settings::kFixedSlicerSettingsKey, GetFixedSlicerSettings(app),
      [](settings::FixedSlicerSetting& s) -> std::string& { return s.Column; }, name);
}

util::Error removeColumnFromDataViewSettings(App& app, const std::string& name) {
  auto doc = GetDataViewSettings(app);
  if (!doc) return doc.error();
  // The sort column is written back only when ClearField reports that it named the removed column.
  if (!ClearField(doc->SortColumn, name)) return {};
  return UpdateSetting(app, settings::kDataViewSettingsKey, std::move(*doc));
}

util::Error removeColumnFromCrossTableSettings(App& app, const std::string& name) {
  auto doc = GetCrossTableSettings(app);
  if (!doc) return doc.error();
  for (std::string* field : {&doc->Content, &doc->Vertical, &doc->Horizontal}) {
    // Each matching field is cleared and written in turn, as in the rename. A failed write stops
    // before the remaining fields.
    if (!ClearField(*field, name)) continue;
    if (util::Error err = UpdateSetting(app, settings::kCrossTableSettingsKey, *doc)) return err;
  }
  return {};
}

util::Error removeColumnFromInfoViewSettings(App& app, const std::string& name) {
  auto doc = GetInfoViewSettings(app);
  if (!doc) return doc.error();
  // The description column is cleared, but matching entries in the shown lists are removed
  // outright rather than cleared.
  bool changed = ClearField(doc->DescriptionColumn, name);
  for (auto* list : {&doc->ShownColumnsLeft, &doc->ShownColumnsRight}) {
    changed |= std::erase_if(*list, [&](const std::string& n) { return SameColumn(n, name); }) > 0;
  }
  if (!changed) return {};
  return UpdateSetting(app, settings::kInfoViewSettingsKey, std::move(*doc));
}

// ---- the chains ----

util::Error renameColumnInSettings(App& app, const std::string& old_name, const std::string& new_name) {
  using Step = util::Error (*)(App&, const std::string&, const std::string&);
  // Steps run in this fixed order, each reading and writing its own document. A step runs whatever
  // earlier steps returned.
  static constexpr Step kSteps[] = {
      renameColumnInActiveCategorizationSetting,
      renameColumnInKPISettings,
      renameColumnInShownColumnsSettings,
      renameColumnInExpandColumnsSettings,
      renameColumnInFixedColumnsSettings,
      renameColumnInDataViewSettings,
      renameColumnInOverviewSettings,
      renameColumnInCrossTableSettings,
      renameColumnInFixedSlicerSettings,
      renameColumnInCategorizationSettings,
      renameColumnInE2ETransactionSettings,
      renameColumnInInfoViewSettings,
      renameColumnInSimulationSettings,
      renameColumnInMissingDimensionColumns,
  };
  // A document that cannot be decoded does not keep the others from following.
  util::Error first;
  for (Step step : kSteps) {
    // Only the first error is kept. For example, if both the KPI and cross table steps fail, the
    // caller sees the KPI error and the later one is dropped.
    if (util::Error err = step(app, old_name, new_name); err && !first) first = err;
  }
  return first;
}

namespace {

// Every settings step of a removal; the KPI tiles and the cross table only when views_too.
util::Error RemoveFromSettings(App& app, const std::string& name, bool views_too) {
  using Step = util::Error (*)(App&, const std::string&);
  // view marks the steps that a dropped column skips.
  struct Entry {
    Step step;
    bool view;
  };
  static constexpr Entry kSteps[] = {
      {removeColumnFromActiveCategorizationSetting, false},
      {removeColumnFromKPISettings, true},
      {removeColumnFromShownColumnsSettings, false},
      {removeColumnFromExpandColumnsSettings, false},
      {removeColumnFromFixedColumnsSettings, false},
      {removeColumnFromDataViewSettings, false},
      {removeColumnFromOverviewSettings, false},
      {removeColumnFromCrossTableSettings, true},
      {removeColumnFromFixedSlicerSettings, false},
      {removeColumnFromCategorizationSettings, false},
      {removeColumnFromE2ETransactionSettings, false},
      {removeColumnFromInfoViewSettings, false},
      {removeColumnFromSimulationSettings, false},
      {removeColumnFromMissingDimensionColumns, false},
  };
  util::Error first;
  for (const Entry& e : kSteps) {
    // For a dropped column the two view steps are skipped and the other twelve still run.
    if (e.view && !views_too) continue;
    if (util::Error err = e.step(app, name); err && !first) first = err;
  }
  return first;
}

}  // namespace

// A full removal runs all fourteen steps, including the KPI tiles and the cross table.
util::Error removeColumnFromSettings(App& app, const std::string& name) { return RemoveFromSettings(app, name, true); }

util::Error removeDroppedColumnFromSettings(App& app, const std::string& name) {
  // Leaves the KPI tiles and the cross table referring to the dropped column. Every other settings
  // document is cleaned.
  return RemoveFromSettings(app, name, false);
}

}  // namespace app
