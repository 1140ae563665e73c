// The CSV export the page asks for: ExportCSV called through the bound operations with
// five columns (the ID column appended) and two criteria, timed from the save dialog's
// answer to export_done, next to the sqlite3 shell writing the same rows as CSV; and the
// export's peak memory growth at `items` and at three times as many. Each export runs in a
// child process of its own, which measures its peak resident memory from just before the
// call to the end of the writing.
//
//   bench_export [items]                  (default 1,000,000)
//   bench_export --child PROJECT OUT      one export: prints its seconds and peak growth in MB

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "bound_app.hpp"
#include "child_run.hpp"
#include "dates/dates.hpp"
#include "legacy/project_file.hpp"
#include "util/format.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Seconds;
using Json = host::Json;

constexpr double kTimeTarget = 1.5;
constexpr double kGrowthLimitMB = 150;
constexpr double kGrowthTarget = 1.5;

// A generated project of `items` rows in its state table, packed at `path`; the database
// itself is kept at `plain` for the shell.
void WriteProject(const fs::path& dir, const fs::path& path, const fs::path& plain, long items) {
  const util::Context& ctx = util::Context::Background();
  const std::string db = (dir / "export.db").string();
  fs::remove(db);
  auto pool = dbtools::Pool::Create(db);
  if (!pool) Die("open", pool.error());
  legacy::ProjectFile project{*pool, db};
  const std::vector<legacy::ImportColumn> columns = {{"Item", "ID"},      {"Name", "Text"},  {"Region", "Text"},
                                                     {"Sales", "Number"}, {"Qty", "Number"}, {"Day", "Date"}};
  bench::CreateProjectTables(project, ctx, columns, bench::RootOnlyModel());
  auto tx = pool->Begin(ctx);
  if (!tx) Die("begin", tx.error());
  auto ins =
      tx->Prepare("INSERT INTO StateTable (`Item`, `Name`, `Region`, `Sales`, `Qty`, `Day`) VALUES (?, ?, ?, ?, ?, ?)");
  if (!ins) Die("prepare", ins.error());
  bench::Rng rng(0xe4907ULL);
  static const char* kRegions[] = {"North", "South", "East", "West", "Central"};
  const auto first_day = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1);
  for (long i = 0; i < items; ++i) {
    const double u = rng.Unit();
    dbtools::Value row[] = {util::Format("ITEM%08d", static_cast<std::int64_t>(i)),
                            util::Format("Part %d", static_cast<std::int64_t>(rng.Next() % 200000)),
                            kRegions[rng.Next() % 5],
                            std::floor(2000 * u * u * u * 100) / 100,
                            static_cast<long long>(rng.Next() % 500),
                            dates::FormatIsoDate(first_day + std::chrono::days(rng.Next() % 1500))};
    if (auto r = ins->Exec(ctx, dbtools::Args(row, 6)); !r) Die("insert", r.error());
  }
  ins->Finalize();
  if (util::Error e = tx->Commit()) Die("commit", e);
  pool->Close();
  fs::copy_file(db, plain, fs::copy_options::overwrite_existing);
  bench::PackProject(db, path.string());
}

// A field of /proc/self/status in kB.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string_view(field).size());
  }
  return 0;
}

// One export as the page calls it: the seconds from the call to export_done and the growth
// of the peak resident memory over the memory held before the call, in MB.
int ExportChild(const std::string& project, const std::string& out) {
  bench::BoundApp bound(project);
  std::mutex mu;
  std::condition_variable cv;
  std::string outcome;
  bound.host.AnswerSaves(out);
  bound.host.OnEmit([&](std::string_view name, const host::EventData& data) {
    if (name != "export_done" && name != "export_failed") return;
    const std::lock_guard lock(mu);
    outcome = std::string(name) + " " + data.dump();
    cv.notify_all();
  });
  // What the load left running ends first, and what it freed goes back to the system, so
  // that the memory before the call is the application's at rest.
  while (bound.application.Tasks().Running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::malloc_trim(0);
  // The peak so far is forgotten: from here on it counts the export alone.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS:");
  const Json criteria = Json::array({Json{{"LogicOperator", "AND"},
                                          {"Column", {{"Name", "Region"}, {"ColumnType", "Text"}}},
                                          {"CompareType", "Equal"},
                                          {"Target", Json::array()}},
                                     Json{{"LogicOperator", "AND"},
                                          {"Column", {{"Name", "Sales"}, {"ColumnType", "Number"}}},
                                          {"CompareType", "EqualOrMore"},
                                          {"Target", Json::array({"0"})}}});
  const auto start = Clock::now();
  auto called = bound.page.Call(
      "ExportCSV", Json::array({";", "UTF-8", Json::array({"Name", "Region", "Sales", "Qty", "Day"}), criteria}));
  if (!called) Die("ExportCSV", called.error());
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return !outcome.empty(); });
  const double seconds = Seconds(Clock::now() - start);
  lock.unlock();
  if (outcome.rfind("export_done", 0) != 0) Die("export", util::Error(outcome));
  const long peak = StatusKiB("VmHWM:");
  std::printf("%.3f %.1f\n", seconds, static_cast<double>(peak - before) / 1024.0);
  std::fflush(stdout);
  bound.application.Shutdown();
  return 0;
}

struct Measured {
  double seconds = 0;
  double growth_mb = 0;
};

// Runs the export in a child of this program and reads what it printed.
Measured ExportInChild(const char* self, const fs::path& project, const fs::path& out) {
  const fs::path printed = out.string() + ".txt";
  const std::string command = util::Format("%s --child %s %s > %s", self, bench::Literal(project), bench::Literal(out),
                                           bench::Literal(printed));
  if (std::system(command.c_str()) != 0) Die("export child", util::Error("the export failed"));
  // The figures are its last line: the application prints lines of its own before them.
  std::ifstream in(printed);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = line;
  }
  Measured m;
  if (std::istringstream figures(last); !(figures >> m.seconds >> m.growth_mb)) {
    Die("export child", util::Error("no figures in: " + last));
  }
  return m;
}

double Shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) Die("shell", util::Error("command failed: " + command));
  return Seconds(Clock::now() - start);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return ExportChild(argv[2], argv[3]);
  const long items = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const fs::path dir =
      fs::temp_directory_path() / util::Format("ov_export_bench_%d", static_cast<std::int64_t>(::getpid()));
  fs::create_directories(dir);
  bench::PrivateHome(dir);

  auto start = Clock::now();
  const fs::path project = dir / "items.tulx";
  const fs::path plain = dir / "shell.db";
  WriteProject(dir, project, plain, items);
  std::printf("generated and packed %ld items in %.2fs (load average %s)\n", items, Seconds(Clock::now() - start),
              LoadAverage().c_str());

  // The shell writes the same rows: the columns, the ID column last, the criterion that
  // has targets, in the ID order.
  const fs::path script = dir / "export.sql";
  {
    std::ofstream out(script);
    out << ".mode csv\n.headers on\n.separator ;\n.output " << (dir / "shell.csv").string()
        << "\nSELECT `Name`, `Region`, `Sales`, `Qty`, `Day`, `Item` FROM StateTable WHERE `Sales` >= 0 "
           "ORDER BY `Item` asc;\n";
  }
  const std::string shell = "sqlite3 " + bench::Literal(plain) + " < " + bench::Literal(script);

  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> growths;
  for (int round = 0; round < bench::Repeats(); ++round) {
    const Measured m = ExportInChild(argv[0], project, dir / "ours.csv");
    ours.push_back(m.seconds);
    growths.push_back(m.growth_mb);
    theirs.push_back(Shell(shell));
  }
  // Both wrote the header and every row.
  const auto lines = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  if (lines(dir / "ours.csv") != items + 1 || lines(dir / "shell.csv") != items + 1) {
    Die("export", util::Error("the files do not hold every row"));
  }
  const double ours_s = bench::Median(ours);
  const double shell_s = bench::Median(theirs);
  const double growth = bench::Median(growths);
  std::printf("\nCSV export of %ld items, 6 columns (call to export_done; median of %d)\n", items, bench::Repeats());
  std::printf("  %-34s %8.3fs\n", "ours (ExportCSV)", ours_s);
  std::printf("  %-34s %8.3fs\n", "sqlite3 -csv", shell_s);
  std::printf("  %-34s %8.2fx  (target <= %.2fx)\n", "ratio", ours_s / shell_s, kTimeTarget);
  std::printf("  %-34s %8.1f MB (target under %.0f MB)\n", "peak memory growth", growth, kGrowthLimitMB);
  bench::Report(util::Format("CSV export of %d items (ExportCSV)", static_cast<std::int64_t>(items)), ours_s,
                "sqlite3 -csv", shell_s, kTimeTarget);
  bench::ReportRatio(util::Format("export peak growth (MB), %d items", static_cast<std::int64_t>(items)), growth,
                     "limit (MB)", kGrowthLimitMB, growth / kGrowthLimitMB, 1.0);

  // Three times the items: the memory must not follow them.
  const long more = items * 3;
  fs::remove(project);
  fs::remove(plain);
  start = Clock::now();
  WriteProject(dir, project, plain, more);
  std::printf("\ngenerated and packed %ld items in %.2fs (load average %s)\n", more, Seconds(Clock::now() - start),
              LoadAverage().c_str());
  std::vector<double> more_growths;
  std::vector<double> more_times;
  for (int round = 0; round < 2; ++round) {
    const Measured m = ExportInChild(argv[0], project, dir / "ours.csv");
    more_growths.push_back(m.growth_mb);
    more_times.push_back(m.seconds);
  }
  const double more_growth = bench::Median(more_growths);
  std::printf("  %-34s %8.1f MB at %ld items, %.1f MB at %ld items (%.2fs)\n", "peak memory growth", more_growth, more,
              growth, items, bench::Median(more_times));
  bench::ReportRatio(util::Format("export peak growth (MB), %d / %d items", static_cast<std::int64_t>(more),
                                  static_cast<std::int64_t>(items)),
                     more_growth, util::Format("%d items", static_cast<std::int64_t>(items)), growth,
                     more_growth / growth, kGrowthTarget);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());

  fs::remove_all(dir);
  return 0;
}
