// Checks on column names of the open project.

#include <algorithm>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"

namespace app {

namespace {

// Compared with std::string::size, so the limit counts bytes: a UTF-8 name with fewer than 64
// characters can still be too long.
constexpr std::size_t kMaxColumnNameBytes = 64;

// Equal names, or names that become one column name once sanitised for SQL.
bool Collides(std::string_view name, std::string_view existing) {
  // The second test catches names that differ as written but match under EqualFold once
  // SanitizeColumn has been applied to both sides.
  return legacy::EqualFold(name, existing) ||
         legacy::EqualFold(legacy::SanitizeColumn(name), legacy::SanitizeColumn(existing));
}

// The extra key column of an item key made of two or more ID columns.
std::string CompositeKeyColumn(const legacy::TableColumns& imported) {
  std::vector<std::string> ids;
  // Names and types are paired by index, and the loop stops at the shorter list, so lists of
  // unequal length cannot be read past their end.
  for (std::size_t i = 0; i < imported.Names.size() && i < imported.Types.size(); ++i) {
    if (imported.Types[i] == "ID") ids.push_back(imported.Names[i]);
  }
  // With fewer than two ID columns there is no extra key column; the empty string tells the caller
  // to add nothing.
  if (ids.size() < 2) return {};
  std::string key;
  // The ID names are joined by underscores in import order, so IDs "Order" and "Line" give
  // "Order_Line".
  for (std::size_t i = 0; i < ids.size(); ++i) key += (i ? "_" : "") + ids[i];
  return key;
}

}  // namespace

// Gathers every name the state table may already hold: imported columns, the composite key column,
// categorizations, calculated columns and matrix formulas. A name passes only if it collides with
// none of them. A failed read of any source is logged and answers false, so a project that cannot
// be read rejects every name.
bool ValidateNewColumnName(App& app, const std::string& name) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  if (!open.Project) {
    app.ProjectNotLoaded("ValidateNewColumnName");
    return false;
  }
  // Blank or overlong names are rejected before any project data is read.
  if (legacy::IsBlank(name) || name.size() > kMaxColumnNameBytes) return false;

  auto imported = open.Project->ExtractImportColumnsTx(open.projectCtx);
  if (!imported) {
    LogErrorf(ctx, "error getting import columns in ValidateNewColumnName: %v", imported.error());
    return false;
  }
  std::vector<std::string> taken = imported->Names;
  if (std::string key = CompositeKeyColumn(*imported); !key.empty()) taken.push_back(key);

  auto categorizations = GetCategorizations(app);
  if (!categorizations) {
    LogErrorf(ctx, "error getting categorizations in ValidateNewColumnName: %v", categorizations.error());
    return false;
  }
  for (const auto& c : *categorizations) taken.push_back(c.Name);

  auto columns = GetCalculatedColumns(app);
  if (!columns) {
    LogErrorf(ctx, "error getting calculated columns in ValidateNewColumnName: %v", columns.error());
    return false;
  }
  for (const auto& c : *columns) taken.push_back(c.Name);

  // Matrix formulas write state-table columns too.
  auto model = open.Project->ExtractModelTx(open.projectCtx);
  if (!model) {
    LogErrorf(ctx, "error getting matrix formulas in ValidateNewColumnName: %v", model.error());
    return false;
  }
  for (const auto& m : model->GetMatrixFormulas()) taken.push_back(m.Name);

  return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return Collides(name, t); });
}

// Uses an exact, case-sensitive match against the state table's current names, unlike the
// collision test used for new names.
bool validateExistingColumn(App& app, const std::string& name) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  if (!open.Project) {
    app.ProjectNotLoaded("validateExistingColumn");
    return false;
  }
  auto setup = open.Project->ExtractTableSetupTx(open.projectCtx, legacy::kStateTable);
  if (!setup) {
    LogErrorf(ctx, "failed to get statetable columns for validation in validateExistingColumn: %v", setup.error());
    return false;
  }
  return std::find(setup->Names.begin(), setup->Names.end(), name) != setup->Names.end();
}

}  // namespace app
