// The hooks that follow a column through the simulation and end-to-end documents.

#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/simulation/simulation.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

using detail::ClearField;
using detail::RenameField;
using detail::SameColumn;

// ---- documents ----

namespace {

// Reads the stored text under key. A read error is passed on. A setting that is absent or empty
// yields a default-built document instead of a parse, so the hooks below find nothing to change
// and write nothing back. Any other text goes to the given parser, whose Result is returned as it
// is.
template <typename T>
util::Result<T> ReadDoc(App& app, std::string_view key, util::Result<T> (*parse)(std::string_view)) {
  auto text = detail::StoredSetting(app, key);
  if (!text) return util::Fail(text.error());
  if (!*text || (*text)->empty()) return T{};
  return parse(**text);
}

// Renames in one adjustment column; true when anything matched.
bool RenameAdjustment(settings::AdjustmentColumn& c, const std::string& o, const std::string& n) {
  // Each field is tried on its own and the results are ORed, so all three fields get renamed even
  // after an earlier one matched; `||` would short-circuit and skip the later fields.
  bool changed = RenameField(c.Name, o, n);
  changed |= RenameField(c.OrigName, o, n);
  changed |= RenameField(c.KPI.ColumnName, o, n);
  return changed;
}

// Drops adjustment columns that name the column and empties the KPI column of the
// others; true when anything changed.
bool RemoveFromAdjustments(std::vector<settings::AdjustmentColumn>& list, const std::string& name) {
  // An entry is dropped when either its Name or its OrigName is the column. erase_if returns how
  // many entries it removed, so a count above zero counts as a change.
  bool changed = std::erase_if(list, [&](const settings::AdjustmentColumn& c) {
                   return SameColumn(c.Name, name) || SameColumn(c.OrigName, name);
                 }) > 0;
  // This runs after the erase, so only the entries that remain get their KPI column emptied.
  for (auto& c : list) changed |= ClearField(c.KPI.ColumnName, name);
  return changed;
}

}  // namespace

// Reads the document and renames the column in both edit fields, in the document's adjustment
// columns, and in each KPI tile's column and that tile's own adjustment columns. The document is
// written back only when some field matched.
util::Error renameColumnInSimulationSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto doc = ReadDoc(app, settings::kSimulationSettingsKey, settings::ParseSimulationSettingsXML);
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
  // Nothing matched: the stored document is left untouched and no error is reported.
  if (!changed) return {};
  return UpdateSetting(app, settings::kSimulationSettingsKey, std::move(*doc));
}

// Unlike the rename, removal drops whole entries: a tile whose column is the removed one goes, and
// so does an adjustment column that names it. References in the remaining entries are emptied
// instead.
util::Error removeColumnFromSimulationSettings(App& app, const std::string& name) {
  auto doc = ReadDoc(app, settings::kSimulationSettingsKey, settings::ParseSimulationSettingsXML);
  if (!doc) return doc.error();
  bool changed = ClearField(doc->PrimaryAdjustmentColumnToEdit, name);
  changed |= ClearField(doc->SecondaryAdjustmentColumnToEdit, name);
  changed |= RemoveFromAdjustments(doc->AdjustmentColumns, name);
  for (auto& setup : doc->KPISetups) {
    // Tiles are erased before the loop below, so only the tiles that remain get their adjustment
    // lists pruned.
    changed |= std::erase_if(setup.KPIs, [&](const settings::SimulationKPISettings& t) {
                 return SameColumn(t.ColumnName, name);
               }) > 0;
    for (auto& tile : setup.KPIs) changed |= RemoveFromAdjustments(tile.AdjustmentColumns, name);
  }
  if (!changed) return {};
  return UpdateSetting(app, settings::kSimulationSettingsKey, std::move(*doc));
}

// The seven master-data and simulation fields are renamed in one loop through pointers to them.
// The value options are renamed in place, so their order is kept.
util::Error renameColumnInE2ETransactionSettings(App& app, const std::string& old_name, const std::string& new_name) {
  auto doc = ReadDoc(app, settings::kE2ETransactionSettingsKey, settings::ParseE2ETransactionSettingsXML);
  if (!doc) return doc.error();
  bool changed = false;
  // ReferenceIDColumn names a drill-down column, which a state-table rename leaves alone.
  for (std::string* f : {&doc->MasterDataUnitsColumn, &doc->MasterDataReorderColumn, &doc->MasterDataROQColumn,
                         &doc->MasterDataLeadTimeColumn, &doc->MasterDataSafetyColumn, &doc->MasterDataMaxColumn,
                         &doc->SimulationColumn}) {
    changed |= RenameField(*f, old_name, new_name);
  }
  for (auto& option : doc->SimulationValueOptions) changed |= RenameField(option, old_name, new_name);
  // As in the simulation document, an unmatched rename writes nothing.
  if (!changed) return {};
  return UpdateSetting(app, settings::kE2ETransactionSettingsKey, std::move(*doc));
}

// The seven fields are emptied but stay in the document, while value options that name the column
// are erased from the list.
util::Error removeColumnFromE2ETransactionSettings(App& app, const std::string& name) {
  auto doc = ReadDoc(app, settings::kE2ETransactionSettingsKey, settings::ParseE2ETransactionSettingsXML);
  if (!doc) return doc.error();
  bool changed = false;
  for (std::string* f : {&doc->MasterDataUnitsColumn, &doc->MasterDataReorderColumn, &doc->MasterDataROQColumn,
                         &doc->MasterDataLeadTimeColumn, &doc->MasterDataSafetyColumn, &doc->MasterDataMaxColumn,
                         &doc->SimulationColumn}) {
    changed |= ClearField(*f, name);
  }
  // A count above zero from erase_if marks the document as changed.
  changed |= std::erase_if(doc->SimulationValueOptions, [&](const std::string& o) { return SameColumn(o, name); }) > 0;
  if (!changed) return {};
  return UpdateSetting(app, settings::kE2ETransactionSettingsKey, std::move(*doc));
}

}  // namespace app
