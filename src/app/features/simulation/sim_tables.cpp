// The simulation's scratch tables and its context: the sliced table of a batch of
// totals and the per-call copies of the grid.

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "legacy/model_json.hpp"
#include "legacy/tables.hpp"
#include "processing/in_memory.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// Nanoseconds since the epoch, but never the same number twice in this process.
std::int64_t NextScratchNumber() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The compare-and-swap loop refreshes prev on each failure and recomputes. Two calls reading
  // now=100 give 100 and 101, and a clock that steps back still yields prev+1.
  std::int64_t prev = last.load();
  std::int64_t next;
  do {
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

void DropTable(const OpenProject& open, const std::string& name) {
  // With no project or an empty name there is nothing to drop. The statement's result is ignored,
  // so a failed drop stays silent.
  if (!open.Project || name.empty()) return;
  const dbtools::UncountedWrites scratch;
  (void)open.Project->Db.Exec(open.projectCtx, util::Format("DROP TABLE IF EXISTS `%s`", name));
}

}  // namespace

std::string NewSimScratchTableName(std::string_view prefix) {
  return std::string(prefix) + std::to_string(NextScratchNumber());
}

SimScratchTable::~SimScratchTable() { DropTable(open_, name_); }

util::Error SimScratchTable::Create(const OpenProject& open, std::string_view prefix, const std::string& source,
                                    const SqlCondition& condition) {
  // Without a loaded project no table is made and the holder stays inactive.
  if (!open.Project) return ErrProjectNotLoaded();
  std::string name = NewSimScratchTableName(prefix);
  // Scratch tables answer reads: they are no change of the project.
  const dbtools::UncountedWrites scratch;
  auto r = open.Project->Db.Exec(
      open.projectCtx, util::Format("CREATE TABLE `%s` AS SELECT * FROM %s WHERE %s", name, source, condition.sql),
      condition.args);
  if (!r) {
    DropTable(open, name);  // a statement stopped half-way may leave the table behind
    return r.error();
  }
  // The project and name are stored only on success, so the destructor drops only a table this
  // holder created.
  open_ = open;
  name_ = std::move(name);
  return {};
}

util::Context withSimSlicedTable(const util::Context& ctx, const std::string& table, const std::string& fingerprint) {
  // Both values are layered onto the given context: the scratch table to read, and the criteria
  // fingerprint that in-memory results are keyed on.
  return util::WithValue(util::WithValue(ctx, processing::SimStateTableKey, table), kSimSlicerHashCtxKey, fingerprint);
}

util::Result<util::Context> simContext(App& app) {
  // Fails when no project is loaded. Otherwise the app's simulation context is returned as it
  // stands.
  if (!app.Current().Project) return util::Fail(app.ProjectNotLoaded("simContext"));
  return app.SimulationContext();
}

util::Error PrepareSimulation(App& app, const std::vector<legacy::XmlCriterion>& criteria) {
  util::Error result;
  app.WithSimActiveTable([&](std::string& name, std::string& hash) {
    const OpenProject open = app.Current();
    // The previous sliced table is dropped, and its name and hash are cleared first. Every early
    // return then leaves the simulation on the full state table.
    DropTable(open, name);
    name.clear();
    hash.clear();
    // With no project or no criteria there is nothing to slice.
    if (!open.Project || criteria.empty()) return;
    const std::string fingerprint = cache::GenerateCacheKey(criteria);
    auto condition = BoundCriteriaWhereClause(criteria, legacy::kStateTable);
    // A criteria error is the only failure returned to the caller.
    if (!condition) {
      result = condition.error();
      return;
    }
    const std::string table = NewSimScratchTableName(kSimSlicedPrefix);
    const dbtools::UncountedWrites scratch;
    auto r = open.Project->Db.Exec(
        open.projectCtx,
        util::Format("CREATE TABLE `%s` AS SELECT * FROM %s WHERE %s", table, legacy::kStateTable, condition->sql),
        condition->args);
    // A failed copy is only a warning: the half-made table is dropped and the simulation reads the
    // full table.
    if (!r) {
      DropTable(open, table);
      LogWarnf(app.Ctx().ctx, "failed to create simulation sliced table, simulation will use full table: %v",
               r.error());
      return;
    }
    // The name and fingerprint are set together and only after the table exists.
    name = table;
    hash = fingerprint;
  });
  return result;
}

void CleanupSimulation(App& app) { app.invalidateSimSlicedTable(); }

}  // namespace app
