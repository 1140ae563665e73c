// Data-grid pages of generated 1,000,000- and 3,000,000-item projects through the
// application (200 rows sorted by a column without an index, a search and a slicer
// criterion, with the matching row count and the column totals): the first page next
// to the sqlite3 shell's ORDER BY ... LIMIT 200 on a copy of the same data, and the
// next page against its time limit. Medians of $OV_BENCH_REPEAT (3) interleaved runs;
// $OV_SCAN_WORKERS sets the connections that read the count and totals by row-id
// ranges, and $OV_NO_SCAN reads them by their statements instead (for comparison).
//
//   bench_grid [items ...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/row_order.hpp"
#include "app/features/views/scan_totals.hpp"
#include "app/features/views/views.hpp"
#include "bench_support.hpp"
#include "host/window_host.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace {

using bench::Clock;
using bench::Die;
using bench::Rng;
using bench::Seconds;

// Builds one AND criterion that keeps rows whose text column equals the target exactly; the target
// is wrapped as a one-element list, and the first request uses it as its slicer on Region.
legacy::XmlCriterion Criterion(const std::string& column, const std::string& target) {
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {column, "Text"};
  c.CompareType = "Equal";
  c.Target = {target};
  return c;
}

// One page request of the grid.
struct Request {
  // Label printed in the results and in the bench::Report lines.
  const char* name;
  // Rows skipped before the page; the deep-page request uses items / 2, so 500,000 for a million
  // items.
  std::int64_t offset;
  std::string sort, direction, search, search_column;
  std::vector<legacy::XmlCriterion> criteria;
};

// The time a next page may take at a given size.
double NextPageLimit(long items) { return items <= 1'000'000 ? 0.030 : 0.100; }

// Builds one project of `items` rows, packs it, makes a plain copy for the sqlite3 shell, then
// times every request against both and prints medians. The temporary folder holds all of it and is
// removed at the end.
int RunSize(long items) {
  const util::Context& ctx = util::Context::Background();
  // Naming the folder after the process id keeps two concurrent runs from sharing files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / util::Format("ov_grid_bench_%d", static_cast<std::int64_t>(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PrivateHome(dir);  // the session file of the application goes here
  const std::string dbPath = (dir / "grid.db").string();
  const std::string shellPath = (dir / "shell.db").string();
  const std::string projectPath = (dir / "grid.tulx").string();

  // Item is the ID column; it gets an index after the load, and the shell's copy gets a matching
  // one.
  const std::vector<legacy::ImportColumn> columns = {{"Item", "ID"},      {"Name", "Text"},  {"Region", "Text"},
                                                     {"Sales", "Number"}, {"Qty", "Number"}, {"Cost", "Number"},
                                                     {"Day", "Date"},     {"Group", "Text"}};
  {
    auto pool = dbtools::Pool::Create(dbPath);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, dbPath};
    const legacy::XmlModel model = bench::RootOnlyModel();
    bench::CreateProjectTables(project, ctx, columns, model);

    // The generation time printed below covers the inserts, the commit and the index build.
    const auto start = Clock::now();
    // All rows go in one transaction, so there is a single commit for the whole load.
    auto tx = pool->Begin(ctx);
    if (!tx) Die("begin", tx.error());
    auto ins = tx->Prepare(
        "INSERT INTO StateTable (`Item`, `Name`, `Region`, `Sales`, `Qty`, `Cost`, `Day`, `Group`) VALUES (?, ?, ?, ?, "
        "?, "
        "?, ?, ?)");
    if (!ins) Die("prepare", ins.error());
    // A fixed seed makes every run and every size produce the same row values.
    Rng rng(0x6121d5eedULL);
    static const char* kRegions[] = {"North", "South", "East", "West", "Central"};
    for (long i = 0; i < items; ++i) {
      // Raising u to the fourth power crowds Sales toward small values, floored to cents; u = 0.5
      // gives floor(2000 * 0.0625 * 100) / 100 = 125.00.
      const double u = rng.Unit();
      // Days stop at 28 so that every month gives a valid date.
      const int day = static_cast<int>(rng.Next() % 28) + 1;
      const int month = static_cast<int>(rng.Next() % 12) + 1;
      dbtools::Value row[] = {
          util::Format("ITEM%07d", static_cast<std::int64_t>(i)),
          util::Format("Part %d", static_cast<std::int64_t>(rng.Next() % 200000)),
          kRegions[rng.Next() % 5],
          std::floor(2000 * u * u * u * u * 100) / 100,
          static_cast<long long>(rng.Next() % 500),
          std::round(rng.Unit() * 10000) / 100,
          util::Format("2024-%02d-%02d 00:00:00", static_cast<std::int64_t>(month), static_cast<std::int64_t>(day)),
          util::Format("G%02d", static_cast<std::int64_t>(rng.Next() % 20))};
      // The eight values match the eight placeholders and the column order of the INSERT.
      if (auto r = ins->Exec(ctx, dbtools::Args(row, 8)); !r) Die("insert", r.error());
    }
    // The statement is finalized before the commit.
    ins->Finalize();
    if (util::Error e = tx->Commit()) Die("commit", e);
    // The index is built after the rows are in, rather than kept up to date during the inserts.
    if (auto r = pool->Exec(ctx, "CREATE INDEX `idx_StateTable_Item` ON `StateTable` (`Item`)"); !r) {
      Die("index", r.error());
    }
    std::printf("generated %ld items in %.2fs\n", items, Seconds(Clock::now() - start));
    // The pool is closed before PackDatabase reads the database file.
    pool->Close();
  }
  {
    // Mode 0600 gives the packed project file owner-only read and write.
    auto out = util::File::Create(projectPath, 0600);
    if (!out) Die("project file", out.error());
    if (util::Error e = legacy::PackDatabase(dbPath, *out)) Die("pack", e);
    if (util::Error e = out->Close()) Die("pack", e);
  }
  // The shell's copy: the same rows without the application's collation, which the
  // shell does not have.
  {
    // The rows are copied through ATTACH into a table with plain declared types, because the shell
    // has no application collation.
    auto pool = dbtools::Pool::Create(shellPath);
    if (!pool) Die("open", pool.error());
    auto conn = pool->Acquire(ctx);
    if (!conn) Die("connection", conn.error());
    for (const std::string& sql :
         {"ATTACH DATABASE '" + dbPath + "' AS p",
          std::string("CREATE TABLE StateTable (Item TEXT, Name TEXT, Region TEXT, Sales decimal, Qty decimal, Cost "
                      "decimal, Day Timestamp, `Group` TEXT)"),
          std::string("INSERT INTO StateTable SELECT * FROM p.StateTable"),
          std::string("CREATE INDEX idx_item ON StateTable(Item)"), std::string("DETACH DATABASE p")}) {
      if (auto r = conn->Exec(ctx, sql); !r) Die("shell copy", r.error());
    }
    conn->Release();
    pool->Close();
  }

  // The application opens the packed project file; it does not open grid.db directly.
  bench::QuietHost host;
  app::App application;
  application.Startup(app::NewAppContext(host), app::Config{});
  if (util::Error e = application.LoadProjectFile(projectPath)) Die("load", e);
  auto catalogue = getStateTableColumnsWithType(application);
  if (!catalogue) Die("columns", catalogue.error());
  // These state columns are passed to BuildDataQuery, so the shell's statements come from the same
  // query builder as the application's.
  const app::StateColumns state = app::StateColumns::From(catalogue->first);
  const std::vector<std::string> shown = {"Item", "Name", "Region", "Sales", "Qty", "Cost", "Day", "Group"};

  const Request requests[] = {
      {"sort by Sales, text search, slicer", 0, "Sales", "desc", "12", "Name", {Criterion("Region", "North")}},
      {"sort by Sales, number search", 0, "Sales", "asc", ">= 400", "Qty", {}},
      {"deep page by ID, no filter", static_cast<std::int64_t>(items / 2), "", "", "", "", {}},
  };
  // Both settings change the process-wide defaults before any request runs, so every page in this
  // size uses them.
  if (const char* w = std::getenv("OV_SCAN_WORKERS")) app::DefaultScanTotalsOptions().workers = std::atoi(w);
  // A chunk of 2^40 rows is far larger than any generated table.
  if (std::getenv("OV_NO_SCAN")) app::DefaultScanTotalsOptions().chunk_rows = std::int64_t{1} << 40;
  const int runs = bench::Repeats();
  int status = 0;
  for (const auto& r : requests) {
    // The shell's statements: the page alone, and the page with the count and the sums
    // it needs.
    app::dataQueryParams p;
    p.table = "StateTable";
    p.columns = shown;
    p.limit = 200;
    p.offset = r.offset;
    p.sortColumn = r.sort;
    p.sortDirection = r.direction;
    p.search = r.search;
    p.searchColumn = r.search_column;
    p.criteria = r.criteria;
    auto pageSql = app::BuildDataQuery(p, state);
    // The same parameters are reused: the count and the sums drop the limit (-1) and the sort, and
    // the sums cover only the three numeric columns.
    p.limit = -1;
    p.sortColumn.clear();
    p.sortDirection.clear();
    p.count = true;
    auto countSql = app::BuildDataQuery(p, state);
    p.count = false;
    p.sum = true;
    p.columns = {"Sales", "Qty", "Cost"};
    auto sumSql = app::BuildDataQuery(p, state);
    if (!pageSql || !countSql || !sumSql) Die("query", util::Error("building the shell's statements failed"));
    // Writes the SQL into the bench folder and returns a shell command that discards the output,
    // so only execution is timed.
    auto script = [&](const std::string& name, const std::string& text) {
      std::ofstream out(dir / name);
      out << text;
      return "sqlite3 '" + shellPath + "' < '" + (dir / name).string() + "' > /dev/null";
    };
    const std::string shellPageCommand = script("page.sql", *pageSql + ";\n");
    const std::string shellAllCommand = script("all.sql", *pageSql + ";\n" + *countSql + ";\n" + *sumSql + ";\n");
    // The timing includes starting the sqlite3 process; any nonzero exit ends the whole bench.
    auto shell = [](const std::string& command) {
      const auto start = Clock::now();
      if (std::system(command.c_str()) != 0) Die("sqlite3 shell", util::Error("the shell failed"));
      return Seconds(Clock::now() - start);
    };

    // Pairs, interleaved so that a busy machine weighs on both alike: the application's
    // first page on an empty cache, then the shell's page. The next page is asked for
    // once the row order the first page started is there (its wait is shown).
    std::vector<double> first, next, order, shellPage, shellAll;
    std::int64_t rowCount = 0;
    for (int run = 0; run < runs; ++run) {
      // The cache is cleared first so that the first page is measured on an empty cache in every
      // run.
      cache::ClearCache();
      auto start = Clock::now();
      auto page =
          GetData(application, 200, r.offset, r.sort, r.direction, r.search, r.search_column, shown, r.criteria);
      first.push_back(Seconds(Clock::now() - start));
      if (!page) Die("page", page.error());
      // Kept from the last run for the summary line.
      rowCount = page->row_count;
      shellPage.push_back(shell(shellPageCommand));

      start = Clock::now();
      app::dataQueryParams rowOrder;
      rowOrder.table = "StateTable";
      rowOrder.sortColumn = r.sort;
      rowOrder.sortDirection = r.direction;
      rowOrder.search = r.search;
      rowOrder.searchColumn = r.search_column;
      rowOrder.criteria = r.criteria;
      // The row order is found or started for this sort, search and criteria, and Wait blocks
      // until it is ready; the next page is timed only after this, so its time excludes the wait,
      // which is recorded separately.
      if (auto& ids = app::FindOrStartRowOrder(application, application.Current(), rowOrder, "rowid", items)->Wait();
          !ids) {
        Die("row order", ids.error());
      }
      order.push_back(Seconds(Clock::now() - start));
      start = Clock::now();
      auto following =
          GetData(application, 200, r.offset + 200, r.sort, r.direction, r.search, r.search_column, shown, r.criteria);
      next.push_back(Seconds(Clock::now() - start));
      if (!following) Die("next page", following.error());
      // The shell's full script runs after the application's next page, keeping each pair
      // interleaved.
      shellAll.push_back(shell(shellAllCommand));
    }
    // The same request again: answered from the data cache.
    const auto cachedStart = Clock::now();
    (void)GetData(application, 200, r.offset, r.sort, r.direction, r.search, r.search_column, shown, r.criteria);
    const double cached = Seconds(Clock::now() - cachedStart);

    // Medians take the middle sample of the runs, so one slow run does not move the result.
    const double ours = bench::Median(first), peer = bench::Median(shellPage), nextPage = bench::Median(next);
    std::printf("grid page of 200 rows, %ld items: %s (%lld matching rows), medians of %d interleaved runs\n", items,
                r.name, static_cast<long long>(rowCount), runs);
    std::printf("  application, first page %8.3fs  (empty cache, with count and totals)\n", ours);
    std::printf("  application, next page  %8.3fs  (after waiting %.3fs for the row order)\n", nextPage,
                bench::Median(order));
    std::printf("  from the cache           %8.6fs\n", cached);
    std::printf("  sqlite3 shell, page      %8.3fs  (ORDER BY ... LIMIT 200)\n", peer);
    std::printf("  sqlite3 shell, all       %8.3fs  (page, count and sums)\n", bench::Median(shellAll));
    // The first page is reported against the shell's page with 2.0 as the target ratio.
    bench::Report(util::Format("grid first page, %d items, %s", items, r.name), ours, "shell ORDER BY LIMIT 200", peer,
                  2.0);
    // The next page is reported against its own limit with a target ratio of 1.0: 0.030 s up to
    // 1,000,000 items and 0.100 s above that.
    bench::Report(util::Format("grid next page, %d items, %s", items, r.name), nextPage,
                  util::Format("limit %.2f s", NextPageLimit(items)), NextPageLimit(items), 1.0);
  }
  application.Shutdown();
  // This removes the databases, the project, the scripts and the session home together.
  std::filesystem::remove_all(dir);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  // Each argument is one project size; a non-numeric argument becomes 0.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {1'000'000, 3'000'000};
  int status = 0;
  // OR-ing the statuses keeps the result nonzero if any size returns nonzero.
  for (long items : sizes) status |= RunSize(items);
  return status;
}
