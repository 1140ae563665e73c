// The result tables of the model's nodes: one per categorization, calculated column
// and matrix formula, holding each item's value beside its ID.

#include <array>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/views.hpp"
#include "legacy/sanitize.hpp"
#include "util/ascii.hpp"
#include "util/format.hpp"

namespace app {

namespace {

constexpr std::array<std::string_view, 3> kNodeTablePrefixes = {"categorization_", "calculated_", "matrixformula_"};

// Node tables are named by a prefix and a sanitised element name; any other name
// (read from a project's model, say) never reaches a rename or a drop.
util::Error CheckNodeTableName(std::string_view name) {
  for (std::string_view prefix : kNodeTablePrefixes) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      std::string_view element = name.substr(prefix.size());
      if (legacy::SanitizeColumn(element) == element) return {};
    }
  }
  return util::Errorf("invalid node table name %q", name);
}

// "create table if not exists `table` (`value` <valueType>, `id` varchar(255))".
util::Error CreateNodeTable(App& app, std::string_view op, const std::string& table, const std::string& element,
                            std::string_view valueType) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded(op);
  auto id = getIdColumn(app);
  if (!id) return id.error();
  const std::string sql =
      util::Format("create table if not exists `%s` (`%s` %s, `%s` varchar(255))", legacy::SanitizeColumn(table),
                   legacy::SanitizeColumn(element), valueType, legacy::SanitizeColumn(*id));
  auto res = open.Project->Db.Exec(open.projectCtx, sql);
  if (!res) return res.error();
  return {};
}

}  // namespace

util::Error createCategorizationTable(App& app, const std::string& name) {
  return CreateNodeTable(app, "createCategorizationTable", CategorizationTableName(name), name, "varchar(255)");
}

util::Error createCalculatedColumnTable(App& app, const std::string& name) {
  return CreateNodeTable(app, "createCalculatedColumnTable", CalculatedColumnTableName(name), name, "decimal");
}

util::Error createMatrixFormulaTable(App& app, const std::string& name) {
  return CreateNodeTable(app, "createMatrixFormulaTable", MatrixFormulaTableName(name), name, "decimal");
}

util::Error renameTable(App& app, const std::string& old_name, const std::string& new_name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("renameTable");
  if (util::Error err = CheckNodeTableName(old_name)) return err;
  if (util::Error err = CheckNodeTableName(new_name)) return err;
  if (old_name == new_name) return {};
  auto rename = [&](const std::string& from, const std::string& to) -> util::Error {
    auto res = open.Project->Db.Exec(open.projectCtx, util::Format("alter table `%s` rename to `%s`", from, to));
    return res ? util::Error() : res.error();
  };
  // SQLite folds only ASCII letters in names: to it, a change of ASCII case alone names
  // the table it renames, so the table passes through a name of its own.
  if (util::AsciiEqualFold(old_name, new_name)) {
    const std::string temp = "renaming_" + new_name;
    if (util::Error err = rename(old_name, temp)) return err;
    return rename(temp, new_name);
  }
  return rename(old_name, new_name);
}

util::Error renameColumnInTable(App& app, const std::string& table, const std::string& old_column,
                                const std::string& new_column) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("renameColumnInTable");
  auto res = open.Project->Db.Exec(
      open.projectCtx, util::Format("alter table `%s` rename column `%s` to `%s`", legacy::SanitizeColumn(table),
                                    legacy::SanitizeColumn(old_column), legacy::SanitizeColumn(new_column)));
  if (!res) return res.error();
  return {};
}

util::Error deleteTable(App& app, const std::string& table) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("deleteTable");
  if (util::Error err = CheckNodeTableName(table)) return err;
  auto res = open.Project->Db.Exec(open.projectCtx, util::Format("drop table if exists `%s`", table));
  return res ? util::Error() : res.error();
}

}  // namespace app
