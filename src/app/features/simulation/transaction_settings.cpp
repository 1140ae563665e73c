// The end-to-end transaction settings document and the readers of one item's policy
// values from the state table.

#include <algorithm>
#include <cmath>

#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/settings/documents.hpp"
#include "app/utils/convert.hpp"

namespace app {

// A missing key or an empty stored value yields default settings rather than an error. Read and
// parse failures are logged here and then returned.
util::Result<settings::E2ETransactionSettings> GetE2ETransactionSettings(App& app) {
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("GetE2ETransactionSettings"));
  auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
  if (!raw) {
    LogErrorf(app.Ctx().ctx, "error getting raw settings in GetE2ETransactionSettings: %v", raw.error());
    return util::Fail(raw.error());
  }
  auto it = raw->find(std::string(settings::kE2ETransactionSettingsKey));
  if (it == raw->end() || it->second.empty()) return settings::E2ETransactionSettings{};
  auto doc = settings::ParseE2ETransactionSettingsXML(it->second);
  if (!doc) {
    LogErrorf(app.Ctx().ctx, "error parsing e2e transaction settings in GetE2ETransactionSettings: %v", doc.error());
    return util::Fail(doc.error());
  }
  return *doc;
}

// Stores the whole record under the settings key. UpdateSetting decides how it is encoded.
util::Error UpdateE2ETransactionSettings(App& app, settings::E2ETransactionSettings record) {
  return UpdateSetting(app, settings::kE2ETransactionSettingsKey, std::move(record));
}

util::Result<ColumnValue> PolicyCell(App& app, const std::string& column, const std::string& item,
                                     const settings::E2ETransactionSettings& s) {
  // Collects the six configured policy columns in order, skipping unset names and duplicates, so a
  // column shared by two policies is asked for once.
  std::vector<std::string> columns;
  for (const std::string* c : {&s.MasterDataUnitsColumn, &s.MasterDataReorderColumn, &s.MasterDataROQColumn,
                               &s.MasterDataLeadTimeColumn, &s.MasterDataSafetyColumn, &s.MasterDataMaxColumn}) {
    if (!c->empty() && std::find(columns.begin(), columns.end(), *c) == columns.end()) columns.push_back(*c);
  }
  // A requested column that is one of the policy columns is read in one batched call. It falls
  // through to the single read if the batch fails or lacks the column, and so does any other
  // column.
  if (std::find(columns.begin(), columns.end(), column) != columns.end()) {
    if (auto cells = ExtractStateTableColumnValues(app, columns, item)) {
      if (auto it = cells->find(column); it != cells->end()) return it->second;
    }
  }
  // One query for the column alone tells its own failure.
  return ExtractStateTableColumnValue(app, column, item);
}

namespace {

// The item's value of a policy column as a finite number. A failed fetch is an error
// only for the current stock; the other columns then read 0.
util::Result<double> PolicyValue(App& app, const std::string& column, const std::string& item,
                                 const settings::E2ETransactionSettings& s, bool fetch_must_work) {
  // A non-numeric cell is an error even when fetch_must_work is false; only a failed fetch is
  // excused.
  auto value = PolicyCell(app, column, item, s);
  if (!value) {
    if (fetch_must_work) return util::Fail(value.error());
    return 0.0;
  }
  auto number = utils::ToFloat(*value);
  if (!number) return util::Fail(number.error());
  // NaN and infinities read as 0, so later arithmetic never sees them.
  return std::isfinite(*number) ? *number : 0.0;
}

}  // namespace

util::Result<double> getTransactionCurrentUnits(App& app, const std::string& item,
                                                const settings::E2ETransactionSettings& s) {
  // Only the current stock passes true; every other policy reader reads a failed fetch as 0.
  return PolicyValue(app, s.MasterDataUnitsColumn, item, s, true);
}
util::Result<double> getTransactionReorderPoint(App& app, const std::string& item,
                                                const settings::E2ETransactionSettings& s) {
  return PolicyValue(app, s.MasterDataReorderColumn, item, s, false);
}
util::Result<double> getTransactionROQ(App& app, const std::string& item, const settings::E2ETransactionSettings& s) {
  return PolicyValue(app, s.MasterDataROQColumn, item, s, false);
}
util::Result<double> getTransactionLeadTime(App& app, const std::string& item,
                                            const settings::E2ETransactionSettings& s) {
  return PolicyValue(app, s.MasterDataLeadTimeColumn, item, s, false);
}
util::Result<double> getTransactionSafetyStock(App& app, const std::string& item,
                                               const settings::E2ETransactionSettings& s) {
  return PolicyValue(app, s.MasterDataSafetyColumn, item, s, false);
}
util::Result<double> getTransactionMaxStock(App& app, const std::string& item,
                                            const settings::E2ETransactionSettings& s) {
  return PolicyValue(app, s.MasterDataMaxColumn, item, s, false);
}

}  // namespace app
