// The model's calculated columns and categorizations, and the model editor's hooks
// that follow a column through the active categorization, the categorization
// settings and the overview.

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"

namespace app {

using detail::ClearField;
using detail::RenameField;
using detail::SameColumn;

namespace {

// Builds the key once, on the first call, and returns the same string afterwards.
// GetCategorizations uses it both to look up and to store the list, so the two always agree.
const std::string& CategorizationsCacheKey() {
  static const std::string key = cache::GenerateCacheKey("GetCategorizations");
  return key;
}

// Copies the current open project and its context by value. It fails with ErrProjectNotLoaded when
// no project is open, and otherwise extracts the model through that project's context.
util::Result<legacy::XmlModel> ReadModel(App& app) {
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  return open.Project->ExtractModelTx(open.projectCtx);
}

}  // namespace

// Reads the model again on each call, with no cache. It keeps the calculated-column nodes in model
// order and returns an empty vector when there are none.
util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> GetCalculatedColumns(App& app) {
  auto model = ReadModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetCalculatedColumns: %v", model.error());
    return util::Fail(model.error());
  }
  std::vector<legacy::XmlElementTypeCalculatedColumn> out;
  for (const auto& node : model->Nodes) {
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn) out.push_back(node.Element.CalculatedColumn);
  }
  return out;
}

// A cache hit returns the stored list without reading the model. The answer is then the model as
// it was when the list was stored.
util::Result<std::vector<legacy::XmlElementTypeCategorization>> GetCategorizations(App& app) {
  using List = std::vector<legacy::XmlElementTypeCategorization>;
  if (auto cached = cache::GetFromCache<List>(CategorizationsCacheKey())) return *cached;
  auto model = ReadModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetCategorizations: %v", model.error());
    return util::Fail(model.error());
  }
  List out;
  for (const auto& node : model->Nodes) {
    if (node.NodeType == legacy::kNodeTypeCategorization) out.push_back(node.Element.Categorization);
  }
  // The list is stored only after a successful read, so a failure is never cached and the next
  // call reads the model again.
  cache::StoreInCache<List>(CategorizationsCacheKey(), out);
  return out;
}

// ---- the active categorization ----

util::Error renameColumnInActiveCategorizationSetting(App& app, const std::string& old_name,
                                                      const std::string& new_name) {
  // An error reading the setting is passed on. A missing value means there is no active
  // categorization to follow.
  auto value = detail::StoredSetting(app, kActiveCategorizationSettingKey);
  if (!value) return value.error();
  // The setting is written only when it names this column, as judged by SameColumn. Other settings
  // are left untouched.
  if (!*value || !SameColumn(**value, old_name)) return {};
  return UpdateSetting(app, kActiveCategorizationSettingKey, new_name);
}

util::Error removeColumnFromActiveCategorizationSetting(App& app, const std::string& name) {
  auto value = detail::StoredSetting(app, kActiveCategorizationSettingKey);
  if (!value) return value.error();
  if (!*value || !SameColumn(**value, name)) return {};
  // The column is removed by storing an empty string under the key, not by deleting the setting.
  return UpdateSetting(app, kActiveCategorizationSettingKey, std::string());
}

// ---- the categorization settings ----

namespace {

// The list stored under CategorizationSettings; empty without a project.
util::Result<std::vector<settings::CategorizationSettings>> ReadCategorizationSettings(App& app) {
  auto text = detail::StoredSetting(app, settings::kCategorizationSettingsKey);
  if (!text) return util::Fail(text.error());
  // A missing or empty setting reads as an empty list, so the callers find nothing to change and
  // write nothing.
  if (!*text || (*text)->empty()) return std::vector<settings::CategorizationSettings>();
  auto parsed = settings::ParseCategorizationSettingsXML(**text);
  if (!parsed) return util::Fail(parsed.error());
  // When the parse succeeds but yields no value, the result is an empty list.
  return parsed->value_or(std::vector<settings::CategorizationSettings>());
}

util::Result<settings::OverviewSettings> ReadOverviewSettings(App& app) {
  auto text = detail::StoredSetting(app, settings::kOverviewSettingsKey);
  if (!text) return util::Fail(text.error());
  // With nothing stored, the default OverviewSettings are used. RenameField and ClearField then
  // find nothing in them, so nothing is written.
  if (!*text || (*text)->empty()) return settings::OverviewSettings{};
  return settings::ParseOverviewSettingsXML(**text);
}

}  // namespace

util::Error renameColumnInCategorizationSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto list = ReadCategorizationSettings(app);
  if (!list) return list.error();
  // Uses bitwise |= rather than ||, so every entry's two fields are renamed even after the first
  // change is found.
  bool changed = false;
  for (auto& entry : *list) {
    changed |= RenameField(entry.Categorization, old_name, new_name);
    changed |= RenameField(entry.MasterCategorization, old_name, new_name);
  }
  if (!changed) return {};
  // The whole list is written back, and only when at least one field changed.
  return UpdateSetting(app, settings::kCategorizationSettingsKey, std::move(*list));
}

util::Error removeColumnFromCategorizationSettings(App& app, const std::string& name) {
  auto list = ReadCategorizationSettings(app);
  if (!list) return list.error();
  bool changed = std::erase_if(*list, [&](const settings::CategorizationSettings& e) {
                   return SameColumn(e.Categorization, name);
                 }) > 0;
  for (auto& entry : *list) changed |= ClearField(entry.MasterCategorization, name);
  if (!changed) return {};
  return UpdateSetting(app, settings::kCategorizationSettingsKey, std::move(*list));
}

// ---- the overview ----

util::Error renameColumnInOverviewSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto doc = ReadOverviewSettings(app);
  if (!doc) return doc.error();
  // RenameField reports whether it changed anything. Without a change, the settings are not
  // written.
  if (!RenameField(doc->Content, old_name, new_name)) return {};
  return UpdateSetting(app, settings::kOverviewSettingsKey, std::move(*doc));
}

util::Error removeColumnFromOverviewSettings(App& app, const std::string& name) {
  auto doc = ReadOverviewSettings(app);
  if (!doc) return doc.error();
  // The Content field is cleared, not the whole overview, and it is written back only when
  // ClearField made a change.
  if (!ClearField(doc->Content, name)) return {};
  return UpdateSetting(app, settings::kOverviewSettingsKey, std::move(*doc));
}

}  // namespace app
