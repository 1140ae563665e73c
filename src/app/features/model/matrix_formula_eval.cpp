// Matrix formulas evaluated: the single-data-set kind through the engine's lookup, the
// end-to-end kind through the connected setup's tables, into the state table or in
// memory for the simulation.

#include <algorithm>
#include <limits>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/views.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/in_memory.hpp"
#include "processing/matrix_formula.hpp"
#include "processing/node_run.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using Formula = legacy::XmlElementTypeMatrixFormula;

// The simulation's scratch tables: a batch's slice and a grid page's copy.
constexpr std::string_view kSimTablePrefixes[] = {"sim_sliced_", "sim_grid_"};

// The quoted table a formula reads its items from.
util::Result<std::string> SourceTable(const util::Context& ctx) {
  // When the context names no simulation table, the model's own state table is read.
  const auto* table = ctx.ValueAs<std::string>(processing::SimStateTableKey);
  if (table == nullptr || table->empty()) return std::string("`StateTable`");
  // Any other name must begin with a scratch prefix and come through sanitizing unchanged, because
  // it is spliced into SQL. For example, sim_grid_3 becomes `sim_grid_3`, while StateTable given
  // explicitly is refused.
  const bool scratch = std::any_of(std::begin(kSimTablePrefixes), std::end(kSimTablePrefixes),
                                   [&](std::string_view prefix) { return table->starts_with(prefix); });
  if (!scratch || legacy::SanitizeColumn(*table) != *table) {
    return util::Fail(util::Errorf("invalid simulation table %q", *table));
  }
  return "`" + *table + "`";
}

// Returns a pointer into setup.columns, valid only while that setup lives; the first column with
// the bucket wins.
const LumexColumnData* FindBucket(const LumexSetupData& setup, const std::string& bucket) {
  for (const auto& column : setup.columns) {
    if (column.bucket == bucket) return &column;
  }
  return nullptr;
}

// The best (lowest) priority foreign category per related item.
util::Result<std::unordered_map<std::string, std::string>> ReadRelations(App& app, const util::Context& ctx,
                                                                         const Formula& formula,
                                                                         const std::string& id_column) {
  // The drill-down table joined to the foreign bucket's entity table gives item and category
  // pairs. For each item, the category with the lowest matrix priority is kept.
  const LumexSetupData setup = getConnectedLumexSetup(app);
  const LumexColumnData* related = FindBucket(setup, formula.ForeignBucketID);
  if (related == nullptr) {
    return util::Fail(util::Errorf("foreign bucket '%s' not found in LUMEX setup", formula.ForeignBucketID));
  }
  // The drill-down rows come from the main bucket or from the related one itself.
  const LumexColumnData* source = related;
  std::string item_column, join_column, key_column;
  // With its own drill-down, the main bucket's rows are used, keyed by the main id and joined on
  // the main foreign key to the related id. Otherwise the related bucket's rows are used, keyed by
  // its foreign key (or by the state table's id column when it has none) and joined on the related
  // id.
  if (formula.UseOwnDrilldown) {
    source = findMainBucketInSetup(app, setup);
    if (source == nullptr) {
      return util::Fail(util::Errorf("main bucket not found for matrix formula '%s'", formula.Name));
    }
    item_column = source->id_column;
    join_column = source->foreign_key;
    key_column = related->id_column;
  } else {
    item_column = related->foreign_key.empty() ? id_column : related->foreign_key;
    join_column = key_column = related->id_column;
  }
  auto drilldown = LumexDrilldownTableName(source->bucket);
  if (!drilldown) return util::Fail(drilldown.error());
  auto entities = LumexTableName(related->bucket);
  if (!entities) return util::Fail(entities.error());

  const std::string fc = legacy::SanitizeColumn(formula.ForeignBucketColumn);
  const std::string item = legacy::SanitizeColumn(item_column);
  // The query skips rows where either the item or the category is NULL.
  const std::string sql = util::Format(
      "SELECT d.`%s`, m.`%s` FROM `%s` d JOIN `%s` m ON m.`%s` = d.`%s` WHERE d.`%s` IS NOT NULL AND m.`%s` IS NOT "
      "NULL",
      item, fc, *drilldown, *entities, legacy::SanitizeColumn(key_column), legacy::SanitizeColumn(join_column), item, fc);
  const processing::MatrixCells cells(formula);
  std::unordered_map<std::string, std::string> best;
  // Assumes a project is open; the only path here runs through computeMatrixFormulaCtx, which
  // checks for one.
  auto rows = app.Current().Project->Db.Query(ctx, sql);
  if (!rows)
    return util::Fail(util::WrapErr(rows.error(), "drilldown query failed for matrix formula '%s'", formula.Name));
  while (rows->Next()) {
    std::string foreign = rows->Text(1);
    // The first category read for an item is kept unless a later one has a strictly lower
    // priority. For example, A (2), B (1), C (1) for one item leaves B, because on the tie with C
    // the earlier one stays.
    auto [it, fresh] = best.try_emplace(rows->Text(0), foreign);
    if (!fresh && cells.Priority(foreign) < cells.Priority(it->second)) it->second = std::move(foreign);
  }
  if (util::Error err = rows->Err()) {
    return util::Fail(util::WrapErr(err, "drilldown query failed for matrix formula '%s'", formula.Name));
  }
  return best;
}

util::Result<processing::ItemValues> ComputeEndToEnd(App& app, const util::Context& ctx, const Formula& formula,
                                                     const std::string& id_column, const std::string& source) {
  // Builds an item-to-value map over every row of the source table that has a non-null id.
  auto relations = ReadRelations(app, ctx, formula, id_column);
  if (!relations) return util::Fail(relations.error());
  const processing::MatrixCells cells(formula);
  const std::string id = legacy::SanitizeColumn(id_column);
  const std::string sql = util::Format("SELECT `%s`, `%s` FROM %s WHERE `%s` IS NOT NULL", id,
                                       legacy::SanitizeColumn(formula.MainBucketColumn), source, id);
  processing::ItemValues out;
  auto rows = app.Current().Project->Db.Query(ctx, sql);
  if (!rows)
    return util::Fail(util::WrapErr(rows.error(), "StateTable query failed for matrix formula '%s'", formula.Name));
  const std::string none;
  while (rows->Next()) {
    std::string key = rows->Text(0);
    // A NULL main value is treated as the empty string.
    const std::string main = rows->IsNull(1) ? std::string() : rows->Text(1);
    double value = 0;
    // A main value not in the matrix gives 0. Otherwise the lookup tries (main, item's category),
    // then (main, empty category), then falls back to 0. An item with no relation goes straight to
    // (main, empty).
    if (cells.HasMain(main)) {
      auto related = relations->find(key);
      std::optional<double> cell;
      if (related != relations->end()) cell = cells.Find(main, related->second);
      if (!cell) cell = cells.Find(main, none);
      value = cell.value_or(0.0);
    }
    // A repeated id keeps the value from its last row.
    out[std::move(key)] = value;
  }
  if (util::Error err = rows->Err()) {
    return util::Fail(util::WrapErr(err, "StateTable query failed for matrix formula '%s'", formula.Name));
  }
  return out;
}

// Writes the values with one prepared statement in one transaction; a row that cannot
// be written is logged and the others are written.
util::Error WriteValues(App& app, const std::string& column, const std::string& id_column,
                        const processing::ItemValues& values) {
  // Assumes an open project; the only caller checks for one first.
  const OpenProject open = app.Current();
  auto tx = open.Project->Db.Begin(open.projectCtx);
  if (!tx) return tx.error();
  auto stmt = tx->Prepare(util::Format("UPDATE %s SET `%s` = ? WHERE `%s` = ?", std::string(legacy::kStateTable),
                                       legacy::SanitizeColumn(column), legacy::SanitizeColumn(id_column)));
  if (!stmt) return stmt.error();
  for (const auto& [key, value] : values) {
    // Non-finite values are written as 0, and each row is matched by its id.
    if (auto r = stmt->Exec(open.projectCtx, {dbtools::Value(std::isfinite(value) ? value : 0.0), dbtools::Value(key)});
        !r) {
      // A failure while the project's context reports an error ends the write at once. Any other
      // row failure is logged and skipped.
      if (open.projectCtx.Err()) return r.error();
      LogWarnf(app.Ctx().ctx, "error writing matrix formula value for item '%s': %v", key, r.error());
    }
  }
  stmt->Finalize();
  return tx->Commit();
}

}  // namespace

LumexSetupData getConnectedLumexSetup(App& app) {
  auto stored = detail::StoredSetting(app, kConnectedLumexSetupKey);
  // A failed read or an absent setting gives an empty setup with no columns.
  if (!stored || !*stored) return {};
  return parseLumexSetupSetting(**stored);
}

// Returns the bucket named in the connected-bucket setting when the setup contains it, otherwise
// the setup's first column. It is null only for a setup with no columns, and the pointer points
// into setup.columns.
const LumexColumnData* findMainBucketInSetup(App& app, const LumexSetupData& setup) {
  if (setup.columns.empty()) return nullptr;
  auto connected = detail::StoredSetting(app, kConnectedBucketKey);
  if (connected && *connected) {
    if (const LumexColumnData* main = FindBucket(setup, **connected)) return main;
  }
  return &setup.columns.front();
}

util::Result<processing::ItemValues> computeMatrixFormulaCtx(App& app, const util::Context& ctx,
                                                             const legacy::XmlNode& node) {
  // Computes a formula's value per item without writing anything. It checks project, name, id
  // column and source table in that order, then takes the end-to-end path for any type other than
  // SingleDataset.
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("computeMatrixFormulaCtx"));
  const Formula& formula = node.Element.MatrixFormula;
  if (formula.Name.empty()) return util::Fail(util::Error("matrix formula has no name"));
  auto id = getIdColumn(app);
  if (!id) return util::Fail(id.error());
  auto source = SourceTable(ctx);
  if (!source) return util::Fail(source.error());
  if (formula.Type != "SingleDataset") return ComputeEndToEnd(app, ctx, formula, *id, *source);

  processing::ItemValues out;
  // The engine hands back each item's key and value. The numeric first argument is not used, and a
  // repeated key keeps the last value.
  util::Error err = processing::ReadSingleDatasetMatrixValues(
      ctx, open.Project->Db, formula, *source, *id, "",
      [&](std::int64_t, const std::string& key, double value) { out[key] = value; });
  if (err) {
    return util::Fail(
        util::WrapErr(err, "StateTable query failed for single dataset matrix formula '%s'", formula.Name));
  }
  return out;
}

// Evaluates a formula into the state table. SingleDataset is handed whole to the engine's
// execution; other types are computed here and written with WriteValues.
util::Error processMatrixFormulaNode(App& app, const legacy::XmlNode& node) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("processMatrixFormulaNode");
  const Formula& formula = node.Element.MatrixFormula;
  if (formula.Name.empty()) return util::Error("matrix formula has no name");
  // The id column is read before the type split, so a missing id column fails both kinds.
  auto id = getIdColumn(app);
  if (!id) return id.error();
  if (formula.Type == "SingleDataset") {
    if (util::Error err = processing::ExecuteSingleDatasetMatrixFormula(*open.Project, node)) {
      return util::WrapErr(err, "error computing matrix formula '%s'", formula.Name);
    }
    return {};
  }
  // Uses the project's context, so the source table is the one that context names, or StateTable
  // when it names none.
  auto values = computeMatrixFormulaCtx(app, open.projectCtx, node);
  if (!values) return util::WrapErr(values.error(), "error computing matrix formula '%s'", formula.Name);
  return WriteValues(app, formula.Name, *id, *values);
}

std::string calculateMatrixFormulaCtxKey(const util::Context& ctx, const legacy::XmlNode& node) {
  const auto* hash = ctx.ValueAs<std::string>(kSimSlicerHashCtxKey);
  return cache::GenerateCacheKey("calculateMatrixFormulaCtx", hash ? *hash : std::string(), node);
}

util::Result<processing::ItemValues> calculateMatrixFormulaCtx(App& app, const util::Context& ctx,
                                                               const legacy::XmlNode& node) {
  // Keyed by slice fingerprint and node. Only a successful result is cached, so a failure is
  // retried on the next call.
  const std::string key = calculateMatrixFormulaCtxKey(ctx, node);
  if (auto cached = cache::GetFromCache<processing::ItemValues>(key)) return *cached;
  auto values = computeMatrixFormulaCtx(app, ctx, node);
  if (!values) return values;
  cache::StoreInCache<processing::ItemValues>(key, *values);
  return values;
}

}  // namespace app
