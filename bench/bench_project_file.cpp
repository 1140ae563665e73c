// Saving (packing) and opening (unpacking) a project file, next to pigz -6 with as many threads and
// gzip -d on the same bytes.
//
//   bench_project_file [--size-mb N] [--dir FOLDER] [--keep]
//
// Generates an inventory database of about N MB (default 250, or $OV_BENCH_DB_MB) deterministically, packs it
// into a project file and unpacks it again, checks the round trip, and times gzip on the
// same database file in the same run: interleaved rounds ($OV_BENCH_REPEAT, 3), medians.

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "dates/dates.hpp"
#include "dbtools/pool.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "util/hash_file.hpp"
#include "util/parallel.hpp"
#include "util/temp_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
double Mb(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Exits with status 1 after printing the message under the program's name; being [[noreturn]], it
// lets callers test a failed result and go on as if it had succeeded.
[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "bench_project_file: {}\n", what);
  std::exit(1);
}

// Dies only when err holds an error, with the message shaped as "what: message", for example
// "pack: ...".
void Check(const util::Error& err, const char* what) {
  if (err) Die(fmt::format("{}: {}", what, err.Message()));
}

// An inventory table of deterministic rows until the file reaches targetBytes; the row count.
std::int64_t Generate(const fs::path& path, std::uintmax_t targetBytes) {
  // Appends rows in batches until the database file reaches targetBytes, so the result can
  // overshoot the target by up to one batch of 20,000 rows.
  const util::Context ctx = util::Context::Background();
  auto pool = dbtools::Pool::Create(path.string());
  if (!pool) Die(pool.error().Message());
  auto conn = pool->Acquire(ctx);
  if (!conn) Die(conn.error().Message());
  // Journaling and syncing are turned off because only the finished file matters here, not how it
  // was written.
  Check(conn->RunScript(ctx,
                        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                        "CREATE TABLE RawData(_id INTEGER PRIMARY KEY, ItemNo TEXT COLLATE UTF8CI,"
                        " Description TEXT COLLATE UTF8CI, Category TEXT COLLATE UTF8CI, Supplier TEXT COLLATE UTF8CI,"
                        " Units REAL, Price REAL, Stock INTEGER, LeadTime INTEGER, LastSale TEXT);"),
        "create table");
  static const char* kWords[] = {"bolt",  "nut",   "washer", "bracket", "hinge", "valve",  "pump",  "filter",
                                 "cable", "relay", "switch", "gasket",  "seal",  "spring", "screw", "clamp"};
  static const char* kCategories[] = {"Hardware", "Hydraulics", "Electrical", "Fasteners", "Tools", "Spare parts"};
  // A fixed seed makes the same size produce the same rows in every run, so sizes and times
  // compare across runs.
  std::mt19937_64 rng(20260101);
  const auto firstDay = std::chrono::sys_days(std::chrono::year(2019) / 1 / 1);
  std::int64_t row = 0;
  // Each pass inserts 20,000 rows in one transaction and then measures the file; row keeps
  // counting across passes, so each ItemNo (IT-00000000, IT-00000001, ...) is unique.
  for (;;) {
    auto tx = conn->Exec(ctx, "BEGIN");
    if (!tx) Die(tx.error().Message());
    {
      // The inner scope ends the prepared statement's life before the COMMIT below runs.
      auto ins = conn->Prepare(
          "INSERT INTO RawData(ItemNo, Description, Category, Supplier, Units, Price, Stock, LeadTime, LastSale)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      if (!ins) Die(ins.error().Message());
      for (int i = 0; i < 20000; ++i, ++row) {
        // One 64-bit draw feeds every field through separate bit ranges: bits 0-3 and 4-7 pick the
        // two words, bits from 8 the size, 12 the category, 16 the grade, 20 the units (0.0 to
        // 9999.9), 28 the supplier, 37 the price (0.00 to 9999.99), 44 the stock, 50 the sale day
        // and 58 the lead time.
        const std::uint64_t r = rng();
        std::string description =
            fmt::format("{} {} {}mm grade {}", kWords[r % 16], kWords[(r >> 4) % 16], (r >> 8) % 200, (r >> 16) % 12);
        const double units = static_cast<double>((r >> 20) % 100000) / 10.0;
        const double price = static_cast<double>((r >> 37) % 1000000) / 100.0;
        const std::string lastSale = dates::FormatIsoDate(firstDay + std::chrono::days((r >> 50) % 2500));
        auto done = ins->Exec(
            ctx, {fmt::format("IT-{:08d}", row), description, kCategories[(r >> 12) % 6],
                  fmt::format("Supplier {}", (r >> 28) % 900), units, price,
                  static_cast<std::int64_t>((r >> 44) % 5000), static_cast<std::int64_t>((r >> 58) % 60), lastSale});
        if (!done) Die(done.error().Message());
      }
    }
    if (auto c = conn->Exec(ctx, "COMMIT"); !c) Die(c.error().Message());
    // The file size is read as page_count times page_size after the commit, so it includes the
    // batch just written.
    auto pages = conn->QueryRow(ctx, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
    if (!pages) Die(pages.error().Message());
    if (static_cast<std::uintmax_t>((*pages)[0].AsInt()) >= targetBytes) break;
  }
  // The connection goes back to the pool before the pool is closed.
  conn->Release();
  Check(pool->Close(), "close generator pool");
  return row;
}

// The time covers the whole std::system call, including the shell's start-up; any non-zero status
// ends the benchmark.
double RunShell(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double took = Seconds(start);
  if (rc != 0) Die(fmt::format("command failed ({}): {}", rc, command));
  return took;
}

// Wraps the path in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so a'b becomes 'a'\''b'.
std::string ShellQuote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::uintmax_t sizeMb = 250;
  // An empty variable is ignored; --size-mb is parsed afterwards, so it overrides the variable.
  if (const char* env = std::getenv("OV_BENCH_DB_MB"); env != nullptr && *env != '\0') sizeMb = std::stoull(env);
  fs::path base = util::TempDir();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size-mb" && i + 1 < argc) {
      sizeMb = std::stoull(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      // An unknown argument, or a --size-mb or --dir with no value after it, prints the usage and
      // exits.
      Die("usage: bench_project_file [--size-mb N] [--dir FOLDER] [--keep]");
    }
  }
  std::string pattern = (base / "ov-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string.
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot create a folder in " + base.string());
  const fs::path dir = pattern;
  const fs::path db = dir / "inventory.db", tulx = dir / "inventory.tulx", unpacked = dir / "unpacked.db";

  auto start = Clock::now();
  // Sizes are decimal, so the default of 250 gives a target of 250,000,000 bytes, the same scale
  // as Mb.
  const std::int64_t rows = Generate(db, sizeMb * 1000 * 1000);
  const double generated = Seconds(start);
  const std::uintmax_t dbSize = fs::file_size(db);
  fmt::print("project file pack/unpack: database {:.1f} MB, {} rows, generated in {:.2f} s\n", Mb(dbSize), rows,
             generated);

  // gzip -6 once: its size is shown, and gzip -d reads its output.
  const double gzipTime = RunShell("gzip -6 -c " + ShellQuote(db) + " > " + ShellQuote(dir / "inventory.db.gz") +
                                   " && sync " + ShellQuote(dir / "inventory.db.gz"));

  // Each round: ours, then the peer on the same bytes (pigz with as many threads as ours).
  auto pool = dbtools::Pool::Open(db.string());
  if (!pool) Die(pool.error().Message());
  const legacy::ProjectFile project{*pool, db.string()};
  // The same worker count is passed to pigz as -p, so both compressors get as many threads.
  const unsigned threads = util::WorkerCount();
  const int rounds = bench::Repeats();
  std::vector<double> packTimes, pigzTimes, unpackTimes, gunzipTimes;
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    // Removing the file first makes each pack create a new file instead of writing over the last
    // round's.
    fs::remove(tulx);
    start = Clock::now();
    {
      auto out = util::File::Create(tulx, 0600);
      if (!out) Die(out.error().Message());
      Check(legacy::PackToFile(project, *out), "pack");
      // The sync is timed, as the pigz command ends with sync too; neither unpack nor gzip -d
      // syncs.
      Check(out->Sync(), "sync");
      Check(out->Close(), "close");
    }
    packTimes.push_back(Seconds(start));
    pigzTimes.push_back(RunShell(fmt::format("pigz -6 -p {} -c ", threads) + ShellQuote(db) + " > " +
                                 ShellQuote(dir / "inventory.db.pigz.gz") + " && sync " +
                                 ShellQuote(dir / "inventory.db.pigz.gz")));

    fs::remove(unpacked);
    start = Clock::now();
    Check(legacy::Unpack(tulx, unpacked), "unpack");
    unpackTimes.push_back(Seconds(start));
    gunzipTimes.push_back(
        RunShell("gzip -d -c " + ShellQuote(dir / "inventory.db.gz") + " > " + ShellQuote(dir / "gunzipped.db")));

    // The round trip must give the same hash and size; same stays false once any round differs,
    // which makes the exit status 1.
    auto original = util::HashFile(db), back = util::HashFile(unpacked);
    if (!original || !back) Die("hashing failed");
    same = same && *original == *back && fs::file_size(unpacked) == dbSize;
  }
  // Read now: the second-save rounds below write the file again from a changed database.
  const std::uintmax_t tulxSize = fs::file_size(tulx);

  // A first save, then a second after one table changed: the second copies the blocks of
  // the unchanged table from the first save's file. The changed table stands for the results
  // an evaluation rewrites; the memo is emptied before each first save.
  const util::Context ctx = util::Context::Background();
  // Runs SQL on the benchmark pool and dies on any failure.
  auto exec = [&](const std::string& sql) {
    auto done = pool->Exec(ctx, sql);
    if (!done) Die(done.error().Message());
  };
  exec("CREATE TABLE Evaluated(_id INTEGER PRIMARY KEY, Value REAL)");
  // The Evaluated table gets one row per RawData row, keyed by the same _id.
  exec("INSERT INTO Evaluated SELECT _id, Units * Price FROM RawData");
  auto handle = util::File::Open(db);
  if (!handle) Die(handle.error().Message());
  // Unlike project above, this ProjectFile holds an open handle to the database file and has a
  // Memo, which are what let a later save copy blocks from an earlier one.
  legacy::ProjectFile opened{*pool, db.string(), std::make_shared<util::File>(std::move(*handle))};
  auto save = [&](const fs::path& path) {
    // The checkpoint runs before begin is taken, so its cost falls outside the timed save.
    auto checkpoint = pool->QueryRow(ctx, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) Die(checkpoint.error().Message());
    const auto begin = Clock::now();
    auto out = util::File::Create(path, 0600);
    if (!out) Die(out.error().Message());
    Check(legacy::PackToFile(opened, *out), "pack");
    Check(out->Sync(), "sync");
    Check(out->Close(), "close");
    return Seconds(begin);
  };
  std::vector<double> firstSaves, secondSaves;
  for (int round = 0; round < rounds; ++round) {
    // A fresh memo makes the first save copy nothing; only the second save in the same round can
    // reuse its blocks.
    opened.Memo = std::make_shared<legacy::PackMemo>();
    firstSaves.push_back(save(dir / "first.tulx"));
    // Only Evaluated changes, so RawData's blocks are the ones the second save can copy.
    exec("UPDATE Evaluated SET Value = Value + 1");
    // The second save writes over inventory.tulx, which is why tulxSize was read before this loop.
    secondSaves.push_back(save(tulx));
    fs::remove(unpacked);
    Check(legacy::Unpack(tulx, unpacked), "unpack");
    auto original = util::HashFile(db), back = util::HashFile(unpacked);
    if (!original || !back) Die("hashing failed");
    same = same && *original == *back;
  }
  // The counts come from the last round's memo only.
  const std::size_t reused = opened.Memo->ReusedCount(), blocks = opened.Memo->BlockCount();
  Check(pool->Close(), "close pool");
  const double firstSave = bench::Median(firstSaves), secondSave = bench::Median(secondSaves);
  const double packed = bench::Median(packTimes), pigzTime = bench::Median(pigzTimes);
  const double unpackedTime = bench::Median(unpackTimes), gunzipTime = bench::Median(gunzipTimes);

  const std::uintmax_t gzSize = fs::file_size(dir / "inventory.db.gz");
  fmt::print("  medians of {} interleaved rounds\n", rounds);
  // The MB/s figures divide the database size by the time, so pack and pigz compare on the same
  // input.
  fmt::print("  {:<28} {:>8.2f} s  {:>8.1f} MB  {:>7.1f} MB/s in\n", "pack (ours, level 6)", packed, Mb(tulxSize),
             Mb(dbSize) / packed);
  fmt::print("  {:<28} {:>8.2f} s  {:>8.1f} MB  {:>7.1f} MB/s in\n", fmt::format("pigz -6 -p {}", threads), pigzTime,
             Mb(fs::file_size(dir / "inventory.db.pigz.gz")), Mb(dbSize) / pigzTime);
  // gzip -6 ran once, so its time is a single run, not a median.
  fmt::print("  {:<28} {:>8.2f} s  {:>8.1f} MB  {:>7.1f} MB/s in (once)\n", "gzip -6", gzipTime, Mb(gzSize),
             Mb(dbSize) / gzipTime);
  fmt::print("  {:<28} {:>8.2f} s  {:>8.1f} MB  {:>7.1f} MB/s out\n", "unpack (ours)", unpackedTime, Mb(dbSize),
             Mb(dbSize) / unpackedTime);
  fmt::print("  {:<28} {:>8.2f} s  {:>8.1f} MB  {:>7.1f} MB/s out\n", "gzip -d", gunzipTime, Mb(dbSize),
             Mb(dbSize) / gunzipTime);
  fmt::print("  {:<28} {:>8.2f} s  ({} of {} blocks copied; first save {:.2f} s)\n", "2nd save, one table changed",
             secondSave, reused, blocks, firstSave);
  fmt::print("  round trip {}; size ours/gzip -6 {:.2f}\n", same ? "identical" : "DIFFERS",
             static_cast<double>(tulxSize) / static_cast<double>(gzSize));
  // The targets cap the ratios: saving at 1.2 times pigz, the second save at 0.6 times the first,
  // opening at 0.75 times gzip -d.
  bench::Report(fmt::format("save, {:.0f} MB database", Mb(dbSize)), packed, fmt::format("pigz -6 -p {}", threads),
                pigzTime, 1.2);
  bench::Report(fmt::format("second save after one table changed, {:.0f} MB database", Mb(dbSize)), secondSave,
                "first save", firstSave, 0.6);
  bench::Report(fmt::format("open, {:.0f} MB database", Mb(dbSize)), unpackedTime, "gzip -d", gunzipTime, 0.75);

  if (!keep) {
    std::error_code ec;
    // Errors from the clean-up are ignored through ec, so they never change the exit status.
    fs::remove_all(dir, ec);
  } else {
    fmt::print("  files kept in {}\n", dir.string());
  }
  return same ? 0 : 1;
}
