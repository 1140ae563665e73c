// The stock graph of one item over end-to-end drill-down tables of 5,000,000
// transactions (procurements and sales), next to the single indexed SELECT of that
// item's rows from both tables, measured in the same run on the same database.
//
//   bench_transaction_graph [transactions]

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/features/simulation/transactions.hpp"
#include "bench_support.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace {

using bench::Clock;
using bench::Die;
using bench::Rng;
using bench::Seconds;

// The transactions spread over these items. With 5,000,000 transactions that is about 500 rows per
// item.
constexpr long kItems = 10'000;

// Zero-padded ids: 17 gives ITEM00017.
std::string ItemId(long i) { return util::Format("ITEM%05d", static_cast<std::int64_t>(i)); }

int Run(long transactions) {
  const util::Context& ctx = util::Context::Background();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    util::Format("ov_transaction_bench_%d", static_cast<std::int64_t>(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PrivateHome(dir);
  const std::string dbPath = (dir / "graph.db").string();
  const std::string projectPath = (dir / "graph.tulx").string();
  {
    auto pool = dbtools::Pool::Create(dbPath);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, dbPath};
    const legacy::XmlModel model = bench::RootOnlyModel();
    bench::CreateProjectTables(
        project, ctx, {{"Item", "ID"}, {"Stock", "Number"}, {"ROP", "Number"}, {"ROQ", "Number"}, {"LT", "Number"}},
        model);
    const auto start = Clock::now();
    auto tx = pool->Begin(ctx);
    if (!tx) Die("begin", tx.error());
    for (const char* sql : {"CREATE TABLE lumex_p1_drilldown (Item TEXT, Qty REAL, PDate TEXT, Supplier TEXT)",
                            "CREATE TABLE lumex_s1_drilldown (Item TEXT, Qty REAL, SDate TEXT, Channel TEXT)"}) {
      if (auto r = tx->Exec(ctx, sql); !r) Die("tables", r.error());
    }
    // Procurement and sale rows bind Item, Qty and the date, and the fourth column is a fixed
    // literal.
    auto items = tx->Prepare("INSERT INTO StateTable (Item, Stock, ROP, ROQ, LT) VALUES (?, ?, ?, ?, ?)");
    auto buys = tx->Prepare("INSERT INTO lumex_p1_drilldown VALUES (?, ?, ?, 'acme')");
    auto sales = tx->Prepare("INSERT INTO lumex_s1_drilldown VALUES (?, ?, ?, 'web')");
    if (!items || !buys || !sales) Die("prepare", util::Error("insert statements"));
    // With a fixed seed, every run generates the same transactions.
    Rng rng(0x7a11e5ULL);
    for (long i = 0; i < kItems; ++i) {
      // Every item has the same master data: stock 100, reorder point 20, reorder quantity 50 and
      // lead time 7.
      dbtools::Value row[] = {ItemId(i), 100.0, 20.0, 50.0, 7.0};
      if (auto r = items->Exec(ctx, dbtools::Args(row, 5)); !r) Die("item", r.error());
    }
    // Two years of history, one procurement in ten transactions.
    for (long t = 0; t < transactions; ++t) {
      // Day 0 to 729 splits into two years. Month doy / 31 + 1 runs from 1 to 12 and the day of
      // month from 1 to 28, so every date exists. Day 400 gives 2024, doy 35, and the date
      // 2024-02-08.
      const long day = static_cast<long>(rng.Next() % 730);
      const int y = day < 365 ? 2023 : 2024;
      const int doy = static_cast<int>(day % 365);
      const int month = doy / 31 + 1, dom = doy % 28 + 1;
      dbtools::Value row[] = {ItemId(static_cast<long>(rng.Next() % kItems)), static_cast<double>(rng.Next() % 20 + 1),
                              util::Format("%04d-%02d-%02d", y, std::min(month, 12), dom)};
      // t = 0, 10, 20 and so on are procurements: one in ten, or 500,000 of 5,000,000.
      auto& stmt = (t % 10 == 0) ? *buys : *sales;
      if (auto r = stmt.Exec(ctx, dbtools::Args(row, 3)); !r) Die("transaction", r.error());
    }
    // The statements are finalized before the transaction commits.
    items->Finalize();
    buys->Finalize();
    sales->Finalize();
    if (util::Error e = tx->Commit()) Die("commit", e);
    // The connected setup names three buckets; p1 and s1 match the two drill-down tables' names.
    if (util::Error e = project.UpdateSetting("ConnectedLumexSetup",
                                              R"({"columns":[{"bucket":"p1"},{"bucket":"s1"},{"bucket":"m1"}]})")) {
      Die("setup", e);
    }
    std::printf("generated %ld transactions over %ld items in %.2fs\n", transactions, kItems,
                Seconds(Clock::now() - start));
    pool->Close();
  }
  {
    auto out = util::File::Create(projectPath, 0600);
    if (!out) Die("project file", out.error());
    if (util::Error e = legacy::PackDatabase(dbPath, *out)) Die("pack", e);
    if (util::Error e = out->Close()) Die("pack", e);
  }

  bench::QuietHost host;
  app::App application;
  application.Startup(app::NewAppContext(host), app::Config{});
  if (util::Error e = application.LoadProjectFile(projectPath)) Die("load", e);
  settings::E2ETransactionSettings s;
  s.ReferenceIDColumn = "Item";
  s.ProcurementUnitsColumn = "Qty";
  s.ProcurementDateColumn = "PDate";
  s.SaleUnitsColumn = "Qty";
  s.SaleDateColumn = "SDate";
  s.MasterDataUnitsColumn = "Stock";
  s.MasterDataReorderColumn = "ROP";
  s.MasterDataROQColumn = "ROQ";
  s.MasterDataLeadTimeColumn = "LT";
  // Writing the settings indexes the drill-down tables' reference column.
  if (util::Error e = app::UpdateE2ETransactionSettings(application, s)) Die("settings", e);

  // Each pair runs on another item, ours first, then the peer; medians are reported.
  const int runs = bench::Repeats();
  std::vector<double> graph_times, select_times;
  std::size_t points = 0;
  // The open project is read once, and every run's indexed SELECT uses its database and context.
  const auto open = application.Current();
  for (int run = 0; run < runs; ++run) {
    // Runs step 101 items apart from 17: ITEM00017, ITEM00118, ITEM00219. Since 101 and 10,000
    // share no factor, no item repeats within 10,000 runs.
    const std::string item = ItemId((17 + run * 101) % kItems);
    // Only the graph starts with a cleared cache.
    cache::ClearAllCache();
    auto start = Clock::now();
    auto g = app::GetTransactionGraphData(application, item, false, 0.0, {}, {});
    graph_times.push_back(Seconds(Clock::now() - start));
    if (!g) Die("graph", g.error());
    // Only the last run's point count is printed.
    points = g->DataPoints.size();

    start = Clock::now();
    // UNION ALL keeps the rows of both tables, and the item is bound once for each SELECT.
    auto rows = open.Project->Db.Query(
        open.projectCtx,
        "SELECT * FROM lumex_p1_drilldown WHERE Item = ? UNION ALL SELECT * FROM lumex_s1_drilldown WHERE Item = ?",
        {item, item});
    if (!rows) Die("select", rows.error());
    std::size_t n = 0;
    while (rows->Next()) ++n;
    select_times.push_back(Seconds(Clock::now() - start));
    // An item with no transactions stops the bench. With a small transactions argument, some items
    // can have none.
    if (n == 0) Die("select", util::Error("no rows"));
  }
  const double graph = bench::Median(graph_times), select = bench::Median(select_times);
  std::printf("stock graph of one item, %ld transactions: %.4fs (%zu transaction points)\n", transactions, graph,
              points);
  std::printf("indexed SELECT of that item's rows:      %.4fs\n", select);
  // The graph is reported with the indexed SELECT as peer and a factor of 10.
  bench::Report(util::Format("stock graph, %d transactions", transactions), graph, "indexed SELECT of the item", select,
                10.0);
  application.Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

// The default is 5,000,000 transactions; the first argument overrides it.
int main(int argc, char** argv) {
  const long transactions = argc > 1 ? std::atol(argv[1]) : 5'000'000;
  return Run(transactions);
}
