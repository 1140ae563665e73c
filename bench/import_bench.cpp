// Import and export of a generated delimited file of 1,000,000 rows x 12 columns:
//   - the load step (read, convert and insert into a new project) next to the sqlite3
//     shell's .import of the same file into the same table;
//   - the CSV export of the loaded rows next to the sqlite3 shell's CSV output of them;
//   - the workbook reader's rows per second on an export of the same rows.
//
//   bench_import [rows] [load]     (with "load", only the load step runs, for profiling)

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dataexport/cells.hpp"
#include "app/dataexport/csv_writer.hpp"
#include "app/dataexport/xlsx_writer.hpp"
#include "app/dataimport/csv.hpp"
#include "app/dataimport/init_tables.hpp"
#include "app/dataimport/raw_data.hpp"
#include "app/dataimport/xlsx.hpp"
#include "bench_support.hpp"
#include "inventory_csv.hpp"
#include "dates/dates.hpp"
#include "dbtools/pool.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Rng;
using bench::Seconds;
using bench::kColumns;
using bench::Generate;

std::string Quote(const fs::path& p) { return util::Format("'%s'", p.string()); }

double Shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(Clock::now() - start);
}

void Ratio(const char* what, double ours, const char* peer, double theirs, double target, const char* sense) {
  std::printf("  %-34s %8.3fs\n", what, ours);
  std::printf("  %-34s %8.3fs\n", peer, theirs);
  std::printf("  %-34s %8.2fx  (target %s %.2fx)\n", "ratio", ours / theirs, sense, target);
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const util::Context ctx = util::Context::Background();
  const fs::path dir = fs::temp_directory_path() / util::Format("ov_import_bench_%d", static_cast<std::int64_t>(::getpid()));
  fs::create_directories(dir);
  const fs::path csv = dir / "items.csv";

  auto start = Clock::now();
  Generate(csv, rows);
  std::printf("generated %ld rows x %zu columns (%.1f MB) in %.2fs\n", rows, kColumns.size(),
              static_cast<double>(fs::file_size(csv)) / 1e6, Seconds(Clock::now() - start));

  // Load: a new project's tables, then the rows, as a new project from a file is made.
  // Each side runs three times, alternately, on a new database; the best time counts.
  dataimport::ImportSettings settings;
  settings.filename = "items.csv";
  settings.file_type = "CSV";
  settings.encoding = "UTF-8";
  settings.field_delimiter = ",";
  settings.date_format = "yyyy-mm-dd";
  settings.import_columns = kColumns;
  dataimport::InsertOptions options;
  for (const auto& c : kColumns) {
    options.column_types[c.Name] = c.ColumnType;
    if (c.ColumnType == "ID") options.id_columns.push_back(c.Name);
  }
  std::string create = "CREATE TABLE RawData (";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const std::string& t = kColumns[i].ColumnType;
    create += (i > 0 ? ", `" : "`") + kColumns[i].Name + "` " +
              (t == "ID" ? "VarChar(255)" : t == "Date" ? "Timestamp" : t == "Number" ? "Decimal" : "VarChar(255)");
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
  double ours_load = 1e9;
  double shell_load = 1e9;
  std::int64_t loaded_rows = 0;
  for (int round = 0; round < 3; ++round) {
    fs::remove(db);
    fs::remove(shell_db);
    auto pool = dbtools::Pool::Create(db.string());
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, db.string()};
    start = Clock::now();
    if (auto r = pool->Exec(ctx, "PRAGMA synchronous=OFF"); !r) Die("pragma", r.error());
    if (util::Error e = dataimport::InitTables(project, ctx, settings)) Die("init tables", e);
    auto reader = dataimport::OpenCSV(csv.string(), ",", "UTF-8");
    if (!reader) Die("open csv", reader.error());
    std::vector<std::string> header;
    if (auto got = (*reader)->Next(header); !got || !*got) Die("header", got ? util::Error("empty") : got.error());
    auto loaded = dataimport::InsertRawData(ctx, project, **reader, header, settings, options);
    if (loaded.error) Die("load", loaded.error);
    ours_load = std::min(ours_load, Seconds(Clock::now() - start));
    loaded_rows = loaded.rows;
    (void)pool->Close();
    shell_load = std::min(shell_load, Shell("sqlite3 " + Quote(shell_db) + " < " + Quote(script)));
  }
  std::printf("\nload of the file into RawData (%lld rows, best of 3)\n", static_cast<long long>(loaded_rows));
  Ratio("ours (read, convert, insert)", ours_load, "sqlite3 .import", shell_load, 1.25, "<=");
  if (argc > 2 && std::string(argv[2]) == "load") {
    fs::remove_all(dir);
    return 0;
  }
  auto pool = dbtools::Pool::Open(db.string());
  if (!pool) Die("open", pool.error());

  // Export of the loaded rows.
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < kColumns.size(); ++i) select += (i > 0 ? ", `" : "`") + kColumns[i].Name + "`";
  select += " FROM RawData";
  const std::string export_script = (dir / "export.sql").string();
  {
    auto out = util::File::Create(export_script);
    if (!out) Die("script", out.error());
    (void)out->Write(".mode csv\n.headers on\n.separator ;\n.output " + (dir / "shell.csv").string() + "\n" + select +
                     ";\n");
    (void)out->Close();
  }
  double ours_export = 1e9;
  double shell_export = 1e9;
  for (int round = 0; round < 3; ++round) {
    start = Clock::now();
    {
      auto query = pool->Query(ctx, select);
      if (!query) Die("query", query.error());
      auto source = dataexport::QueryRows(*query, kColumns);
      if (util::Error e = dataexport::WriteCSV(*source, kColumns, (dir / "ours.csv").string(), "UTF-8", ";")) {
        Die("export", e);
      }
    }
    ours_export = std::min(ours_export, Seconds(Clock::now() - start));
    shell_export = std::min(shell_export, Shell("sqlite3 " + Quote(shell_db) + " < " + Quote(export_script)));
  }
  std::printf("\nCSV export of RawData (best of 3)\n");
  Ratio("ours (query, format, write)", ours_export, "sqlite3 -csv", shell_export, 1.5, "<=");

  // Workbook: written from the same rows, then read back.
  start = Clock::now();
  {
    auto query = pool->Query(ctx, select);
    if (!query) Die("query", query.error());
    auto source = dataexport::QueryRows(*query, kColumns);
    if (util::Error e = dataexport::WriteXLSX(*source, kColumns, (dir / "items.xlsx").string())) Die("xlsx", e);
  }
  const double write_xlsx = Seconds(Clock::now() - start);
  start = Clock::now();
  auto sheet = dataimport::OpenXLSX((dir / "items.xlsx").string(), "Data");
  if (!sheet) Die("open xlsx", sheet.error());
  std::vector<std::string> row;
  long read = 0;
  for (;;) {
    auto got = (*sheet)->Next(row);
    if (!got) Die("read xlsx", got.error());
    if (!*got) break;
    ++read;
  }
  const double read_xlsx = Seconds(Clock::now() - start);
  std::printf("\nworkbook of RawData (%.1f MB, written in %.2fs)\n",
              static_cast<double>(fs::file_size(dir / "items.xlsx")) / 1e6, write_xlsx);
  std::printf("  %-34s %8.3fs  %.0f rows/s  (target >= 100000 rows/s)\n", "ours (read every row)", read_xlsx,
              static_cast<double>(read) / read_xlsx);

  (void)pool->Close();
  fs::remove_all(dir);
  return 0;
}
