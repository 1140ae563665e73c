// The whole route from a delimited file of items to a classified, saved result, through the
// program and through the tools a user would pick instead, on the same generated file
// (12 columns) in the same run:
//   - ours, in a new process, through the calls the page makes: a new project from the file
//     (import, evaluation, save), three formula columns and an 80/15/5 ABC categorization
//     by value added, the whole model evaluated, the project saved;
//   - the sqlite3 shell: .import, the formulas and the class by a window sum, CREATE TABLE AS;
//   - pandas: read_csv, the formulas, the class by a cumulative sum, to_csv;
//   - DuckDB (its node package, all cores): read_csv, a window sum, CASE, COPY to a file.
// Each side runs as a child process: wall time, CPU time and peak memory; interleaved
// rounds ($OV_BENCH_REPEAT, 3), medians.
//
// With $OV_BENCH_ITEMS above 1,000,000 only ours runs, at 1M, 3M and that many items (five
// rounds unless $OV_BENCH_REPEAT says otherwise, each running every size), and the growth
// per 4x items and the peak memory per item are measured against linear.
//
//   bench_route [items]
//   bench_route --route FILE PROJECT     one route of ours, as the child runs it
//   bench_route --generate FILE ITEMS    writes the data file only (for profiling)

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "bench_support.hpp"
#include "child_run.hpp"
#include "inventory_csv.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/heap.hpp"
#include "util/huge_pages.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Literal;
using bench::Median;
using bench::PrintRuns;
using bench::Run;
using bench::RunChild;
using bench::Seconds;

dataimport::ImportSettings Settings() { return bench::ImportSettingsFor("items.csv", ""); }

// The three formula columns of every side, as the program and as SQL write them.
struct Formula {
  const char* name;
  const char* ours;
  const char* sql;
};
constexpr Formula kFormulas[] = {
    {"Revenue", "[Units] * [Price]", "Units * Price"},
    {"StockValue", "[Stock] * [Cost]", "Stock * Cost"},
    {"Margin", "[Revenue] - [Units] * [Cost]", "Units * Price - Units * Cost"},
};

legacy::XmlElementTypeCalculatedColumn FormulaColumn(const Formula& f) {
  legacy::XmlElementTypeCalculatedColumn column;
  column.Name = f.name;
  column.DefaultFormula.FormulaString = f.ours;
  return column;
}

// One route of ours: the page's calls in their order. Prints how long each step took.
int RunOurRoute(const fs::path& csv, const fs::path& project) {
  bench::QuietHost host(project.string());
  app::App application;
  application.Startup(app::NewAppContext(host), app::Config{});
  auto check = [&](const char* step, const util::Error& err) {
    if (err) Die(step, err);
  };
  auto start = Clock::now();
  std::vector<std::pair<const char*, double>> steps;
  auto lap = [&](const char* step) {
    const auto now = Clock::now();
    steps.emplace_back(step, Seconds(now - start));
    start = now;
  };
  check("import", app::SaveTulxFromImport(application, csv.string(), Settings(), false, {}, false, ""));
  lap("import");
  for (const auto& f : kFormulas) {
    auto created = app::CreateCalculatedColumn(application, FormulaColumn(f));
    if (!created) Die("formula column", created.error());
  }
  auto categorization = app::CreateCategorization(application);
  if (!categorization) Die("categorization", categorization.error());
  legacy::XmlCategorizationDimension dim;
  dim.Column = {"Revenue", "Number"};
  dim.LimitType = "Percentage";
  dim.Limits = {80, 15, 5};
  dim.NamingSchemeVariant = "_ABC";
  categorization->Dimensions = {dim};
  if (auto updated = app::UpdateCategorization(application, *categorization); !updated) {
    Die("categorization", updated.error());
  }
  lap("model");
  check("evaluation", app::RecalculateAllData(application));
  lap("evaluation");
  check("save", application.SaveProjectFile());
  lap("save");
  application.Shutdown();
  std::string line = "    ours:";
  for (const auto& [step, seconds] : steps) line += util::Format(" %s %.2fs", step, seconds);
  std::printf("%s\n", line.c_str());
  return 0;
}

// The select of the result every SQL peer writes: the raw columns, the formulas and the
// class, A while the items before hold at most 80% of the total value, B to 95%, C after.
std::string ResultSelect(const std::string& source) {
  std::string formulas;
  for (const auto& f : kFormulas) formulas += util::Format(", %s AS %s", f.sql, f.name);
  return "WITH f AS (SELECT *" + formulas + " FROM " + source +
         "), w AS (SELECT *, SUM(Revenue) OVER (ORDER BY Revenue DESC ROWS UNBOUNDED PRECEDING) - Revenue AS Before, "
         "SUM(Revenue) OVER () AS Total FROM f) SELECT * EXCLUDE_BEFORE, CASE WHEN Before <= 0.80 * Total THEN 'A' "
         "WHEN Before <= 0.95 * Total THEN 'B' ELSE 'C' END AS ABC FROM w";
}

std::string ColumnList() {
  std::string list;
  for (const auto& c : bench::kColumns) list += (list.empty() ? "" : ", ") + c.Name;
  for (const auto& f : kFormulas) list += std::string(", ") + f.name;
  return list;
}

std::string WithColumns(std::string select, const std::string& columns) {
  const std::string mark = "* EXCLUDE_BEFORE";
  return select.replace(select.find(mark), mark.size(), columns);
}

void WriteText(const fs::path& path, const std::string& text) {
  auto out = util::File::Create(path);
  if (!out) Die("script", out.error());
  if (util::Error e = out->Write(text)) Die("script", e);
  if (util::Error e = out->Close()) Die("script", e);
}

std::string SqliteScript(const fs::path& csv) {
  std::string create = "CREATE TABLE RawData (";
  for (std::size_t i = 0; i < bench::kColumns.size(); ++i) {
    const std::string& t = bench::kColumns[i].ColumnType;
    create += (i > 0 ? ", " : "") + bench::kColumns[i].Name + (t == "Number" ? " REAL" : " TEXT");
  }
  return "PRAGMA synchronous=OFF;\n" + create + ");\n.import --csv --skip 1 " + csv.string() +
         " RawData\nCREATE TABLE Result AS " + WithColumns(ResultSelect("RawData"), ColumnList()) + ";\n";
}

std::string DuckdbQuery(const fs::path& csv, const fs::path& out) {
  return "COPY (" + WithColumns(ResultSelect("read_csv(" + Literal(csv) + ")"), ColumnList()) + ") TO " + Literal(out) +
         " (HEADER, DELIMITER ',')";
}

long ItemsWanted(int argc, char** argv) {
  if (argc > 1) return std::atol(argv[1]);
  const char* env = std::getenv("OV_BENCH_ITEMS");
  const long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 1'000'000;
}

// Ours at several sizes up to items: growth per 4x items and peak memory per item.
void Growth(const char* self, const fs::path& dir, long items) {
  std::vector<long> sizes = {1'000'000};
  if (items > 3'000'000) sizes.push_back(3'000'000);
  sizes.push_back(items);
  std::map<long, fs::path> csvs;
  for (long n : sizes) {
    csvs[n] = dir / util::Format("items_%d.csv", static_cast<std::int64_t>(n));
    bench::Generate(csvs[n], n);
  }
  // Each round runs every size, so that a busy spell of the machine slows all sizes
  // alike instead of deciding one size's median; five rounds, as a single round of the
  // largest size varies by a third here.
  std::map<long, std::vector<Run>> runs;
  for (int round = 0; round < bench::Repeats(5); ++round) {
    for (long n : sizes) {
      fs::remove(dir / "ours.tulx");
      runs[n].push_back(RunChild({self, "--route", csvs[n].string(), (dir / "ours.tulx").string()}));
    }
  }
  std::map<long, Run> at;
  for (long n : sizes) {
    fs::remove(csvs[n]);
    at[n] = {Median(runs[n], &Run::wall), Median(runs[n], &Run::cpu), Median(runs[n], &Run::peak_mb)};
    PrintRuns(util::Format("ours, %d items", static_cast<std::int64_t>(n)).c_str(), runs[n]);
  }
  std::printf("\ngrowth of the route (linear: 4.00x per 4x items, the same memory per item)\n");
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    const long a = sizes[i - 1];
    const long b = sizes[i];
    // The time per 4x items at the growth measured between the two sizes.
    const double exponent = std::log(at[b].wall / at[a].wall) / std::log(static_cast<double>(b) / a);
    const double per4x = std::pow(4.0, exponent);
    const std::string what =
        util::Format("route time per 4x items, %dM to %dM", static_cast<std::int64_t>(a / 1'000'000),
                     static_cast<std::int64_t>(b / 1'000'000));
    std::printf("  %-44s %6.2fx  (target <= 4.40x)\n", what.c_str(), per4x);
    bench::ReportRatio(what, at[b].wall, util::Format("%dM items", static_cast<std::int64_t>(a / 1'000'000)),
                       at[a].wall, per4x, 4.4);
  }
  const long top = sizes.back();
  const double per_item_top = at[top].peak_mb / static_cast<double>(top);
  const double per_item_1m = at[1'000'000].peak_mb / 1e6;
  const std::string what =
      util::Format("route peak memory per item, %dM / 1M", static_cast<std::int64_t>(top / 1'000'000));
  std::printf("  %-44s %6.2fx  (%.0f MB at %ld, %.0f MB at 1M; target <= 1.00x)\n", what.c_str(),
              per_item_top / per_item_1m, at[top].peak_mb, top, at[1'000'000].peak_mb);
  bench::ReportRatio(what, at[top].peak_mb, "1M items (MB)", at[1'000'000].peak_mb, per_item_top / per_item_1m, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--route") {
    util::RestartWithHugePages(argv);  // as the program itself starts
    util::KeepFreedMemory();
    return RunOurRoute(argv[2], argv[3]);
  }
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    bench::Generate(argv[2], std::atol(argv[3]));
    return 0;
  }
  const long items = ItemsWanted(argc, argv);
  const fs::path dir =
      fs::temp_directory_path() / util::Format("ov_route_bench_%d", static_cast<std::int64_t>(::getpid()));
  fs::create_directories(dir);
  bench::PrivateHome(dir);

  if (items > 1'000'000) {
    Growth(argv[0], dir, items);
    fs::remove_all(dir);
    return 0;
  }

  const fs::path csv = dir / "items.csv";
  bench::Generate(csv, items);
  std::printf("route of %ld items (%.1f MB file): import, 3 formula columns, ABC 80/15/5 by value, evaluation, save\n",
              items, static_cast<double>(fs::file_size(csv)) / 1e6);
  std::fflush(stdout);  // before the children's lines
  const fs::path sql = dir / "route.sql";
  WriteText(sql, SqliteScript(csv));
  const std::string peers = OV_BENCH_SOURCE_DIR;
  const std::vector<std::string> duckdb = {"node", peers + "/node/route_duckdb.mjs",
                                           DuckdbQuery(csv, dir / "duckdb.csv")};
  const std::vector<std::string> pandas = {"/usr/bin/python3", peers + "/route_pandas.py", csv.string(),
                                           (dir / "pandas.csv").string()};

  std::vector<Run> ours, duck, panda, shell;
  for (int round = 0; round < bench::Repeats(); ++round) {
    fs::remove(dir / "ours.tulx");
    ours.push_back(RunChild({argv[0], "--route", csv.string(), (dir / "ours.tulx").string()}));
    duck.push_back(RunChild(duckdb));
    panda.push_back(RunChild(pandas));
    fs::remove(dir / "shell.db");
    shell.push_back(RunChild({"sqlite3", (dir / "shell.db").string()}, sql.string()));
  }
  std::printf("\nmedians of %d interleaved rounds\n", bench::Repeats());
  PrintRuns("ours (page calls)", ours);
  PrintRuns("DuckDB (node, all cores)", duck);
  PrintRuns("pandas", panda);
  PrintRuns("sqlite3 shell", shell);
  const double our_wall = Median(ours, &Run::wall);
  const std::string what = util::Format("route of %d items (wall)", static_cast<std::int64_t>(items));
  bench::Report(what, our_wall, "DuckDB", Median(duck, &Run::wall), 1.6);
  bench::Report(what, our_wall, "pandas", Median(panda, &Run::wall), 1.0);
  bench::ReportRatio(what, our_wall, "sqlite3 shell", Median(shell, &Run::wall), our_wall / Median(shell, &Run::wall),
                     0);
  fs::remove_all(dir);
  return 0;
}
