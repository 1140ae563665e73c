// Pipeline runner benchmarks:
//   - the delimited-file loader on 20 columns next to the sqlite3 shell's .import of the
//     same file into the same table (rows per second, peak memory);
//   - ZeroDayDataSet on a master of N items (365 rows each) next to a prepared INSERT of
//     the same number of rows in batches of the same size.
// Usage: bench_pipeline [rows (default 1000000)] [items (default 100000)]

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "bench_support.hpp"
#include "dates/dates.hpp"
#include "processing/manager.hpp"
#include "processing/pipeline/loader.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/runner.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Seconds;

namespace {

// This column count drives Description, Generate and, through Description, the CREATE statement
// for the shell.
constexpr int kColumns = 20;

// ru_maxrss is the process's high-water mark, in kilobytes on Linux, so dividing by 1024 gives MB.
// The value never falls between calls.
double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The description uses semicolon-separated fields, a comma as the decimal separator and ISO dates.
// Its column types must agree with the branches in Generate.
setup::FileDescription Description() {
  setup::FileDescription d;
  d.FieldSeparator = ";";
  d.DefaultParsingOptions.DecimalSeparator = ",";
  d.DefaultParsingOptions.DateFormat = "yyyy-mm-dd";
  for (int c = 0; c < kColumns; ++c) {
    // Column 0 is the id. Columns with c % 4 of 1 are text, of 2 are dates, and of 3 or 0 are
    // decimal. For example, c1 is text, c2 a date, and c3 and c4 are decimal.
    const char* type = c == 0 ? "id" : c % 4 == 1 ? "text" : c % 4 == 2 ? "date" : "decimal";
    d.Columns.push_back({util::Format("c%d", c), type, {}, ""});
  }
  return d;
}

// Writes the loader's input file with mode 0600, in the format Description declares.
void Generate(const fs::path& path, long rows) {
  auto out = util::File::Create(path, 0600);
  if (!out) Die("create csv", out.error());
  std::string buf;
  // The header is c0;c1;...;c19.
  for (int c = 0; c < kColumns; ++c) buf += util::Format(c ? ";c%d" : "c%d", c);
  buf += '\n';
  bench::Rng rng(42);
  const auto first = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1);
  for (long r = 0; r < rows; ++r) {
    // The id "item<r>" differs on each row, which the unique constraint in CreateStatement
    // requires.
    buf += util::Format("item%d", static_cast<std::int64_t>(r));
    for (int c = 1; c < kColumns; ++c) {
      const std::uint64_t x = rng.Next();
      buf += ';';
      if (c % 4 == 1) {
        buf += util::Format("name %d", static_cast<std::int64_t>(x % 5000));
      } else if (c % 4 == 2) {
        buf += dates::FormatIsoDate(first + std::chrono::days(x % 1500));
      } else {
        // A decimal is written with a comma as its separator. For example, 1234 and 7 give
        // "1234,7", which reads as 1234.7 because the fraction is not zero-padded.
        buf += util::Format("%d,%d", static_cast<std::int64_t>(x % 100000), static_cast<std::int64_t>((x >> 20) % 100));
      }
    }
    buf += '\n';
    // The buffer is flushed at 1 MiB, as in the inventory generator.
    if (buf.size() > (1 << 20)) {
      if (util::Error e = out->Write(buf)) Die("write csv", e);
      buf.clear();
    }
  }
  if (util::Error e = out->Write(buf)) Die("write csv", e);
  if (util::Error e = out->Close()) Die("write csv", e);
}

// The measured time includes starting the shell. Any nonzero exit status ends the benchmark.
double Shell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(Clock::now() - start);
}

// Maps each description type to a SQL column type and quotes the names in backticks, so the shell
// loads into the same schema as the loader.
std::string CreateStatement(const setup::FileDescription& d) {
  std::string defs;
  for (const auto& c : d.Columns) {
    const char* type = c.Type == "id"     ? "varchar(255) unique"
                       : c.Type == "text" ? "varchar(255)"
                       : c.Type == "date" ? "date"
                                          : "decimal";
    defs += util::Format(defs.empty() ? "`%s` %s" : ",`%s` %s", c.Name, type);
  }
  return "create table t (" + defs + ");";
}

void LoaderBench(const fs::path& dir, long rows) {
  const fs::path csv = dir / "rows.csv";
  Generate(csv, rows);
  const setup::FileDescription d = Description();
  // Starting at 1e9 lets the first round's time become the minimum.
  double ours = 1e9, theirs = 1e9;
  // This reading is taken after Generate, so "before" already includes the generation's peak.
  const double rss_before = PeakRssMb();
  // Each side loads twice into a fresh database file that is deleted afterwards, and the faster
  // round counts.
  for (int round = 0; round < 2; ++round) {
    const fs::path db_path = dir / util::Format("ours%d.db", round);
    auto pool = dbtools::Pool::Create(db_path.string());
    if (!pool) Die("db", pool.error());
    const auto start = Clock::now();
    auto n = processing::InjectInputFile(*pool, csv.string(), "t", -1, d);
    if (!n) Die("load", n.error());
    ours = std::min(ours, Seconds(Clock::now() - start));
    pool->Close();
    fs::remove(db_path);

    const fs::path shell_db = dir / util::Format("shell%d.db", round);
    const fs::path script = dir / "import.sql";
    auto f = util::File::Create(script, 0600);
    if (!f) Die("script", f.error());
    (void)f->Write("PRAGMA synchronous=NORMAL;\n" + CreateStatement(d) +
                   "\n.mode csv\n.separator ;\n.import --skip 1 " + csv.string() + " t\n");
    (void)f->Close();
    // The script sets synchronous to NORMAL, creates the table, switches to CSV mode with a ';'
    // separator and skips the header row on import.
    theirs = std::min(theirs, Shell("sqlite3 '" + shell_db.string() + "' < '" + script.string() + "'"));
    fs::remove(shell_db);
  }
  const double rss_after = PeakRssMb();
  std::printf("loader: %ld rows x %d columns\n", rows, kColumns);
  // Throughput is rows divided by the best time in seconds.
  std::printf("  ours             %8.3fs  %10.0f rows/s (target >= 250000)\n", ours, static_cast<double>(rows) / ours);
  std::printf("  sqlite3 .import  %8.3fs  %10.0f rows/s\n", theirs, static_cast<double>(rows) / theirs);
  std::printf("  peak memory      %8.1f MB before, %8.1f MB after the loads\n", rss_before, rss_after);
  bench::Report("loader, 20 columns", ours, "sqlite3 .import", theirs, 1.5);
}

// Fills master with one row per item and moves with five rows per item, dated up to 399 days
// before 2024-05-17. It then times ZeroDayDataSet writing hist, followed by a plain batched INSERT
// into a table of the same shape.
void ZeroDayBench(const fs::path& dir, long items) {
  auto m = processing::New();
  if (util::Error e = m->setupDirectory(dir.string(), "1", "zeroday")) Die("run folder", e);
  auto db = m->GetInputDB();
  if (!db) Die("db", db.error());
  const util::Context ctx = util::Context::Background();
  if (util::Error e = db->RunScript(ctx,
                                    "create table master (item varchar(255), level decimal);"
                                    "create table moves (item varchar(255), day date, qty decimal);"
                                    "create table hist (item varchar(255), date varchar(255), level decimal);")) {
    Die("tables", e);
  }
  {
    // The whole fill runs in one transaction. Both statements are finalized before Commit.
    auto tx = db->Begin(ctx);
    auto ins = tx->Prepare("insert into master values (?, ?)");
    auto mv = tx->Prepare("insert into moves values (?, ?, ?)");
    bench::Rng rng(7);
    const auto ref = std::chrono::sys_days(std::chrono::year(2024) / 5 / 17);
    for (long i = 0; i < items; ++i) {
      const std::string item = util::Format("item%d", static_cast<std::int64_t>(i));
      (void)ins->Exec(ctx, {item, static_cast<double>(rng.Next() % 1000)});
      for (int k = 0; k < 5; ++k) {
        (void)mv->Exec(ctx, {item, dates::FormatIsoDate(ref - std::chrono::days(rng.Next() % 400)),
                             static_cast<double>(rng.Next() % 20)});
      }
    }
    ins->Finalize();
    mv->Finalize();
    if (util::Error e = tx->Commit()) Die("fill", e);
  }
  auto start = Clock::now();
  if (util::Error e = processing::ZeroDayDataSet(
          *m, "hist", {"master", "item", "level", "moves", "item", "day", "qty", "2024-05-17"},
          processing::TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 5 / 17)))) {
    Die("ZeroDayDataSet", e);
  }
  const double ours = Seconds(Clock::now() - start);

  // The peer: the same number of rows through one prepared INSERT, in batches of 100000.
  if (util::Error e = db->RunScript(ctx, "create table plain (item varchar(255), date varchar(255), level decimal);")) {
    Die("plain", e);
  }
  start = Clock::now();
  {
    // With the default 100000 items, total is 36.5 million rows.
    const long total = items * 365;
    // These are optional so each batch can open a new transaction and statement after the previous
    // ones are committed and reset.
    std::optional<dbtools::Tx> tx;
    std::optional<dbtools::Stmt> stmt;
    std::string item, level;
    for (long r = 0; r < total; ++r) {
      if (!tx) {
        tx.emplace(std::move(*db->Begin(ctx)));
        stmt.emplace(std::move(*tx->Prepare("insert into plain values (?, ?, ?)")));
      }
      // The item changes every 365 rows. For example, r = 1234 gives "item3" and level
      // "234.000000".
      item = util::Format("item%d", static_cast<std::int64_t>(r / 365));
      level = util::FormatFixed(static_cast<double>(r % 1000), 6);
      sqlite3_stmt* h = stmt->Handle();
      // SQLITE_STATIC binds the buffers without copying them. item and level are reassigned only
      // on the next iteration, after the step has finished.
      sqlite3_reset(h);
      sqlite3_bind_text(h, 1, item.data(), static_cast<int>(item.size()), SQLITE_STATIC);
      sqlite3_bind_text(h, 2, "2024-05-17", 10, SQLITE_STATIC);
      sqlite3_bind_text(h, 3, level.data(), static_cast<int>(level.size()), SQLITE_STATIC);
      if (sqlite3_step(h) != SQLITE_DONE) Die("plain insert", util::Error(sqlite3_errmsg(tx->Handle())));
      // The batch commits every 100000 rows, and the r + 1 == total test commits the final partial
      // batch. For example, a total of 250000 commits at 100000, 200000 and 250000.
      if ((r + 1) % 100000 == 0 || r + 1 == total) {
        stmt->Finalize();
        stmt.reset();
        if (util::Error e = tx->Commit()) Die("commit", e);
        tx.reset();
      }
    }
  }
  const double theirs = Seconds(Clock::now() - start);
  std::printf("ZeroDayDataSet: %ld items, %ld rows\n", items, items * 365);
  std::printf("  ours               %8.3fs\n  prepared INSERT    %8.3fs\n", ours, theirs);
  bench::Report("ZeroDayDataSet", ours, "prepared INSERT", theirs, 2.0);
  m->CloseInputDB();
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const long items = argc > 2 ? std::atol(argv[2]) : 100'000;
  // The folder name includes the process id, so concurrent runs do not share files.
  const fs::path dir =
      fs::temp_directory_path() / util::Format("ov_pipeline_bench_%d", static_cast<std::int64_t>(::getpid()));
  fs::create_directories(dir);
  // As pipeline-run does.
  dbtools::SetPageCacheBytes(processing::kRunPageCacheBytes);
  LoaderBench(dir, rows);
  ZeroDayBench(dir, items);
  fs::remove_all(dir);
  return 0;
}
