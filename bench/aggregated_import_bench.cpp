// A new project from a file with many rows per item, aggregated per item as the retry
// dialog asks (two SUMs, a MAX of a date-like text, a FIRST): read, convert, aggregate,
// write the raw table, evaluate, save; next to DuckDB (its node package, all cores) doing
// read_csv, GROUP BY and the ABC classes of the items (80/15/5 by amount) on the same file,
// written to a file. Two generated files of 3,000,000 rows: about 250 items with many rows
// each, and about 300,000 items with about 10 rows each, the rows of an item spread over
// the file. The first save of each file, which refuses the repeated IDs, is timed too.
// Each side runs as a child process; interleaved rounds ($OV_BENCH_REPEAT, 3), medians.
//
//   bench_aggregated_import [rows]
//   bench_aggregated_import --import FILE PROJECT aggregate|refuse   one save, as the child runs it
//   bench_aggregated_import --generate FILE ROWS ITEMS               writes a data file only

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/features/io/io.hpp"
#include "bench_support.hpp"
#include "child_run.hpp"
#include "dates/dates.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/heap.hpp"
#include "util/huge_pages.hpp"
#include "util/numbers.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Die;
using bench::Median;
using bench::Run;

const std::vector<legacy::XmlColumn> kColumns = {
    {"Item", "ID"}, {"Qty", "Number"}, {"Amount", "Number"}, {"OrderDate", "Text"}, {"Carrier", "Text"}};

const std::map<std::string, std::string> kAggregations = {
    {"Qty", "SUM"}, {"Amount", "SUM"}, {"OrderDate", "MAX"}, {"Carrier", "FIRST"}};

dataimport::ImportSettings Settings() {
  dataimport::ImportSettings settings;
  settings.filename = "lines.csv";
  settings.file_type = "CSV";
  settings.encoding = "UTF-8";
  settings.field_delimiter = ",";
  settings.date_format = "yyyy-mm-dd";
  settings.decimal_separator = ".";
  settings.thousand_separator = "";
  settings.import_columns = kColumns;
  return settings;
}

// Sales lines: each row's item drawn at random among `items`.
void Generate(const fs::path& path, long rows, long items) {
  auto out = util::File::Create(path);
  if (!out) Die("create csv", out.error());
  std::string buf = "Item,Qty,Amount,OrderDate,Carrier\n";
  bench::Rng rng(20260217);
  const auto first_day = std::chrono::sys_days(std::chrono::year(2019) / 1 / 1);
  for (long i = 0; i < rows; ++i) {
    const std::uint64_t r = rng.Next();
    buf += util::Format("IT-%06d,%d,%s,%s,Carrier %d\n", static_cast<std::int64_t>(r % items),
                        static_cast<std::int64_t>((r >> 20) % 50 + 1),
                        util::FormatFixed(static_cast<double>((r >> 27) % 100000) / 100.0, 2),
                        dates::FormatIsoDate(first_day + std::chrono::days((r >> 44) % 2500)),
                        static_cast<std::int64_t>((r >> 56) % 20));
    if (buf.size() > (1 << 20)) {
      if (util::Error e = out->Write(buf)) Die("write csv", e);
      buf.clear();
    }
  }
  if (util::Error e = out->Write(buf)) Die("write csv", e);
  if (util::Error e = out->Close()) Die("write csv", e);
}

// One save of a new project from the file, as the import wizard makes it: aggregated, or
// the first attempt, which must be refused for its repeated IDs.
int Import(const fs::path& csv, const fs::path& project, bool aggregate) {
  bench::QuietHost host(project.string());
  app::App application;
  application.Startup(app::NewAppContext(host), app::Config{});
  const util::Error err = app::SaveTulxFromImport(application, csv.string(), Settings(), aggregate,
                                                  aggregate ? kAggregations : std::map<std::string, std::string>{},
                                                  false, "");
  application.Shutdown();
  if (aggregate && err) Die("aggregated import", err);
  if (!aggregate && err.Message() != "id column contains duplicate values") {
    Die("refused import", err ? err : util::Error("the repeated IDs were not refused"));
  }
  return 0;
}

std::string DuckdbQuery(const fs::path& csv, const fs::path& out) {
  return "COPY (WITH g AS (SELECT Item, SUM(Qty) AS Qty, SUM(Amount) AS Amount, MAX(OrderDate) AS OrderDate, "
         "FIRST(Carrier) AS Carrier FROM read_csv(" +
         bench::Literal(csv) +
         ") GROUP BY Item), w AS (SELECT *, SUM(Amount) OVER (ORDER BY Amount DESC ROWS UNBOUNDED PRECEDING) - "
         "Amount AS Before, SUM(Amount) OVER () AS Total FROM g) SELECT Item, Qty, Amount, OrderDate, Carrier, "
         "CASE WHEN Before <= 0.80 * Total THEN 'A' WHEN Before <= 0.95 * Total THEN 'B' ELSE 'C' END AS ABC "
         "FROM w) TO " +
         bench::Literal(out) + " (HEADER, DELIMITER ',')";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--import") {
    util::RestartWithHugePages(argv);  // as the program itself starts
    util::KeepFreedMemory();
    return Import(argv[2], argv[3], std::string(argv[4]) == "aggregate");
  }
  if (argc == 5 && std::string(argv[1]) == "--generate") {
    Generate(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    return 0;
  }
  const long rows = argc > 1 ? std::atol(argv[1]) : 3'000'000;
  const fs::path dir =
      fs::temp_directory_path() / util::Format("ov_aggregated_bench_%d", static_cast<std::int64_t>(::getpid()));
  fs::create_directories(dir);
  bench::PrivateHome(dir);
  const std::string peers = OV_BENCH_SOURCE_DIR;

  for (const long items : {250L, rows / 10}) {
    const fs::path csv = dir / "lines.csv";
    Generate(csv, rows, items);
    std::printf("aggregated import of %ld rows over about %ld items (%.1f MB file)\n", rows, items,
                static_cast<double>(fs::file_size(csv)) / 1e6);
    std::fflush(stdout);
    const fs::path project = dir / "ours.tulx";
    const std::vector<std::string> duckdb = {"node", peers + "/node/route_duckdb.mjs",
                                             DuckdbQuery(csv, dir / "duckdb.csv")};
    std::vector<Run> ours, refused, duck;
    for (int round = 0; round < bench::Repeats(); ++round) {
      fs::remove(project);
      refused.push_back(bench::RunChild({argv[0], "--import", csv.string(), project.string(), "refuse"}));
      fs::remove(project);
      ours.push_back(bench::RunChild({argv[0], "--import", csv.string(), project.string(), "aggregate"}));
      duck.push_back(bench::RunChild(duckdb));
    }
    std::printf("medians of %d interleaved rounds\n", bench::Repeats());
    bench::PrintRuns("ours, aggregated import", ours);
    bench::PrintRuns("ours, refusal of repeats", refused);
    bench::PrintRuns("DuckDB (node, all cores)", duck);
    std::printf("\n");
    const double our_wall = Median(ours, &Run::wall);
    const std::string what = util::Format("aggregated import, %d items (wall)", static_cast<std::int64_t>(items));
    bench::Report(what, our_wall, "DuckDB", Median(duck, &Run::wall), 2.0);
    const double refusal = Median(refused, &Run::wall);
    bench::ReportRatio(util::Format("refusal of repeated IDs, %d items", static_cast<std::int64_t>(items)), refusal,
                       "aggregated import", our_wall, refusal / our_wall, 0);
    fs::remove(csv);
  }
  fs::remove_all(dir);
  return 0;
}
