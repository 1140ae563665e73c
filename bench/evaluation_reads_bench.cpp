// Grid pages read while the whole model is evaluated: a generated 1,000,000-item project
// (calculated columns and a categorization), pages called as the page calls them
// (through the bound operations), first with nothing else running, then while another
// caller runs RecalculateAllData again and again. Every page read during an evaluation
// must hold its 200 rows and count every item; its median answer time must stay under
// 0.1 s. The same reads without an evaluation are shown beside it.
//
//   bench_evaluation_reads [items]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/bindings.hpp"
#include "bench_support.hpp"
#include "bound_app.hpp"
#include "host/dispatcher.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace {

using bench::Clock;
using bench::Die;
using bench::Seconds;
using Json = host::Json;

constexpr double kLimitSeconds = 0.1;
constexpr int kReads = 50;
constexpr int kPage = 200;

legacy::XmlNode Calc(const std::string& name, const std::string& formula) {
  legacy::XmlNode n;
  n.NodeType = "CalculatedColumn";
  n.TableName = "calculated_" + name;
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  return n;
}

legacy::XmlNode Cat(const std::string& name, const std::string& column) {
  legacy::XmlNode n;
  n.NodeType = "Categorization";
  n.TableName = "categorization_" + name;
  n.Element.Categorization.Name = name;
  legacy::XmlCategorizationDimension d;
  d.Column = {column, "Number"};
  d.LimitType = "Percentage";
  d.Limits = {80, 15, 5};
  d.NamingSchemeVariant = "_ABC";
  n.Element.Categorization.Dimensions = {d};
  return n;
}

legacy::XmlModel Model() {
  legacy::XmlNode root;
  root.NodeType = "Root";
  root.TableName = "RawData";
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "RawData";
  return legacy::XmlModel{{root, Calc("Revenue", "[Sales] * [Price]"), Calc("Stock Value", "[Qty] * [Price]"),
                           Calc("Margin (%)", "IF([Revenue] > 0, [Stock Value] / [Revenue] * 100, 0)"),
                           Cat("ABC (Revenue)", "Revenue")}};
}

// A project of `items` generated rows, evaluated once, packed into a project file at `path`.
void WriteProject(const std::filesystem::path& dir, const std::string& path, long items) {
  const util::Context& ctx = util::Context::Background();
  const std::string db = (dir / "evaluation_reads.db").string();
  auto pool = dbtools::Pool::Create(db);
  if (!pool) Die("open", pool.error());
  legacy::ProjectFile project{*pool, db};
  const std::vector<legacy::ImportColumn> columns = {
      {"Item", "ID"}, {"Region", "Text"}, {"Sales", "Number"}, {"Price", "Number"}, {"Qty", "Number"}};
  bench::CreateProjectTables(project, ctx, columns, Model());
  for (const char* table : {"RawData", "StateTable"}) {
    auto tx = pool->Begin(ctx);
    if (!tx) Die("begin", tx.error());
    auto ins = tx->Prepare(
        util::Format("INSERT INTO %s (`Item`, `Region`, `Sales`, `Price`, `Qty`) VALUES (?, ?, ?, ?, ?)", table));
    if (!ins) Die("prepare", ins.error());
    bench::Rng rng(0x5eedbeefULL);
    static const char* kRegions[] = {"North", "South", "East", "West", "Central"};
    for (long i = 0; i < items; ++i) {
      const double u = rng.Unit();
      dbtools::Value row[] = {util::Format("ITEM%07d", static_cast<std::int64_t>(i)), kRegions[rng.Next() % 5],
                              std::floor(2000 * u * u * u * 100) / 100,
                              std::round((1 + rng.Unit() * 199) * 100) / 100,
                              static_cast<long long>(rng.Next() % 500)};
      if (auto r = ins->Exec(ctx, dbtools::Args(row, 5)); !r) Die("insert", r.error());
    }
    ins->Finalize();
    if (util::Error e = tx->Commit()) Die("commit", e);
  }
  pool->Close();
  bench::PackProject(db, path);
}

// Reads kReads pages from `offset` on, keeping the times of those that began and ended
// while counts() holds; every page must be whole. Pages of other offsets than those read
// before miss the data cache.
std::vector<double> Read(const host::Dispatcher& page, long items, std::int64_t offset,
                         const std::function<bool()>& counts) {
  std::vector<double> times;
  while (times.size() < kReads) {
    const bool counted = counts();
    const auto start = Clock::now();
    auto rows = page.Call("GetData", Json::array({kPage, offset, "", "asc", "", "", Json::array({"Item", "Revenue"}),
                                                  Json::array()}));
    const double time = Seconds(Clock::now() - start);
    if (!rows) Die("GetData", rows.error());
    const auto total = rows->at("total_row_count").get<std::int64_t>();
    if (rows->at("rows").size() != kPage || total != items) {
      Die("GetData", util::Errorf("a page of %d rows counting %d items", static_cast<std::int64_t>(rows->at("rows").size()),
                                  total));
    }
    if (counted && counts()) times.push_back(time);
    offset = (offset + kPage * 997) % std::max<long>(items - kPage, 1);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const long items = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      util::Format("ov_evaluation_reads_bench_%d", static_cast<std::int64_t>(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PrivateHome(dir);
  const std::string project_path = (dir / "reads.tulx").string();
  const auto made = Clock::now();
  WriteProject(dir, project_path, items);
  std::printf("generated and packed %ld items in %.2fs\n", items, Seconds(Clock::now() - made));

  bench::BoundApp bound(project_path);
  app::App& application = bound.application;
  const host::Dispatcher& page = bound.page;
  const auto first = Clock::now();
  if (auto evaluated = page.Call("RecalculateAllData", Json::array()); !evaluated) Die("evaluate", evaluated.error());
  std::printf("first evaluation %.2fs\n", Seconds(Clock::now() - first));

  const std::vector<double> quiet = Read(page, items, 0, [] { return true; });

  // While another caller evaluates back to back; a read counts when an evaluation ran
  // before and after it was asked.
  std::atomic<bool> stop{false};
  std::atomic<bool> evaluating{false};
  std::atomic<int> evaluations{0};
  std::vector<double> evaluation_times;
  std::thread evaluator([&] {
    while (!stop.load()) {
      evaluating = true;
      const auto start = Clock::now();
      auto evaluated = page.Call("RecalculateAllData", Json::array());
      evaluation_times.push_back(Seconds(Clock::now() - start));
      evaluating = false;
      if (!evaluated) Die("RecalculateAllData", evaluated.error());
      ++evaluations;
    }
  });
  while (!evaluating.load()) std::this_thread::yield();
  const std::vector<double> busy = Read(page, items, kPage / 2, [&] { return evaluating.load(); });
  stop = true;
  evaluator.join();

  const double quiet_page = bench::Median(quiet), busy_page = bench::Median(busy);
  std::printf("grid pages of %d rows, %ld items, medians of %d (%d evaluations meanwhile, median %.2fs)\n", kPage,
              items, kReads, evaluations.load(), bench::Median(evaluation_times));
  std::printf("  during evaluations %8.4fs, without %8.4fs; every page whole\n", busy_page, quiet_page);
  bench::Report(util::Format("grid page during an evaluation, %d items", items), busy_page,
                util::Format("limit %.2f s", kLimitSeconds), kLimitSeconds, 1.0);
  bench::ReportRatio(util::Format("grid page during an evaluation, %d items", items), busy_page,
                     "grid page without one", quiet_page, quiet_page > 0 ? busy_page / quiet_page : 0, 0);

  application.Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
