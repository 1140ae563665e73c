/*
 * Computes end-to-end matrix formulas for a bucket upload's project and writes each result into a
 * REAL StateTable column named after the formula. For each such formula, ComputeEnd2End finds the
 * bucket-upload node whose location names the foreign bucket and opens that node's project file.
 * It copies the foreign StateTable and a drilldown CSV into scratch tables of the project's
 * database. It then joins them to pick each item's preferred foreign category, and looks up a cell
 * by the item's main category and that foreign category. Scratch tables and the opened foreign
 * project are removed by guard objects on every exit. Once all formulas are done, their dependent
 * nodes are recalculated.
 */
#include "processing/pipeline/bucket_matrix.hpp"

#include <cmath>
#include <unordered_map>

#include "legacy/model.hpp"
#include "legacy/sanitize.hpp"
#include "processing/pipeline/delimited_reader.hpp"
#include "processing/pipeline/runner.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

using Formula = legacy::XmlElementTypeMatrixFormula;

std::string Quoted(std::string_view name) { return "`" + legacy::SanitizeColumn(name) + "`"; }

// Cells by main, then foreign category; a cell whose value is not a number is dropped,
// its main category still counts. Priorities: the last position of each foreign
// category in the list; unlisted ones come after all listed.
class E2ECells {
 public:
  // unlisted_ is the list length, one past the highest listed position. Example: ForeignPriority
  // [X, Y, X] gives X 2, Y 1 and any unlisted category 3, because a later position overwrites an
  // earlier one. ComputeEnd2End prefers lower numbers.
  explicit E2ECells(const Formula& f) : unlisted_(static_cast<std::int64_t>(f.ForeignPriority.size())) {
    for (const auto& c : f.Cells) {
      auto& row = cells_[c.MainCategory];
      if (auto v = util::ParseFloat(c.Value)) row[c.ForeignCategory] = *v;
    }
    for (std::size_t i = 0; i < f.ForeignPriority.size(); ++i) {
      priority_[f.ForeignPriority[i]] = static_cast<std::int64_t>(i);
    }
  }
  std::int64_t Priority(const std::string& foreign) const {
    auto it = priority_.find(foreign);
    return it == priority_.end() ? unlisted_ : it->second;
  }
  // Lookup order is the exact cell, then the same main category's cell with an empty foreign
  // category, then 0. Example: with (M, F)=2 and (M, "")=5, Value(M, F) is 2, Value(M, G) is 5,
  // and Value(N, F) is 0.
  double Value(const std::string& main, const std::string& foreign) const {
    auto row = cells_.find(main);
    if (row == cells_.end()) return 0;
    if (auto it = row->second.find(foreign); it != row->second.end()) return it->second;
    if (auto it = row->second.find(""); it != row->second.end()) return it->second;
    return 0;
  }

 private:
  std::unordered_map<std::string, std::unordered_map<std::string, double>> cells_;
  std::unordered_map<std::string, std::int64_t> priority_;
  std::int64_t unlisted_;
};

// The first import column of type ID (any letter case); empty when none.
util::Result<std::string> ProjectIdColumn(legacy::ProjectFile& p, const util::Context& ctx) {
  auto cols = p.ExtractImportColumnsTx(ctx);
  if (!cols) return util::Fail(cols.error());
  // Names and Types are paired by index; entries past the shorter list are ignored.
  for (std::size_t i = 0; i < cols->Names.size() && i < cols->Types.size(); ++i) {
    if (legacy::EqualFold(cols->Types[i], "ID")) return cols->Names[i];
  }
  return std::string();
}

struct ForeignUpload {
  const setup::Node* node = nullptr;
  const setup::BucketUpload* upload = nullptr;
};

// Checks every run node of type bucketupload for a location dependency that verifies as a bucket
// location naming `bucket`, and returns the first match. upload is null when that node's element
// is not a BucketUpload, so callers check both fields.
ForeignUpload FindBucketUploadForBucket(ProcessingManager& m, const std::string& bucket) {
  for (const auto& handle : m.allNodes) {
    auto* run_node = dynamic_cast<const RunNode*>(handle.get());
    if (!run_node || !run_node->node || run_node->node->Type != "bucketupload") continue;
    const setup::Node* n = run_node->node;
    for (const setup::Node* d : n->Dependencies) {
      if (d->Type != "location") continue;
      auto* loc = std::get_if<setup::Location>(&d->Elem);
      if (!loc) continue;
      auto [valid, impl] = loc->VerifySource();
      auto* b = std::get_if<setup::BucketLocation>(&impl);
      if (valid && b && b->Bucket == bucket) return {n, std::get_if<setup::BucketUpload>(&n->Elem)};
    }
  }
  return {};
}

// The field separator of the transformation among the node's dependencies that makes file.
char DrilldownSeparator(const setup::Node& node, const std::string& file) {
  for (const setup::Node* d : node.Dependencies) {
    if (d->Type != "transformation") continue;
    auto* t = std::get_if<setup::Transformation>(&d->Elem);
    if (!t || t->File != file) continue;
    const std::string& sep = t->Description.FieldSeparator;
    // An empty separator means a comma, and both a backslash followed by t and a real tab mean
    // tab. Otherwise only the first character counts, so ";;" gives ';'. Without a matching
    // transformation the separator is a comma.
    if (sep.empty()) return ',';
    if (sep == "\\t" || sep == "\t") return '\t';
    return sep[0];
  }
  return ',';
}

// Drops the scratch tables of one formula on every exit.
struct DropTables {
  dbtools::Pool& db;
  std::vector<std::string> tables;
  // Uses a background context, so the tables are dropped even after ctx is cancelled. Drop
  // failures are ignored, and IF EXISTS covers names recorded before their table was created.
  ~DropTables() {
    for (const auto& t : tables) (void)db.Exec(util::Context::Background(), "DROP TABLE IF EXISTS " + Quoted(t));
  }
};

util::Error CreateTextTable(dbtools::Pool& db, const util::Context& ctx, const std::string& table,
                            const std::vector<std::string>& columns) {
  std::string list;
  // Every column is declared TEXT, with a sanitized, backquoted name.
  for (const auto& c : columns) list += (list.empty() ? "" : ", ") + Quoted(c) + " TEXT";
  auto r = db.Exec(ctx, util::Format("CREATE TABLE %s (%s)", Quoted(table), list));
  return r ? util::Error() : r.error();
}

std::string InsertSql(const std::string& table, std::size_t n) {
  std::string marks;
  // Example: n = 3 gives INSERT INTO `t` VALUES (?, ?, ?).
  for (std::size_t i = 0; i < n; ++i) marks += i ? ", ?" : "?";
  return util::Format("INSERT INTO %s VALUES (%s)", Quoted(table), marks);
}

util::Error LoadForeignStateTable(const util::Context& ctx, legacy::ProjectFile& foreign, dbtools::Pool& db,
                                  const std::string& table, DropTables& drop) {
  std::vector<std::string> names;
  {
    // LIMIT 0 returns no rows but still reports the column names, which become the scratch table's
    // columns and fix the number of placeholders.
    auto head = foreign.Db.Query(ctx, "SELECT * FROM StateTable LIMIT 0");
    if (!head) return util::Errorf("reading foreign StateTable schema: %w", head.error());
    for (int i = 0; i < head->ColumnCount(); ++i) names.push_back(head->ColumnName(i));
  }
  if (names.empty()) return util::Error("foreign StateTable has no columns");
  // The name is recorded before the table is created, so the table is dropped even if a later step
  // fails.
  drop.tables.push_back(table);
  if (util::Error e = CreateTextTable(db, ctx, table, names)) return util::Errorf("creating LUMEX table: %w", e);
  // The copy runs in one transaction on the project's database, while the rows stream from the
  // foreign project's database.
  auto tx = db.Begin(ctx);
  if (!tx) return tx.error();
  auto insert = tx->Prepare(InsertSql(table, names.size()));
  if (!insert) return insert.error();
  auto rows = foreign.Db.Query(ctx, "SELECT * FROM StateTable");
  if (!rows) return util::Errorf("reading foreign StateTable data: %w", rows.error());
  while (rows->Next()) {
    const std::vector<dbtools::Value> values = rows->Values();
    if (auto r = insert->Exec(ctx, dbtools::Args(values.data(), values.size())); !r) {
      return util::Errorf("inserting foreign StateTable row: %w", r.error());
    }
  }
  if (util::Error e = rows->Err()) return e;
  rows->Close();
  insert->Finalize();
  return tx->Commit();
}

util::Error ImportDrilldown(const util::Context& ctx, dbtools::Pool& db, const std::string& path,
                            const std::string& table, char sep, DropTables& drop) {
  auto file = util::File::Open(path);
  if (!file) return util::Errorf("opening '%s': %w", path, file.error());
  DelimitedReader reader(std::move(*file), Charset::kUtf8, sep, 0);
  std::vector<std::string> header;
  auto first = reader.Next(header);
  if (!first) return util::Errorf("reading CSV headers: %w", first.error());
  // A file without even a header row is reported as an end-of-file error.
  if (!*first) return util::Errorf("reading CSV headers: %w", util::ErrEOF());
  drop.tables.push_back(table);
  if (util::Error e = CreateTextTable(db, ctx, table, header)) return util::Errorf("creating drilldown table: %w", e);
  // All rows or none: a failed insert leaves no half-filled table behind.
  auto tx = db.Begin(ctx);
  if (!tx) return tx.error();
  auto insert = tx->Prepare(InsertSql(table, header.size()));
  if (!insert) return insert.error();
  std::vector<std::string> fields;
  std::vector<dbtools::Value> values;
  for (;;) {
    // The first row that cannot be read ends the file; the rows before it stay.
    auto more = reader.Next(fields);
    if (!more || !*more) break;
    // Every field is bound as text.
    values.assign(fields.begin(), fields.end());
    if (auto r = insert->Exec(ctx, dbtools::Args(values.data(), values.size())); !r) {
      return util::Errorf("inserting drilldown row: %w", r.error());
    }
  }
  insert->Finalize();
  return tx->Commit();
}

using Results = std::vector<std::pair<std::string, double>>;

util::Result<Results> ComputeEnd2End(ProcessingManager& m, const util::Context& ctx, legacy::ProjectFile& project,
                                     const setup::Node& node, const setup::BucketUpload& upload, const Formula& f,
                                     const E2ECells& cells, const std::string& own_id) {
  // The foreign side is the bucket-upload node whose location names ForeignBucketID. Its project
  // file must be set and must pass CheckPathComponent before it is opened from the manager's
  // directory.
  const ForeignUpload foreign = FindBucketUploadForBucket(m, f.ForeignBucketID);
  if (!foreign.node || !foreign.upload) {
    return util::Fail(util::Errorf("no BucketUpload found for foreign bucket '%s'", f.ForeignBucketID));
  }
  if (foreign.upload->ProjectFile.empty()) {
    return util::Fail(util::Errorf("foreign BucketUpload for '%s' has no project file", f.ForeignBucketID));
  }
  if (util::Error e = setup::CheckPathComponent("project file", foreign.upload->ProjectFile)) return util::Fail(e);
  auto opened = legacy::OpenWithTempDir(m.FileInDirectory(foreign.upload->ProjectFile), m.Directory());
  if (!opened) {
    return util::Fail(
        util::Errorf("opening foreign project file '%s': %w", foreign.upload->ProjectFile, opened.error()));
  }
  // The opened foreign project is deleted on every exit from this point on, whether the copy
  // succeeded or failed.
  struct Delete {
    legacy::ProjectFile& p;
    ~Delete() { (void)p.Delete(); }
  } remove{**opened};
  auto foreign_id = ProjectIdColumn(**opened, ctx);
  if (!foreign_id) return util::Fail(util::Errorf("no ID column in foreign project file: %w", foreign_id.error()));
  if (foreign_id->empty()) {
    return util::Fail(util::Errorf("no ID column in foreign project file: %w", util::Error("no ID column")));
  }

  dbtools::Pool& db = project.Db;
  DropTables drop{db, {}};
  // Scratch table names come from sanitized bucket IDs. Each formula's tables are dropped when
  // this function returns, before the next formula creates tables under the same names.
  const std::string foreign_table = "lumex_orvex_" + legacy::SanitizeColumn(f.ForeignBucketID);
  if (util::Error e = LoadForeignStateTable(ctx, **opened, db, foreign_table, drop)) {
    return util::Fail(util::Errorf("loading foreign StateTable: %w", e));
  }

  std::string file;
  std::string bucket;
  char sep = ',';
  // The drilldown file comes from the main upload or from the foreign one. Its separator is read
  // from that upload node's transformation producing the file, and its table is named after that
  // upload's bucket.
  if (f.UseOwnDrilldown) {
    file = upload.DrilldownFile;
    if (file.empty())
      return util::Fail(util::Error("UseOwnDrilldown=true but main BucketUpload has no drilldown file"));
    sep = DrilldownSeparator(node, file);
    bucket = BucketIdOfNode(node);
  } else {
    file = foreign.upload->DrilldownFile;
    if (file.empty()) {
      return util::Fail(util::Error("UseOwnDrilldown=false but foreign BucketUpload has no drilldown file"));
    }
    sep = DrilldownSeparator(*foreign.node, file);
    bucket = f.ForeignBucketID;
  }
  if (util::Error e = setup::CheckPathComponent("drilldown file", file)) return util::Fail(e);
  const std::string drill_table = "lumex_orvex_" + legacy::SanitizeColumn(bucket) + "_drilldown";
  if (util::Error e = ImportDrilldown(ctx, db, m.FileInDirectory(file), drill_table, sep, drop)) {
    return util::Fail(util::Errorf("loading drilldown CSV: %w", e));
  }

  // The preferred foreign category of each item (on equal priority the row read first).
  std::unordered_map<std::string, std::pair<std::string, std::int64_t>> best;
  {
    const std::string fc = Quoted(f.ForeignBucketColumn);
    const std::string oid = Quoted(own_id);
    const std::string fid = Quoted(*foreign_id);
    // The drilldown must contain columns named like both ID columns. Each row links an own item to
    // a foreign item, whose foreign category comes from the copied foreign StateTable.
    const std::string sql =
        util::Format("SELECT d.%s, m.%s FROM %s d JOIN %s m ON m.%s = d.%s WHERE d.%s IS NOT NULL AND m.%s IS NOT NULL",
                     oid, fc, Quoted(drill_table), Quoted(foreign_table), fid, fid, oid, fc);
    auto rows = db.Query(ctx, sql);
    if (!rows) return util::Fail(util::Errorf("End2End drilldown JOIN: %w", rows.error()));
    while (rows->Next()) {
      std::string item = rows->Text(0);
      std::string cat = rows->Text(1);
      // Only a strictly lower number replaces the kept category. Example: for one item, rows (X,
      // 2) then (Y, 1) keep Y, while rows (Y, 1) then (Z, 1) also keep Y.
      const std::int64_t p = cells.Priority(cat);
      auto it = best.find(item);
      if (it == best.end()) {
        best.emplace(std::move(item), std::make_pair(std::move(cat), p));
      } else if (p < it->second.second) {
        it->second = {std::move(cat), p};
      }
    }
    if (util::Error e = rows->Err()) return util::Fail(util::Errorf("End2End drilldown scan: %w", e));
  }

  Results out;
  auto rows = db.Query(ctx, util::Format("SELECT %s, %s FROM StateTable WHERE %s IS NOT NULL", Quoted(own_id),
                                         Quoted(f.MainBucketColumn), Quoted(own_id)));
  if (!rows) return util::Fail(util::Errorf("StateTable query: %w", rows.error()));
  // Every own item with a non-null ID gets a value. A NULL main category is looked up as empty,
  // and an item without a drilldown match uses the empty foreign category, so it can still take
  // its main category's fallback cell.
  while (rows->Next()) {
    std::string item = rows->Text(0);
    const std::string main = rows->IsNull(1) ? std::string() : rows->Text(1);
    auto it = best.find(item);
    out.emplace_back(std::move(item), cells.Value(main, it == best.end() ? std::string() : it->second.first));
  }
  if (util::Error e = rows->Err()) return util::Fail(util::Errorf("StateTable query: %w", e));
  return out;
}

util::Error EnsureStateTableColumn(const util::Context& ctx, dbtools::Pool& db, const std::string& name) {
  {
    auto rows = db.Query(ctx, "PRAGMA table_info(StateTable)");
    if (!rows) return rows.error();
    while (rows->Next()) {
      if (legacy::EqualFold(rows->Text(1), name)) return {};
    }
    if (util::Error e = rows->Err()) return e;
  }
  // The match above ignores letter case, as SQLite column names do. Only when no column matches is
  // a REAL column added.
  auto r = db.Exec(ctx, util::Format("ALTER TABLE StateTable ADD COLUMN %s REAL", Quoted(name)));
  return r ? util::Error() : r.error();
}

// Every item's value in one transaction: a failure leaves the column as it was.
util::Error WriteResults(const util::Context& ctx, dbtools::Pool& db, const std::string& column,
                         const std::string& id_column, const Results& results) {
  auto tx = db.Begin(ctx);
  if (!tx) return tx.error();
  auto update =
      tx->Prepare(util::Format("UPDATE StateTable SET %s = ? WHERE %s = ?", Quoted(column), Quoted(id_column)));
  if (!update) return update.error();
  for (const auto& [item, value] : results) {
    // A NaN or infinite value aborts the transaction naming the item, so none of this run's values
    // are committed.
    if (!std::isfinite(value)) {
      const char* text = std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf";
      return util::Errorf("writing result for item '%s': %w", item,
                          util::Errorf("value %s is not a finite number", text));
    }
    if (auto r = update->Exec(ctx, {value, item}); !r) {
      return util::Errorf("writing result for item '%s': %w", item, r.error());
    }
  }
  update->Finalize();
  return tx->Commit();
}

util::Error ProcessOneFormula(ProcessingManager& m, const util::Context& ctx, legacy::ProjectFile& project,
                              const setup::Node& node, const setup::BucketUpload& upload, const Formula& f,
                              const std::string& own_id) {
  const E2ECells cells(f);
  if (f.ForeignBucketID.empty()) return util::Error("End2End formula has no ForeignBucketID");
  auto results = ComputeEnd2End(m, ctx, project, node, upload, f, cells, own_id);
  if (!results) return results.error();
  // With no items the formula succeeds, and its column is not added.
  if (results->empty()) {
    m.Logf("matrix formula '%s': no values computed (no items in StateTable)", f.Name);
    return {};
  }
  if (util::Error e = EnsureStateTableColumn(ctx, project.Db, f.Name))
    return util::Errorf("adding StateTable column: %w", e);
  return WriteResults(ctx, project.Db, f.Name, own_id, *results);
}

}  // namespace

// The first dependency of type location that verifies as a bucket location gives the bucket; the
// result is empty when none does.
std::string BucketIdOfNode(const setup::Node& node) {
  for (const setup::Node* d : node.Dependencies) {
    if (d->Type != "location") continue;
    auto* loc = std::get_if<setup::Location>(&d->Elem);
    if (!loc) continue;
    auto [valid, impl] = loc->VerifySource();
    if (auto* b = std::get_if<setup::BucketLocation>(&impl); valid && b) return b->Bucket;
  }
  return {};
}

util::Error ProcessMatrixFormulasForBucketUpload(ProcessingManager& m, const util::Context& ctx,
                                                 legacy::ProjectFile& project, const setup::Node& node,
                                                 const setup::BucketUpload& upload) {
  auto model = project.ExtractModelTx(ctx);
  if (!model) {
    m.Logf("matrix formula processing: error extracting model: %v", model.error());
    return util::Errorf("error extracting model: %w", model.error());
  }
  auto id = ProjectIdColumn(project, ctx);
  // A missing ID column is logged and treated as success, with nothing computed.
  if (!id || id->empty()) {
    m.Logf("matrix formula processing: no ID column found, skipping: %v",
           id ? util::Error("no ID column") : id.error());
    return {};
  }
  util::Error first;
  std::vector<legacy::XmlNode> processed;
  for (const legacy::XmlNode& n : model->Nodes) {
    if (n.NodeType != legacy::kNodeTypeMatrixFormula) continue;
    const Formula& f = n.Element.MatrixFormula;
    if (f.Name.empty()) continue;
    if (f.Type == "SingleDataset") {
      m.Logf("matrix formula '%s': SingleDataset, already processed during calculation", f.Name);
      continue;
    }
    // A formula joins the recalculation list before it is computed, so one that fails still has
    // its dependents recalculated.
    processed.push_back(n);
    if (util::Error e = ProcessOneFormula(m, ctx, project, node, upload, f, *id)) {
      m.Logf("matrix formula '%s': %v", f.Name, e);
      // One formula's failure does not stop the others. Only the first error is returned; the rest
      // are only logged.
      if (!first) first = util::Errorf("matrix formula '%s': %w", f.Name, e);
    } else {
      m.Logf("matrix formula '%s': processed successfully", f.Name);
    }
  }
  // Without any end-to-end formula there is nothing to recalculate, and first is still empty.
  if (processed.empty()) return first;
  // Dependents are recalculated once, after all formulas, from the model read at the start. A
  // recalculation error is returned only when no formula failed.
  if (util::Error e = m.ExecuteNodesAndDependentNodesFromModel(*model, processed, project)) {
    m.Logf("matrix formula processing: error recalculating dependent columns: %v", e);
    if (!first) first = util::Errorf("error recalculating dependent columns: %w", e);
  } else {
    m.Log("matrix formula processing: recalculated dependent columns");
  }
  return first;
}

}  // namespace processing
