// Import and export of a generated delimited file of 1,000,000 rows x 12 columns:
//   - the load step (read, convert and insert into a new project) next to the sqlite3
//     shell's .import of the same file into the same table;
//   - the CSV export of the loaded rows next to the sqlite3 shell's CSV output of them;
//   - the workbook reader's rows per second on an export of the same rows;
//   - a whole import to a saved project (load, evaluate, save, reopen) next to .import;
//   - the peak memory of that import at a quarter of the rows and at all of them.
//
//   bench_import [rows] [load]     (with "load", only the load step runs, for profiling)
//   bench_import --generate FILE ROWS          writes the data file only
//   bench_import --load FILE DB                the load step alone (for profiling)
//   bench_import --write-xlsx DB FILE          a workbook of a loaded database's rows
//   bench_import --read-xlsx FILE              reads every row of a workbook
//   bench_import --import-project FILE PROJECT  one whole import, as the child runs it

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/dataexport/cells.hpp"
#include "app/dataexport/csv_writer.hpp"
#include "app/dataexport/xlsx_writer.hpp"
#include "app/dataimport/csv.hpp"
#include "app/dataimport/init_tables.hpp"
#include "app/dataimport/raw_data.hpp"
#include "app/dataimport/xlsx.hpp"
#include "app/features/io/io.hpp"
#include "bench_support.hpp"
#include "dates/dates.hpp"
#include "dbtools/pool.hpp"
#include "inventory_csv.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Generate;
using bench::kColumns;
using bench::Rng;
using bench::Seconds;

std::string Quote(const fs::path& p) { return util::Format("'%s'", p.string()); }

double Shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(Clock::now() - start);
}

dataimport::ImportSettings Settings() { return bench::ImportSettingsFor("items.csv", ","); }

// A new project from the file, saved to `project`, as the import wizard's save makes it.
int ImportToProject(const fs::path& csv, const fs::path& project) {
  bench::QuietHost host(project.string());
  app::App application;
  application.Startup(app::NewAppContext(host), app::Config{});
  util::Error err = app::SaveTulxFromImport(application, csv.string(), Settings(), false, {}, false, "");
  application.Shutdown();
  if (err) std::fprintf(stderr, "import: %s\n", err.Message().c_str());
  return err ? 1 : 0;
}

// Runs this program in import mode as a child; returns its seconds and peak resident memory.
std::pair<double, long> ImportInChild(const char* self, const fs::path& csv, const fs::path& project) {
  fs::remove(project);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork", util::Error("fork failed"));
  if (pid == 0) {
    ::execl(self, self, "--import-project", csv.c_str(), project.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die("import child", util::Error("the import failed"));
  }
  return {Seconds(Clock::now() - start), usage.ru_maxrss};
}

// The load step of a new project from csv into a new database at db; returns the rows loaded.
std::int64_t LoadOnce(const fs::path& csv, const fs::path& db) {
  const util::Context ctx = util::Context::Background();
  const dataimport::ImportSettings settings = Settings();
  dataimport::InsertOptions options;
  for (const auto& c : kColumns) {
    options.column_types[c.Name] = c.ColumnType;
    if (c.ColumnType == "ID") options.id_columns.push_back(c.Name);
  }
  fs::remove(db);
  auto pool = dbtools::Pool::Create(db.string());
  if (!pool) Die("open", pool.error());
  legacy::ProjectFile project{*pool, db.string()};
  if (auto r = pool->Exec(ctx, "PRAGMA synchronous=OFF"); !r) Die("pragma", r.error());
  if (util::Error e = dataimport::InitTables(project, ctx, settings)) Die("init tables", e);
  auto reader = dataimport::OpenCSV(csv.string(), ",", "UTF-8");
  if (!reader) Die("open csv", reader.error());
  std::vector<std::string> header;
  if (auto got = (*reader)->Next(header); !got || !*got) Die("header", got ? util::Error("empty") : got.error());
  auto loaded = dataimport::InsertRawData(ctx, project, **reader, header, settings, options);
  if (loaded.error) Die("load", loaded.error);
  (void)pool->Close();
  return loaded.rows;
}

std::string SelectAll() {
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < kColumns.size(); ++i) select += (i > 0 ? ", `" : "`") + kColumns[i].Name + "`";
  return select + " FROM RawData";
}

// A workbook of the rows of RawData.
void WriteWorkbook(dbtools::Pool& pool, const fs::path& xlsx) {
  auto query = pool.Query(util::Context::Background(), SelectAll());
  if (!query) Die("query", query.error());
  auto source = dataexport::QueryRows(*query, kColumns);
  if (util::Error e = dataexport::WriteXLSX(*source, kColumns, xlsx.string())) Die("xlsx", e);
}

// Reads every row of the workbook's sheet; returns their number.
long ReadWorkbook(const fs::path& xlsx) {
  auto sheet = dataimport::OpenXLSX(xlsx.string(), "Data");
  if (!sheet) Die("open xlsx", sheet.error());
  std::vector<std::string> row;
  long read = 0;
  for (;;) {
    auto got = (*sheet)->Next(row);
    if (!got) Die("read xlsx", got.error());
    if (!*got) return read;
    ++read;
  }
}

void Ratio(const char* what, double ours, const char* peer, double theirs, double target, const char* sense) {
  std::printf("  %-34s %8.3fs\n", what, ours);
  std::printf("  %-34s %8.3fs\n", peer, theirs);
  std::printf("  %-34s %8.2fx  (target %s %.2fx)\n", "ratio", ours / theirs, sense, target);
  bench::Report(what, ours, peer, theirs, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--import-project") return ImportToProject(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--load") {
    LoadOnce(argv[2], argv[3]);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--write-xlsx") {
    auto pool = dbtools::Pool::Open(argv[2]);
    if (!pool) Die("open", pool.error());
    WriteWorkbook(*pool, argv[3]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--read-xlsx") {
    const auto start = Clock::now();
    const long read = ReadWorkbook(argv[2]);
    std::printf("%ld rows in %.3fs: %.0f rows/s\n", read, Seconds(Clock::now() - start),
                static_cast<double>(read) / Seconds(Clock::now() - start));
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    Generate(argv[2], std::atol(argv[3]));
    return 0;
  }
  const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const util::Context ctx = util::Context::Background();
  const fs::path dir =
      fs::temp_directory_path() / util::Format("ov_import_bench_%d", static_cast<std::int64_t>(::getpid()));
  fs::create_directories(dir);
  const fs::path csv = dir / "items.csv";

  auto start = Clock::now();
  Generate(csv, rows);
  std::printf("generated %ld rows x %zu columns (%.1f MB) in %.2fs\n", rows, kColumns.size(),
              static_cast<double>(fs::file_size(csv)) / 1e6, Seconds(Clock::now() - start));

  // Load: a new project's tables, then the rows, as a new project from a file is made.
  // The pairs run interleaved, each side on a new database; the medians count.
  std::string create = "CREATE TABLE RawData (";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const std::string& t = kColumns[i].ColumnType;
    create += (i > 0 ? ", `" : "`") + kColumns[i].Name + "` " +
              (t == "ID"       ? "VarChar(255)"
               : t == "Date"   ? "Timestamp"
               : t == "Number" ? "Decimal"
                               : "VarChar(255)");
  }
  create += ");";
  const fs::path shell_db = dir / "shell.db";
  const std::string script = (dir / "import.sql").string();
  {
    auto out = util::File::Create(script);
    if (!out) Die("script", out.error());
    (void)out->Write("PRAGMA synchronous=OFF;\n" + create + "\n.import --csv --skip 1 " + csv.string() + " RawData\n");
    (void)out->Close();
  }

  const fs::path db = dir / "ours.db";
  std::vector<double> ours_loads;
  std::vector<double> shell_loads;
  std::int64_t loaded_rows = 0;
  for (int round = 0; round < bench::Repeats(); ++round) {
    fs::remove(shell_db);
    start = Clock::now();
    loaded_rows = LoadOnce(csv, db);
    ours_loads.push_back(Seconds(Clock::now() - start));
    shell_loads.push_back(Shell("sqlite3 " + Quote(shell_db) + " < " + Quote(script)));
  }
  const double shell_load = bench::Median(shell_loads);
  std::printf("\nload of the file into RawData (%lld rows, median of %d)\n", static_cast<long long>(loaded_rows),
              bench::Repeats());
  Ratio("ours (read, convert, insert)", bench::Median(ours_loads), "sqlite3 .import", shell_load, 1.25, "<=");
  if (argc > 2 && std::string(argv[2]) == "load") {
    fs::remove_all(dir);
    return 0;
  }
  auto pool = dbtools::Pool::Open(db.string());
  if (!pool) Die("open", pool.error());

  // Export of the loaded rows.
  const std::string select = SelectAll();
  const std::string export_script = (dir / "export.sql").string();
  {
    auto out = util::File::Create(export_script);
    if (!out) Die("script", out.error());
    (void)out->Write(".mode csv\n.headers on\n.separator ;\n.output " + (dir / "shell.csv").string() + "\n" + select +
                     ";\n");
    (void)out->Close();
  }
  std::vector<double> ours_exports;
  std::vector<double> shell_exports;
  for (int round = 0; round < bench::Repeats(); ++round) {
    start = Clock::now();
    {
      auto query = pool->Query(ctx, select);
      if (!query) Die("query", query.error());
      auto source = dataexport::QueryRows(*query, kColumns);
      if (util::Error e = dataexport::WriteCSV(*source, kColumns, (dir / "ours.csv").string(), "UTF-8", ";")) {
        Die("export", e);
      }
    }
    ours_exports.push_back(Seconds(Clock::now() - start));
    shell_exports.push_back(Shell("sqlite3 " + Quote(shell_db) + " < " + Quote(export_script)));
  }
  std::printf("\nCSV export of RawData (median of %d)\n", bench::Repeats());
  Ratio("ours (query, format, write)", bench::Median(ours_exports), "sqlite3 -csv", bench::Median(shell_exports), 1.5,
        "<=");

  // Workbook: written from the same rows, then read back.
  start = Clock::now();
  WriteWorkbook(*pool, dir / "items.xlsx");
  const double write_xlsx = Seconds(Clock::now() - start);
  start = Clock::now();
  const long read = ReadWorkbook(dir / "items.xlsx");
  const double read_xlsx = Seconds(Clock::now() - start);
  std::printf("\nworkbook of RawData (%.1f MB, written in %.2fs)\n",
              static_cast<double>(fs::file_size(dir / "items.xlsx")) / 1e6, write_xlsx);
  std::printf("  %-34s %8.3fs  %.0f rows/s  (target >= 100000 rows/s)\n", "ours (read every row)", read_xlsx,
              static_cast<double>(read) / read_xlsx);

  (void)pool->Close();

  // A whole import to a saved project, in a child process whose peak memory is measured,
  // once on a quarter of the rows and once on all of them. The child's home is in the
  // bench folder, so the session it writes stays there.
  bench::PrivateHome(dir);
  const fs::path quarter = dir / "quarter.csv";
  Generate(quarter, rows / 4);
  const fs::path project = dir / "items.tulx";
  std::vector<double> wholes;
  std::vector<double> shell_imports;
  long peak_all = 0;
  for (int round = 0; round < bench::Repeats(); ++round) {
    auto [seconds, peak] = ImportInChild(argv[0], csv, project);
    wholes.push_back(seconds);
    peak_all = std::max(peak_all, peak);
    fs::remove(shell_db);
    shell_imports.push_back(Shell("sqlite3 " + Quote(shell_db) + " < " + Quote(script)));
  }
  const long peak_quarter = ImportInChild(argv[0], quarter, project).second;
  std::printf("\nimport to a saved project (new process: load, evaluate, save, reopen; median of %d)\n",
              bench::Repeats());
  Ratio("ours (whole import)", bench::Median(wholes), "sqlite3 .import", bench::Median(shell_imports), 4.0, "<=");
  std::printf("\npeak memory of the import (maximum resident set)\n");
  std::printf("  %-34s %8.1f MB  (%ld rows, %.1f MB file)\n", "ours, quarter file", peak_quarter / 1024.0, rows / 4,
              static_cast<double>(fs::file_size(quarter)) / 1e6);
  std::printf("  %-34s %8.1f MB  (%ld rows, %.1f MB file)\n", "ours, whole file", peak_all / 1024.0, rows,
              static_cast<double>(fs::file_size(csv)) / 1e6);
  std::printf("  %-34s %8.2fx  next to the file size ratio %.2fx  (target: the memory ratio stays near 1)\n",
              "ratio whole / quarter", static_cast<double>(peak_all) / static_cast<double>(peak_quarter),
              static_cast<double>(fs::file_size(csv)) / static_cast<double>(fs::file_size(quarter)));
  bench::Report("import peak memory (MB), whole file", peak_all / 1024.0, "quarter file", peak_quarter / 1024.0, 1.5);

  fs::remove_all(dir);
  return 0;
}
