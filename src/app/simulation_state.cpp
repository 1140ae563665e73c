// The simulation's shared state (its context and the active sliced table) and the
// hooks that follow a column through the simulation and end-to-end documents.

#include "app/app.hpp"
#include "app/settings_access.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

using detail::ClearField;
using detail::RenameField;
using detail::SameColumn;

// The cancel function is taken out under the lock but called after it is released, so the lock is
// not held while the cancel runs. A fresh context is then derived from the project context for the
// next simulation request.
void App::CancelGetSimulationData() {
  util::Context::CancelFunc cancel;
  {
    std::unique_lock lock(simAllMu);
    cancel = std::move(simAllCancel);
    simAllCtx.reset();
    simAllCancel = nullptr;
  }
  if (cancel) cancel();
  const OpenProject open = Current();
  std::unique_lock lock(simAllMu);
  // Another thread may have created a context between the two lock sections; it is kept rather
  // than replaced, so only one live context exists.
  if (!simAllCtx || !simAllCancel) {
    auto [ctx, c] = util::WithCancel(open.projectCtx);
    simAllCtx = ctx;
    simAllCancel = c;
  }
}

// Returns a copy of the current simulation context, read under a shared lock.
std::optional<util::Context> App::SimulationContext() const {
  std::shared_lock lock(simAllMu);
  return simAllCtx;
}

// simActiveMu is held across the drop, so SetSimActiveTable cannot install a new name until the
// old table is gone. Without an open project or an active name, nothing happens. The result of the
// drop is discarded. The name and hash are cleared whether or not the drop succeeded.
void App::invalidateSimSlicedTable() {
  std::unique_lock lock(simActiveMu);
  const OpenProject open = Current();
  if (!open.Project || simActiveTableName.empty()) return;
  // The table name is one the simulation made; it is back-quoted and sanitised all the same.
  (void)open.Project->Db.Exec(open.projectCtx,
                              util::Format("DROP TABLE IF EXISTS `%s`", legacy::SanitizeColumn(simActiveTableName)));
  simActiveTableName.clear();
  simActiveSlicerHash.clear();
}

void App::SetSimActiveTable(std::string name, std::string slicer_hash) {
  std::unique_lock lock(simActiveMu);
  simActiveTableName = std::move(name);
  simActiveSlicerHash = std::move(slicer_hash);
}

// Returns the name and slicer hash as one consistent pair, both read under the same shared lock.
std::pair<std::string, std::string> App::SimActiveTable() const {
  std::shared_lock lock(simActiveMu);
  return {simActiveTableName, simActiveSlicerHash};
}

// ---- documents ----

namespace {

// A read error is passed on. Missing or empty stored text yields a default-constructed document,
// so the rename and remove passes below find nothing to change and write nothing.
template <typename T>
util::Result<T> ReadDoc(App& app, std::string_view key, util::Result<T> (*parse)(std::string_view)) {
  auto text = detail::StoredSetting(app, key);
  if (!text) return util::Fail(text.error());
  if (!*text || (*text)->empty()) return T{};
  return parse(**text);
}

// Renames in one adjustment column; true when anything matched.
bool RenameAdjustment(settings::AdjustmentColumn& c, const std::string& o, const std::string& n) {
  // `|=` always evaluates its right side, so all three fields are renamed even after the first one
  // matches.
  bool changed = RenameField(c.Name, o, n);
  changed |= RenameField(c.OrigName, o, n);
  changed |= RenameField(c.KPI.ColumnName, o, n);
  return changed;
}

// Drops adjustment columns that name the column and empties the KPI column of the
// others; true when anything changed.
bool RemoveFromAdjustments(std::vector<settings::AdjustmentColumn>& list, const std::string& name) {
  // std::erase_if returns the number of removed entries, so any removal marks a change. Columns
  // matching by Name or OrigName are dropped; the remaining ones only lose their KPI column.
  bool changed = std::erase_if(list, [&](const settings::AdjustmentColumn& c) {
                   return SameColumn(c.Name, name) || SameColumn(c.OrigName, name);
                 }) > 0;
  for (auto& c : list) changed |= ClearField(c.KPI.ColumnName, name);
  return changed;
}

}  // namespace

// Visits the primary and secondary edit columns, the top-level adjustments, and each KPI tile's
// column with its adjustments. The document is written back only when something changed.
util::Error App::renameColumnInSimulationSettings(const std::string& old_name, const std::string& new_name) {
  auto doc = ReadDoc(*this, settings::kSimulationSettingsKey, settings::ParseSimulationSettingsXML);
  if (!doc) return doc.error();
  bool changed = RenameField(doc->PrimaryAdjustmentColumnToEdit, old_name, new_name);
  changed |= RenameField(doc->SecondaryAdjustmentColumnToEdit, old_name, new_name);
  for (auto& c : doc->AdjustmentColumns) changed |= RenameAdjustment(c, old_name, new_name);
  for (auto& setup : doc->KPISetups) {
    for (auto& tile : setup.KPIs) {
      changed |= RenameField(tile.ColumnName, old_name, new_name);
      for (auto& c : tile.AdjustmentColumns) changed |= RenameAdjustment(c, old_name, new_name);
    }
  }
  if (!changed) return {};
  return UpdateSetting(settings::kSimulationSettingsKey, std::move(*doc));
}

util::Error App::removeColumnFromSimulationSettings(const std::string& name) {
  auto doc = ReadDoc(*this, settings::kSimulationSettingsKey, settings::ParseSimulationSettingsXML);
  if (!doc) return doc.error();
  bool changed = ClearField(doc->PrimaryAdjustmentColumnToEdit, name);
  changed |= ClearField(doc->SecondaryAdjustmentColumnToEdit, name);
  changed |= RemoveFromAdjustments(doc->AdjustmentColumns, name);
  for (auto& setup : doc->KPISetups) {
    // Whole KPI tiles naming the column are removed first. Only the surviving tiles then have
    // their adjustment columns cleaned.
    changed |= std::erase_if(setup.KPIs, [&](const settings::SimulationKPISettings& t) {
                 return SameColumn(t.ColumnName, name);
               }) > 0;
    for (auto& tile : setup.KPIs) changed |= RemoveFromAdjustments(tile.AdjustmentColumns, name);
  }
  if (!changed) return {};
  return UpdateSetting(settings::kSimulationSettingsKey, std::move(*doc));
}

util::Error App::renameColumnInE2ETransactionSettings(const std::string& old_name, const std::string& new_name) {
  auto doc = ReadDoc(*this, settings::kE2ETransactionSettingsKey, settings::ParseE2ETransactionSettingsXML);
  if (!doc) return doc.error();
  bool changed = false;
  for (std::string* f : {&doc->ReferenceIDColumn, &doc->MasterDataUnitsColumn, &doc->MasterDataReorderColumn,
                         &doc->MasterDataROQColumn, &doc->MasterDataLeadTimeColumn, &doc->MasterDataSafetyColumn,
                         &doc->MasterDataMaxColumn, &doc->SimulationColumn}) {
    changed |= RenameField(*f, old_name, new_name);
  }
  for (auto& option : doc->SimulationValueOptions) changed |= RenameField(option, old_name, new_name);
  if (!changed) return {};
  return UpdateSetting(settings::kE2ETransactionSettingsKey, std::move(*doc));
}

util::Error App::removeColumnFromE2ETransactionSettings(const std::string& name) {
  auto doc = ReadDoc(*this, settings::kE2ETransactionSettingsKey, settings::ParseE2ETransactionSettingsXML);
  if (!doc) return doc.error();
  bool changed = false;
  // ReferenceIDColumn is renamed above but is not in this list, so removing a column never clears
  // it.
  for (std::string* f : {&doc->MasterDataUnitsColumn, &doc->MasterDataReorderColumn, &doc->MasterDataROQColumn,
                         &doc->MasterDataLeadTimeColumn, &doc->MasterDataSafetyColumn, &doc->MasterDataMaxColumn,
                         &doc->SimulationColumn}) {
    changed |= ClearField(*f, name);
  }
  // Value options naming the column are erased rather than emptied.
  changed |= std::erase_if(doc->SimulationValueOptions, [&](const std::string& o) { return SameColumn(o, name); }) > 0;
  if (!changed) return {};
  return UpdateSetting(settings::kE2ETransactionSettingsKey, std::move(*doc));
}

}  // namespace app
