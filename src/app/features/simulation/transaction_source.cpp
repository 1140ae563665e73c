// The SQL sources over the end-to-end drill-down tables: the union of both tables, the
// narrow data source of the stock graph with its graph filter, and one item's summed
// transactions and sale statistics.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/utils/convert.hpp"
#include "legacy/criteria.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

using namespace std::chrono;

namespace {

const char* const kFewerThanTwo = "LUMEX setup has fewer than 2 columns";

// Both sides are sanitized before comparing, so names that differ only in what SanitizeColumn
// changes still match.
bool HasColumn(const std::vector<data::ColumnWithType>& columns, const std::string& name) {
  const std::string wanted = legacy::SanitizeColumn(name);
  return std::any_of(columns.begin(), columns.end(),
                     [&](const data::ColumnWithType& c) { return legacy::SanitizeColumn(c.Name) == wanted; });
}

// The graph-filter criteria on columns of the table; empty when the table cannot be read.
std::vector<legacy::XmlCriterion> TableCriteria(App& app, const settings::E2ETransactionSettings& s,
                                                const std::string& table) {
  // A criterion whose column is missing from this table is dropped, so a filter on a sale-only
  // column does not empty the procurement side. If the table's columns cannot be read, the whole
  // filter is dropped for that table.
  if (s.GraphFilter.empty()) return {};
  auto columns = getLumexTableColumnInfo(app, table);
  if (!columns) return {};
  std::vector<legacy::XmlCriterion> kept;
  for (const auto& c : s.GraphFilter) {
    if (HasColumn(*columns, c.Column.Name)) kept.push_back(c);
  }
  return kept;
}

// The condition of the table's criteria; nullopt when there is none. A criterion that
// cannot be converted fails it, naming the value, instead of being left out.
util::Result<std::optional<std::string>> TableCondition(App& app, const settings::E2ETransactionSettings& s,
                                                        const std::string& table) {
  // The result has three cases: an error, nullopt when no criterion applies to this table, or the
  // condition text.
  auto kept = TableCriteria(app, s, table);
  if (kept.empty()) return std::optional<std::string>();
  auto cond = legacy::GetQueryConditions(kept);
  if (!cond) return util::Fail(util::Errorf("error converting the graph filter: %w", cond.error()));
  return std::optional<std::string>(std::move(*cond));
}

// One table's part of the union: the full column list, NULL where the table lacks one.
std::string UnionPart(const std::vector<data::ColumnWithType>& own, const std::vector<data::ColumnWithType>& full,
                      std::string_view type, const std::string& table) {
  std::string list;
  for (const auto& c : full) {
    if (!list.empty()) list += ", ";
    const std::string name = legacy::SanitizeColumn(c.Name);
    const bool present = std::any_of(own.begin(), own.end(), [&](const auto& o) { return o.Name == c.Name; });
    list += present ? util::Format("`%s`", name) : util::Format("NULL AS `%s`", name);
  }
  // The literal type column tells which table each row came from.
  return util::Format("SELECT %s, '%s' AS type FROM `%s`", list, type, table);
}

// Digits of a fixed count at text[pos]; -1 when absent.
int Digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Reading past the end is reported as -1, so callers can index text freely once a read succeeds.
  // For example, "0942" at 0 for 4 gives 942, and "9:" at 0 for 2 gives -1.
  if (pos + count > text.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

util::Result<DrilldownTables> getDrilldownTables(App& app) {
  const LumexSetupData setup = getConnectedLumexSetup(app);
  // Both the procurement and the sale table come from the setup's columns, so fewer than two is a
  // hard failure.
  if (setup.columns.size() < 2) return util::Fail(util::Error(kFewerThanTwo));
  DrilldownTables out;
  auto procurement = LumexDrilldownTableName(setup.columns[0].bucket);
  if (!procurement) return util::Fail(procurement.error());
  out.procurement = *procurement;
  // The sale table is set only when there are three or more columns, taken from the second; with
  // exactly two, sale stays empty and callers treat the setup as procurement only.
  if (setup.columns.size() >= 3) {
    auto sale = LumexDrilldownTableName(setup.columns[1].bucket);
    if (!sale) return util::Fail(sale.error());
    out.sale = *sale;
  }
  return out;
}

util::Error ensureDrilldownReferenceIndex(App& app, const settings::E2ETransactionSettings& s) {
  // Without a reference column there is nothing to index, and this counts as success.
  if (s.ReferenceIDColumn.empty()) return {};
  auto tables = getDrilldownTables(app);
  if (!tables) return tables.error();
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("ensureDrilldownReferenceIndex");
  const std::string column = legacy::SanitizeColumn(s.ReferenceIDColumn);
  for (const std::string& table : {tables->procurement, tables->sale}) {
    if (table.empty()) continue;
    auto columns = getLumexTableColumnInfo(app, table);
    if (!columns) return columns.error();
    // A table that lacks the reference column is skipped, not treated as an error.
    if (!HasColumn(*columns, s.ReferenceIDColumn)) continue;
    // IF NOT EXISTS makes repeated calls cheap no-ops. The index name is built from the table and
    // the sanitized column. The first failure stops the loop.
    auto done = open.Project->Db.Exec(
        open.projectCtx,
        util::Format("CREATE INDEX IF NOT EXISTS `%s_ref_%s` ON `%s` (`%s`)", table, column, table, column));
    if (!done) return done.error();
  }
  return {};
}

util::Error ensureStateTableIdIndex(App& app) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("ensureStateTableIdIndex");
  auto id = getIdColumn(app);
  if (!id) return id.error();
  const std::string column = legacy::SanitizeColumn(*id);
  // Same scheme as the drill-down index, on the state table's ID column.
  auto done =
      open.Project->Db.Exec(open.projectCtx, util::Format("CREATE INDEX IF NOT EXISTS `%s_id_%s` ON `%s` (`%s`)",
                                                          legacy::kStateTable, column, legacy::kStateTable, column));
  if (!done) return done.error();
  return {};
}

// Best effort: failures are only logged as warnings, and the state-table index is tried even when
// the drill-down index failed.
void IndexDrilldownTables(App& app) {
  auto s = GetE2ETransactionSettings(app);
  if (!s) return;  // already logged
  // This mirrors the fewer-than-two failure of getDrilldownTables, so an unconfigured setup
  // produces no warning.
  if (s->ReferenceIDColumn.empty() || getConnectedLumexSetup(app).columns.size() < 2) return;
  if (util::Error err = ensureDrilldownReferenceIndex(app, *s)) {
    LogWarnf(app.Ctx().ctx, "could not index the drill-down tables: %v", err);
  }
  if (util::Error err = ensureStateTableIdIndex(app)) {
    LogWarnf(app.Ctx().ctx, "could not index the state table's ID column: %v", err);
  }
}

// The columns are procurement's first, then any sale-only columns, then the synthetic type. For
// procurement (a, b) and sale (b, c), the parts select a, b, NULL AS c and NULL AS a, b, c. The
// SQL is parenthesised so it can stand in a FROM clause.
util::Result<UnionSql> buildLumexFullUnionSQL(App& app) {
  auto tables = getDrilldownTables(app);
  if (!tables) return util::Fail(tables.error());
  auto procurement = getLumexTableColumnInfo(app, tables->procurement);
  if (!procurement) return util::Fail(procurement.error());
  UnionSql out;
  if (tables->sale.empty()) {
    out.sql = "(" + UnionPart(*procurement, *procurement, "procurement", tables->procurement) + ")";
    out.columns = *procurement;
  } else {
    auto sale = getLumexTableColumnInfo(app, tables->sale);
    if (!sale) return util::Fail(sale.error());
    out.columns = *procurement;
    for (const auto& c : *sale) {
      const bool seen = std::any_of(procurement->begin(), procurement->end(),
                                    [&](const data::ColumnWithType& p) { return p.Name == c.Name; });
      if (!seen) out.columns.push_back(c);
    }
    out.sql = "(" + UnionPart(*procurement, out.columns, "procurement", tables->procurement) + " UNION ALL " +
              UnionPart(*sale, out.columns, "sale", tables->sale) + ")";
  }
  // Describes the literal column that UnionPart adds to every part.
  out.columns.push_back({"type", "text"});
  return out;
}

util::Result<std::string> buildTableIgnoreClause(App& app, const settings::E2ETransactionSettings& s,
                                                 const std::string& table) {
  auto cond = TableCondition(app, s, table);
  if (!cond) return util::Fail(cond.error());
  // Gives a leading-space " WHERE (...)" that keeps only rows where the condition holds, or an
  // empty string, so it can be appended straight after the table name.
  return *cond ? util::Format(" WHERE (%s)", **cond) : std::string();
}

util::Result<std::string> buildTableInGraphCond(App& app, const settings::E2ETransactionSettings& s,
                                                const std::string& table) {
  auto cond = TableCondition(app, s, table);
  if (!cond) return util::Fail(cond.error());
  // With no criteria the flag is the constant 1, so every row counts as in the graph.
  return *cond ? util::Format("CASE WHEN (%s) THEN 1 ELSE 0 END", **cond) : std::string("1");
}

// With no filter, or unreadable tables, every row is in the graph. With only a procurement table
// its condition is used directly, without the type CASE. With both tables, the expression picks
// each table's condition by the row's type column, so it must be evaluated over the full union.
util::Result<std::string> buildInGraphExpression(App& app, const settings::E2ETransactionSettings& s) {
  if (s.GraphFilter.empty()) return std::string("1");
  auto tables = getDrilldownTables(app);
  if (!tables) return std::string("1");
  auto procurement = buildTableInGraphCond(app, s, tables->procurement);
  if (!procurement || tables->sale.empty()) return procurement;
  auto sale = buildTableInGraphCond(app, s, tables->sale);
  if (!sale) return sale;
  return util::Format("CASE WHEN type='procurement' THEN (%s) WHEN type='sale' THEN (%s) ELSE 1 END", *procurement,
                      *sale);
}

// Narrows each table to _ref, _date, _units and type, applying that table's graph filter. The same
// reference column name is used for both tables.
util::Result<std::string> buildLumexDataSourceSQL(App& app, const settings::E2ETransactionSettings& s) {
  auto tables = getDrilldownTables(app);
  if (!tables) return util::Fail(tables.error());
  const std::string ref = legacy::SanitizeColumn(s.ReferenceIDColumn);
  const std::string part = "SELECT `%s` AS _ref, `%s` AS _date, `%s` AS _units, '%s' AS type FROM `%s`%s";
  auto procurement = buildTableIgnoreClause(app, s, tables->procurement);
  if (!procurement) return util::Fail(procurement.error());
  std::string sql = util::Format(part, ref, legacy::SanitizeColumn(s.ProcurementDateColumn),
                                 legacy::SanitizeColumn(s.ProcurementUnitsColumn), "procurement", tables->procurement,
                                 *procurement);
  // The sale part is added only when a sale table exists and both its date and units columns are
  // set; otherwise the source is procurement rows alone.
  if (!tables->sale.empty() && !s.SaleUnitsColumn.empty() && !s.SaleDateColumn.empty()) {
    auto sale = buildTableIgnoreClause(app, s, tables->sale);
    if (!sale) return util::Fail(sale.error());
    sql += " UNION ALL " + util::Format(part, ref, legacy::SanitizeColumn(s.SaleDateColumn),
                                        legacy::SanitizeColumn(s.SaleUnitsColumn), "sale", tables->sale, *sale);
  }
  return "(" + sql + ")";
}

// Accepts YYYY-MM-DD, optionally followed by a space or T, an hour of one or two digits, :MM:SS
// and an optional fraction. An offset of Z or ±HH:MM may follow only after T. With no offset, the
// time is read as UTC.
util::Result<ZonedTime> parseLumexDate(std::string_view text) {
  if (text.empty()) return util::Fail(util::Error("empty date string"));
  auto bad = [&] { return util::Fail(util::Errorf("unrecognized date format: %q", text)); };
  const int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  // d is read last and needs ten characters, and the checks short-circuit, so text[4] and text[7]
  // are in range by the time they are read.
  if (y < 0 || mo < 0 || d < 0 || text[4] != '-' || text[7] != '-') return bad();
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return bad();
  const local_days date{ymd};
  if (text.size() == 10) return ZonedTime::FromLocal(local_time<nanoseconds>(date), seconds(0));
  if (text[10] != ' ' && text[10] != 'T') return bad();
  // Hour of one or two digits, then :MM:SS.
  std::size_t pos = 11;
  // Two digits count as the hour only when a colon follows them. "T9:05:00" fails the two-digit
  // read on "9:", then reads 9 with pos at 12; "T09:05:00" reads 9 with pos at 13.
  int h = Digits(text, pos, 2);
  if (h >= 0 && pos + 2 < text.size() && text[pos + 2] == ':') {
    pos += 2;
  } else {
    h = Digits(text, pos, 1);
    if (h < 0) return bad();
    pos += 1;
  }
  if (pos >= text.size() || text[pos] != ':') return bad();
  const int mi = Digits(text, pos + 1, 2);
  if (mi < 0 || pos + 3 >= text.size() || text[pos + 3] != ':') return bad();
  const int se = Digits(text, pos + 4, 2);
  // Second 60 is rejected, so leap seconds do not parse.
  if (se < 0 || h > 23 || mi > 59 || se > 59) return bad();
  // pos was at the colon before the minutes; +6 skips ":MM:SS".
  pos += 6;
  nanoseconds frac{0};
  if (pos < text.size() && text[pos] == '.') {
    std::size_t end = pos + 1;
    std::int64_t ns = 0;
    int digits = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      // Digits beyond the ninth are consumed but ignored, truncating below a nanosecond.
      if (digits < 9) {
        ns = ns * 10 + (text[end] - '0');
        ++digits;
      }
      ++end;
    }
    if (end == pos + 1) return bad();
    // Short fractions are scaled up to nanoseconds: ".5" gives 5 with one digit, times 10^8, so
    // 500000000.
    for (; digits < 9; ++digits) ns *= 10;
    frac = nanoseconds(ns);
    pos = end;
  }
  const auto local = local_time<nanoseconds>(date) + hours(h) + minutes(mi) + seconds(se) + frac;
  if (pos == text.size()) return ZonedTime::FromLocal(local, seconds(0));
  // A zone suffix after a space-separated time is rejected, not ignored.
  if (text[10] != 'T') return bad();
  std::string_view zone = text.substr(pos);
  if (zone == "Z") return ZonedTime::FromLocal(local, seconds(0));
  const int zh = Digits(zone, 1, 2), zm = Digits(zone, 4, 2);
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || zh < 0 || zm < 0 || zh > 23 ||
      zm > 59) {
    return bad();
  }
  // "-01:30" gives -(3600 + 1800) = -5400 s.
  const seconds offset = (zone[0] == '-' ? -1 : 1) * (hours(zh) + minutes(zm));
  return ZonedTime::FromLocal(local, offset);
}

util::Result<Points> getLumexTransactionGraphDataPoints(App& app, const std::string& item,
                                                        const settings::E2ETransactionSettings& s) {
  auto points = LumexTransactionPoints(app, item, s);
  if (!points) return util::Fail(points.error());
  // Copies the shared cached points into a plain vector for callers that want their own copy.
  return **points;
}

util::Result<SharedPoints> LumexTransactionPoints(App& app, const std::string& item,
                                                  const settings::E2ETransactionSettings& s) {
  // The key covers the item and the whole settings record, so any settings change misses the
  // cache.
  const std::string key = cache::GenerateCacheKey(std::string_view("getLumexTransactionGraphDataPoints"), item, s);
  if (auto cached = cache::GetFromCache<Points>(key)) return cached;
  auto source = buildLumexDataSourceSQL(app, s);
  if (!source) return util::Fail(source.error());
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getLumexTransactionGraphDataPoints"));
  // Units are summed per raw date text and type, so two spellings of the same moment stay separate
  // points.
  auto rows = open.Project->Db.Query(
      open.projectCtx,
      util::Format(
          "SELECT SUM(_units) AS Units, _date AS Date, type AS Type FROM %s WHERE _ref = ? GROUP BY Date, Type",
          *source),
      {dbtools::Value(item)});
  if (!rows) return util::Fail(rows.error());
  // The cut-off is compared with the UTC instant, not the local reading.
  static const sys_days kCutOff{year(2000) / January / 1};
  Points out;
  while (rows->Next()) {
    // A missing or unreadable date leaves the row out, as a date before the cut-off does.
    if (rows->IsNull(1)) continue;
    auto date = parseLumexDate(rows->Text(1));
    if (!date || date->instant < kCutOff) continue;
    auto units = utils::ToFloat(rows->Get(0));
    // Unlike a bad date, a units value that cannot be converted fails the whole read.
    if (!units) return util::Fail(util::WrapErr(units.error(), "scan lumex data point"));
    TransactionGraphDataPoint p{*units, *date, rows->Text(2)};
    // The flips make each table's sign follow the settings before the points are cached.
    if ((p.Type == "procurement" && s.FlipProcurementSign) || (p.Type == "sale" && s.FlipSaleSign)) p.Units = -p.Units;
    out.push_back(std::move(p));
  }
  if (util::Error err = rows->Err()) return util::Fail(err);
  // Newest first by wall clock. A stable sort keeps rows with equal dates in query order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return WallClockAfter(a.Date, b.Date); });
  return ShareInCache(key, std::move(out));
}

util::Result<OutlierStats> getLumexOutlierStats(App& app, const std::string& item, bool remove_outliers,
                                                const settings::E2ETransactionSettings& s) {
  // With outlier removal off, no query runs and the default stats are returned.
  if (!remove_outliers) return OutlierStats{};
  auto source = buildLumexDataSourceSQL(app, s);
  if (!source) return util::Fail(source.error());
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getLumexOutlierStats"));
  // Both statistics cover only this item's sale rows, after the graph filter built into the data
  // source.
  auto row = open.Project->Db.QueryRow(
      open.projectCtx,
      util::Format("SELECT stddev(CAST(_units AS FLOAT)), median(CAST(_units AS FLOAT)) FROM %s WHERE _ref = ? AND "
                   "type = 'sale'",
                   *source),
      {dbtools::Value(item)});
  if (!row) return util::Fail(row.error());
  OutlierStats out;
  const bool has_dev = !(*row)[0].IsNull(), has_median = !(*row)[1].IsNull();
  // A null statistic gets a neutral default, and apply is set only when both are present.
  out.stddev = has_dev ? (*row)[0].AsReal() : 1.0;
  out.median = has_median ? (*row)[1].AsReal() : 0.0;
  // The median follows the sale sign flip of the points. The standard deviation needs no flip,
  // since it does not change with sign.
  if (s.FlipSaleSign) out.median = -out.median;
  out.apply = has_dev && has_median;
  return out;
}

}  // namespace app
