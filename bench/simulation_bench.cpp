// Simulated KPI totals and the simulation grid on a generated project (1,000,000 items
// by default) whose model has 50 calculated columns, 5 of which depend on the column an
// adjustment stands in for. Each figure is printed next to a full evaluation of those
// columns (into their tables) measured in the same run.
//
//   bench_simulation [items]

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/settings/documents.hpp"
#include "bench_support.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace {

using bench::Clock;
using bench::Die;
using bench::Seconds;

// Builds a calculated-column node whose result table is "calculated_" plus the name and whose
// default formula is the given text. BenchModel counts the index from 1 because the root holds
// position 0.
legacy::XmlNode Calc(const std::string& name, const std::string& formula, std::int64_t index) {
  legacy::XmlNode n;
  n.NodeType = "CalculatedColumn";
  n.TableName = "calculated_" + name;
  n.Index = index;
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  return n;
}

// Root, UnitPrice, its adjustment, the 5 columns built on UnitPrice and 43 others.
legacy::XmlModel BenchModel() {
  legacy::XmlModel m;
  legacy::XmlNode root;
  root.NodeType = "Root";
  root.TableName = "FilteredData";
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "FilteredData";
  m.Nodes.push_back(root);
  // Indexes run from 1 to 50: UnitPrice is 1, its adjustment 2, Revenue to Net 3 to 7, and Other0
  // to Other42 8 to 50.
  std::int64_t i = 1;
  m.Nodes.push_back(Calc("UnitPrice", "[Price]", i++));
  m.Nodes.push_back(Calc("UnitPrice - New", "[Price] * 1.1", i++));
  // Revenue, Margin, Gross, Double and Net all reach UnitPrice, Gross through both Revenue and
  // Margin. The adjustment column reads Price directly, so it is not among the 5.
  m.Nodes.push_back(Calc("Revenue", "[UnitPrice] * [Qty]", i++));
  m.Nodes.push_back(Calc("Margin", "[Revenue] * 0.3", i++));
  m.Nodes.push_back(Calc("Gross", "[Revenue] + [Margin]", i++));
  m.Nodes.push_back(Calc("Double", "[Gross] * 2", i++));
  m.Nodes.push_back(Calc("Net", "[Double] - [Qty]", i++));
  // These read only Qty and Price, so a change to UnitPrice leaves them alone. Other0 is [Qty] * 1
  // + [Price] and Other42 is [Qty] * 43 + [Price].
  for (int k = 0; k < 43; ++k) {
    m.Nodes.push_back(Calc(util::Format("Other%d", static_cast<std::int64_t>(k)),
                           util::Format("[Qty] * %d + [Price]", static_cast<std::int64_t>(k + 1)), i++));
  }
  return m;
}

// ru_maxrss is the process's high-water resident size, in kilobytes on Linux. It never goes down,
// so a difference shows how far the peak rose.
long PeakKb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Both caches are dropped so that the next timed call starts cold.
void ClearCaches() {
  cache::ClearAllCache();
  cache::ClearSimulationCache();
}

}  // namespace

int main(int argc, char** argv) {
  // The item count comes from the first argument, or 1,000,000 without one. atol gives 0 for text
  // that is not a number.
  const long items = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const util::Context& ctx = util::Context::Background();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / util::Format("ov_sim_bench_%d", static_cast<std::int64_t>(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PrivateHome(dir);
  const std::string db_path = (dir / "sim.db").string();
  const std::string project_path = (dir / "sim.tulx").string();
  const legacy::XmlModel model = BenchModel();
  {
    auto pool = dbtools::Pool::Create(db_path);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, db_path};
    bench::CreateProjectTables(project, ctx,
                               {{"Item", "ID"}, {"Price", "Number"}, {"Qty", "Number"}, {"Class", "Text"}}, model);
    const auto start = Clock::now();
    // The recursive CTE counts i from 0 to items - 1, one row each, and %% becomes % after
    // util::Format. For i = 2 the row is ITEM0000002, Price (15838 % 10000) / 100.0 = 58.38, Qty 2
    // and Class C. With items 0 the bound is -1, but the seed row 0 is still inserted.
    auto r =
        pool->Exec(ctx, util::Format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                                     "INSERT INTO StateTable (Item, Price, Qty, Class) "
                                     "SELECT printf('ITEM%%07d', i), (i * 7919 %% 10000) / 100.0, i %% 37, "
                                     "CASE i %% 3 WHEN 0 THEN 'A' WHEN 1 THEN 'B' ELSE 'C' END FROM n",
                                     static_cast<std::int64_t>(items - 1)));
    if (!r) Die("generate", r.error());
    // The index on Item is built after all rows are in, so the insert does no index upkeep.
    if (auto idx = pool->Exec(ctx, "CREATE INDEX idx_item ON StateTable (Item)"); !idx) Die("index", idx.error());
    std::printf("generated %ld items in %.2fs\n", items, Seconds(Clock::now() - start));
    pool->Close();
    auto out = util::File::Create(project_path, 0600);
    if (!out) Die("project file", out.error());
    if (util::Error e = legacy::PackDatabase(db_path, *out)) Die("pack", e);
    if (util::Error e = out->Close()) Die("pack", e);
  }

  bench::QuietHost host;
  app::App application;
  application.Startup(app::NewAppContext(host), app::Config{});
  if (util::Error e = application.LoadProjectFile(project_path)) Die("load", e);

  // The adjustment puts UnitPrice - New in place of UnitPrice. The same record goes into the KPI
  // and the document, and the KPI sums Net, the end of the chain built on UnitPrice.
  settings::AdjustmentColumn adjustment;
  adjustment.Name = "UnitPrice - New";
  adjustment.OrigName = "UnitPrice";
  settings::SimulationKPISettings kpi;
  kpi.ColumnName = "Net";
  kpi.Aggregation = "SUM";
  kpi.IsSimulation = true;
  kpi.AdjustmentColumns = {adjustment};
  settings::SimulationSettings doc;
  doc.AdjustmentColumns = {adjustment};
  doc.PrimaryAdjustmentColumnToEdit = adjustment.Name;
  settings::SimulationKPISetup setup;
  setup.KPIs = {kpi};
  doc.KPISetups = {setup};
  if (util::Error e = app::UpdateSetting(application, settings::kSimulationSettingsKey, doc)) Die("settings", e);
  // The baseline is taken after loading and storing the settings, so the extra memory covers only
  // the timed runs.
  const long base_kb = PeakKb();

  // The peer: UnitPrice and the 5 columns built on it evaluated in full (into their
  // tables), interleaved with our figures; the in-memory evaluation of the same nodes
  // is printed beside them.
  auto stored = app::GetModel(application);
  if (!stored) Die("model", stored.error());
  // Position 1 is UnitPrice only while the stored model keeps BenchModel's order, with the root at
  // 0.
  const legacy::XmlNode unit_price = stored->Nodes[1];
  std::vector<double> full, in_memory, first, again, grid;
  // Times one call of fn and appends the elapsed seconds to the given vector.
  auto timed = [](std::vector<double>& into, auto&& fn) {
    const auto start = Clock::now();
    fn();
    into.push_back(Seconds(Clock::now() - start));
  };
  // Each run clears the caches before every figure except again. That figure reuses what first
  // left behind, so it measures an unchanged re-run.
  for (int run = 0; run < bench::Repeats(); ++run) {
    ClearCaches();
    timed(full, [&] {
      // Writes UnitPrice and every node built on it into their tables, with the progress display
      // off.
      if (util::Error e = app::executeNodesAndDependentNodesFromModel(application, stored->Nodes, {unit_price}, false)) {
        Die("full evaluation", e);
      }
    });
    ClearCaches();
    timed(in_memory, [&] {
      auto values = app::calculateNodesAndDependentNodesFromModelForSimulation(application, ctx, *stored, {unit_price});
      if (!values) Die("in-memory evaluation", values.error());
    });
    ClearCaches();
    timed(first, [&] {
      if (auto total = app::GetSimulationTotal(application, kpi, "", "", {}); !total) Die("total", total.error());
    });
    timed(again, [&] {
      if (auto total = app::GetSimulationTotal(application, kpi, "", "", {}); !total) Die("total again", total.error());
    });
    ClearCaches();
    app::SimulationClickSlicerSetup click;
    click.SimulationKpiColumns = {"Net"};
    // One page of 200 rows from offset 0, sorted by Net descending, with Net marked as a simulated
    // KPI column.
    timed(grid, [&] {
      auto page = app::GetSimulationGridData(application, 200, 0, "Net", "desc", "", "", {"Item", "Price", "Qty", "Net"},
                                             {}, click);
      if (!page) Die("grid", page.error());
    });
  }
  // Converts kilobytes to gigabytes: a rise of 524,288 KB prints 0.500 GB.
  const double extra_gb = static_cast<double>(PeakKb() - base_kb) / (1024.0 * 1024.0);
  // The median full evaluation is the peer against which the first total and the grid are
  // reported.
  const double peer = bench::Median(full);

  std::printf("simulation, %ld items, 50 calculated columns, 5 built on the adjusted one (medians of %d)\n", items,
              bench::Repeats());
  std::printf("  full evaluation of the 6 nodes       %8.3fs\n", peer);
  std::printf("  in-memory evaluation of the 6 nodes  %8.3fs\n", bench::Median(in_memory));
  std::printf("  simulated total, first run           %8.3fs\n", bench::Median(first));
  std::printf("  simulated total, unchanged re-run    %8.6fs\n", bench::Median(again));
  std::printf("  grid page sorted by simulated column %8.3fs\n", bench::Median(grid));
  std::printf("  peak extra memory                    %8.3f GB\n", extra_gb);
  // Each Report gets the figure, a peer label, the peer value and a factor. The factor is 1.5 for
  // the first total and 2.0 for the grid; the re-run and the memory use fixed limits of 0.3 s and
  // 1 GB with factor 1.
  bench::Report(util::Format("simulated total, %d items, first run", items), bench::Median(first), "full evaluation",
                peer, 1.5);
  bench::Report(util::Format("simulated total, %d items, re-run", items), bench::Median(again), "limit 0.3 s", 0.3,
                1.0);
  bench::Report(util::Format("simulation grid sorted by simulated column, %d items", items), bench::Median(grid),
                "full evaluation", peer, 2.0);
  bench::Report(util::Format("simulation peak extra memory (GB), %d items", items), extra_gb, "limit 1 GB", 1.0, 1.0);
  application.Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
