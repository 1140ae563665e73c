/*
 * Runs the SQL-backed nodes of a pipeline against the manager's input database. A transformation
 * inserts the result of its query file into its table. An aggregation fills its table through
 * ZeroDayDataSet. Either may then export the table. ZeroDayDataSet reads a current level per item
 * and the summed transactions per item and day, then walks each item back one day at a time,
 * writing one row per item and day in batched transactions. A node is marked done only after every
 * step for it has succeeded.
 */
#include <sqlite3.h>

#include <cmath>
#include <unordered_map>

#include "dates/dates.hpp"
#include "processing/pipeline/loader.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/text_values.hpp"
#include "processing/pipeline/validate_string.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

// Length of each item's history window: one slot per day back from now, 0 to 364, so the output
// holds 365 rows per item.
constexpr int kHistoryDays = 365;
// Rows written per transaction before a commit. For example, 1000 items give 365000 rows,
// committed as three full batches and a last one of 65000.
constexpr std::size_t kBatchRows = 100000;

// Replaces every occurrence of the five characters 'now', quotes included, with the quoted ISO
// date of date's day. The search resumes after the inserted text, so the replacement is never
// scanned again.
std::string ReplaceNow(std::string query, TimePoint date) {
  const auto day = std::chrono::floor<std::chrono::days>(date);
  const std::string value = "'" + dates::FormatIsoDate(day) + "'";
  std::size_t pos = 0;
  while ((pos = query.find("'now'", pos)) != std::string::npos) {
    query.replace(pos, 5, value);
    pos += value.size();
  }
  return query;
}

// level is the item's current value from the master table. history[d] sums the quantities of its
// transactions dated d days before now.
struct Item {
  double level = 0;
  std::vector<double> history;
};

}  // namespace

// Whole days from b to a. The hour difference is divided by 24 and truncated toward zero, so 36
// hours give 1, 23 hours give 0 and minus 12 hours also give 0.
std::int64_t DaysBetweenDates(TimePoint a, TimePoint b) {
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(a - b).count();
  return hours / 24;
}

// The column description is checked and the table created before the query file is read, so the
// insert has a target. The query has 'now' replaced with the run's date and is validated before it
// runs.
NodeResult ProcessTransformationNode(RunState& run, setup::Node& node) {
  auto* t = std::get_if<setup::Transformation>(&node.Elem);
  if (!t) return {util::Error("element in node is not Transformation")};
  ProcessingManager& m = run.manager;
  auto db = m.GetInputDB();
  if (!db) return {db.error()};
  if (util::Error e = ValidateColumns(t->Description)) return {e};
  if (util::Error e = CreateTable(*db, t->File, t->Description.Columns)) return {e};
  auto query = run.setup.GetFile(t->QueryFile);
  if (!query) return {query.error()};
  m.Log("Inserting data into table");
  const std::string sql = ReplaceNow(std::string(*query), run.date);
  if (util::Error e = ValidateString(sql, true)) return {util::WrapErr(e, "SQL fails validation")};
  // The query text follows the quoted table name directly, so the file must hold what insert
  // accepts there, such as a select whose columns match the table's order.
  auto table = setup::QuoteIdentifier(t->File);
  if (!table) return {table.error()};
  // One statement: the pool refuses a text that holds a second one.
  if (auto r = db->Exec(run.ctx, util::Format("insert into %s %s", *table, sql)); !r) return {r.error()};
  if (t->ForceExport) {
    if (util::Error e = ExportTable(m, t->File, m.FileInDirectory(t->File), t->Description)) return {e};
  }
  // Set only after the insert and any export succeeded; every earlier return leaves the node not
  // done.
  node.Done = true;
  return {};
}

NodeResult ProcessAggregationNode(RunState& run, setup::Node& node) {
  auto* a = std::get_if<setup::Aggregation>(&node.Elem);
  if (!a) return {util::Error("element in node is not Aggregation")};
  ProcessingManager& m = run.manager;
  auto db = m.GetInputDB();
  if (!db) return {db.error()};
  if (util::Error e = ValidateColumns(a->Description)) return {e};
  if (util::Error e = CreateTable(*db, a->File, a->Description.Columns)) return {e};
  if (a->Function != "ZeroDayDataSet") return {util::Error("only supported function is: ZeroDayDataSet")};
  if (util::Error e = ZeroDayDataSet(m, a->File, a->Arguments, run.date)) return {e};
  if (a->ForceExport) {
    if (util::Error e = ExportTable(m, a->File, m.FileInDirectory(a->File), a->Description)) return {e};
  }
  node.Done = true;
  return {};
}

// Arguments by position: 0 is the master table, with 1 its item column and 2 its level column; 3
// is the transaction table, with 4 its item column, 5 its date column and 6 its quantity column.
// An eighth argument, if present, is an ISO date that replaces the run's day as now.
util::Error ZeroDayDataSet(ProcessingManager& m, const std::string& table, const std::vector<std::string>& args,
                           TimePoint date) {
  if (args.size() < 7) return util::Error("missing arguments for ZeroDayDataSet");
  // Now is the start of the run's day, and args[7] overrides it only when exactly eight arguments
  // are given.
  TimePoint now = std::chrono::floor<std::chrono::days>(date);
  if (args.size() == 8) {
    auto day = dates::ParseIsoDate(args[7]);
    if (!day) return util::WrapErr(day.error(), "unable to parse for Now (%s)", args[7]);
    now = TimePoint(std::chrono::sys_days(*day));
  }
  auto db = m.GetInputDB();
  if (!db) return db.error();
  const util::Context ctx = util::Context::Background();
  std::vector<std::string> q;
  for (std::size_t i = 0; i < 7; ++i) {
    auto quoted = setup::QuoteIdentifier(args[i]);
    if (!quoted) return quoted.error();
    q.push_back(*quoted);
  }

  // Master data: the current level of every item, in first-seen order.
  m.Log("Fetching master data");
  std::vector<std::string> order;
  std::unordered_map<std::string, Item> items;
  {
    const std::string query = util::Format("SELECT %s,%s FROM %s", q[1], q[2], q[0]);
    auto conn = db->Acquire(ctx);
    if (!conn) return util::WrapErr(conn.error(), "error fetching data from %s", args[0]);
    auto stmt = conn->Prepare(query);
    if (!stmt) return util::WrapErr(stmt.error(), "error fetching data from %s", args[0]);
    const auto types = DeclaredTypes(*stmt);
    auto rows = stmt->Query(ctx);
    if (!rows) return util::WrapErr(rows.error(), "error fetching data from %s", args[0]);
    while (rows->Next()) {
      auto item = ReadText(*rows, 0, types[0], false);
      auto level_text = item ? ReadText(*rows, 1, types[1], false) : item;
      if (!item || !level_text) {
        return util::WrapErr(item ? level_text.error() : item.error(), "error scanning result set for query (%s)",
                             query);
      }
      auto level = util::ParseFloat(*level_text);
      if (!level) return util::WrapErr(level.error(), "unable to parse float64 (%s)", *level_text);
      // A repeated item keeps its first position in order, while the later row overwrites its
      // level and resets its history.
      auto [it, fresh] = items.try_emplace(*item);
      if (fresh) order.push_back(*item);
      it->second.level = *level;
      it->second.history.assign(kHistoryDays, 0.0);
    }
    if (util::Error e = rows->Err()) return util::WrapErr(e, "error fetching data from %s", args[0]);
  }

  m.Log("Fetching transaction data");
  {
    // Grouping by item and date sums the quantities of each pair, so each result row adds to one
    // day slot.
    const std::string query =
        util::Format("SELECT %s, %s, sum(%s) FROM %s WHERE 1 GROUP BY %s, %s", q[4], q[5], q[6], q[3], q[4], q[5]);
    auto conn = db->Acquire(ctx);
    if (!conn) return util::WrapErr(conn.error(), "error fetching data from %s", args[3]);
    auto stmt = conn->Prepare(query);
    if (!stmt) return util::WrapErr(stmt.error(), "error fetching data from %s", args[3]);
    const auto types = DeclaredTypes(*stmt);
    auto rows = stmt->Query(ctx);
    if (!rows) return util::WrapErr(rows.error(), "error fetching data from %s", args[3]);
    while (rows->Next()) {
      util::Result<std::string> values[3];
      for (int i = 0; i < 3; ++i) {
        values[i] = ReadText(*rows, i, types[static_cast<std::size_t>(i)], false);
        if (!values[i]) return util::WrapErr(values[i].error(), "error scanning result set for query (%s)", query);
      }
      auto it = items.find(*values[0]);
      // Transactions for items absent from the master data are skipped.
      if (it == items.end()) continue;
      auto date = dates::Parse("2006-01-02T15:04:05Z", *values[1]);
      if (!date) return util::WrapErr(date.error(), "unable to parse time (%s)", *values[1]);
      auto qty = util::ParseFloat(*values[2]);
      if (!qty) return util::WrapErr(qty.error(), "unable to parse float64 (%s)", *values[2]);
      const std::int64_t d = DaysBetweenDates(now, TimePoint(*date));
      // Transactions dated after now (d below 0) or 365 or more days back fall outside the window
      // and are dropped.
      if (d >= 0 && d < kHistoryDays) it->second.history[static_cast<std::size_t>(d)] += *qty;
    }
    if (util::Error e = rows->Err()) return util::WrapErr(e, "error fetching data from %s", args[3]);
  }

  m.Log("Calculating historical values");
  // day_texts[i] is the ISO date i days before now and is shared by all items; i = 0 is now's own
  // day.
  std::vector<std::string> day_texts(kHistoryDays);
  for (int i = 0; i < kHistoryDays; ++i) {
    const auto t = std::chrono::floor<std::chrono::seconds>(now - std::chrono::hours(24) * i);
    day_texts[static_cast<std::size_t>(i)] = dates::Format(t, dates::kIsoDate);
  }
  auto quoted_table = setup::QuoteIdentifier(table);
  if (!quoted_table) return quoted_table.error();
  const std::string insert = util::Format("insert into %s values (?, ?, ?)", *quoted_table);

  // Prepared inserts, committed in batches; committed batches stay when a later one fails.
  std::optional<dbtools::Tx> tx;
  std::optional<dbtools::Stmt> stmt;
  std::size_t pending = 0;
  // Finalizes the statement, commits and clears the transaction. When none is open, as with zero
  // items or right after a full batch, it begins one so that the final commit still runs and
  // reports its outcome.
  auto commit = [&]() -> util::Error {
    if (!tx) {
      auto t = db->Begin(ctx);
      if (!t) return util::WrapErr(t.error(), "unable to commit inserts");
      tx.emplace(std::move(*t));
    }
    if (stmt) stmt->Finalize();
    stmt.reset();
    util::Error e = tx->Commit();
    tx.reset();
    pending = 0;
    return e ? util::WrapErr(e, "unable to commit inserts") : util::Error();
  };
  std::string level_text;
  for (const std::string& name : order) {
    Item& item = items[name];
    double level = item.level;
    // Walks backwards, subtracting each day's quantity before writing that day's row. With level
    // 10, 2 on day 0 and 3 on day 1, the rows are 8 for day 0 and 5 for day 1.
    for (int i = 0; i < kHistoryDays; ++i) {
      level -= item.history[static_cast<std::size_t>(i)];
      // A new transaction and a fresh prepared insert are opened lazily after each commit, so
      // every batch has its own statement.
      if (!tx) {
        auto t = db->Begin(ctx);
        if (!t) return util::WrapErr(t.error(), "unable to commit inserts");
        tx.emplace(std::move(*t));
        auto s = tx->Prepare(insert);
        if (!s) return util::WrapErr(s.error(), "unable to commit inserts");
        stmt.emplace(std::move(*s));
      }
      level_text = util::FormatFixed(level, 6);
      sqlite3_stmt* h = stmt->Handle();
      sqlite3_reset(h);
      // SQLITE_STATIC makes SQLite use the buffers without copying. name, the day text and
      // level_text stay unchanged until the step below returns.
      sqlite3_bind_text(h, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      const std::string& day = day_texts[static_cast<std::size_t>(i)];
      sqlite3_bind_text(h, 2, day.data(), static_cast<int>(day.size()), SQLITE_STATIC);
      sqlite3_bind_text(h, 3, level_text.data(), static_cast<int>(level_text.size()), SQLITE_STATIC);
      // The error is read from the connection before the statement is finalized and this batch is
      // rolled back.
      if (sqlite3_step(h) != SQLITE_DONE) {
        util::Error e(sqlite3_errmsg(tx->Handle()), sqlite3_extended_errcode(tx->Handle()));
        stmt->Finalize();
        stmt.reset();
        tx->Rollback();
        return util::WrapErr(e, "unable to commit inserts");
      }
      if (++pending == kBatchRows) {
        if (util::Error e = commit()) return e;
      }
    }
  }
  m.Log("Adding historical values to DB");
  return commit();
}

// Covers 64 fixed names: median, 48 stddev variants (four bases, six suffixes, optional trailing
// s) and 15 others. For each name it counts how many transformation query files contain the name
// followed by "(". A file counts once however often it calls the name. Every name appears in the
// map, with 0 when unused. The first unreadable query file fails the call.
util::Result<std::map<std::string, int>> GetCustomSQLiteFunctions(const setup::Setup& s) {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names = {"median"};
    const char* suffixes[] = {"", "6", "12", "52", "365", "156"};
    for (const char* base : {"stddev", "std90dev", "std95dev", "std99dev"}) {
      for (const char* end : {"", "s"}) {
        for (const char* n : suffixes) names.push_back(std::string(base) + n + end);
      }
    }
    for (const char* n :
         {"zerocount30primo", "zerocount365primo", "zerocount30ultimo", "zerocount365ultimo", "zerocountultimoperiod",
          "nonzerocount30ultimo", "nonzerocount365ultimo", "nonzerocountultimoperiod", "average30ultimo",
          "average365ultimo", "average30ultimonow", "average365ultimonow", "weekdays", "sqrt", "rand"}) {
      names.push_back(n);
    }
    return names;
  }();
  std::map<std::string, int> counts;
  for (const setup::Transformation& t : s.Transformations) {
    auto query = s.GetFile(t.QueryFile);
    if (!query) return util::Fail(query.error());
    for (const std::string& name : kNames) {
      counts[name] += query->find(name + "(") != std::string_view::npos ? 1 : 0;
    }
  }
  return counts;
}

}  // namespace processing
