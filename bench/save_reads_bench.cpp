// Cheap reads while the project is saved: grid pages and the settings, called as the page
// calls them (through the bound operations, so that they pass the change gate), on a
// generated 1,000,000-item project, first with nothing else running, then while another
// caller saves the project again and again. The median answer time during the saves must
// stay under 0.1 s; the same reads without a save are shown beside it. Then saves beside a
// long read of another connection (as an export's), with a change committed after the read
// began, next to saves alone.
//
//   bench_save_reads [items]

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
#include "app/core/settings_access.hpp"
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
constexpr int kReads = 50;  // of each kind, with and without a save

// A project of `items` generated rows, packed into a project file at `path`.
void WriteProject(const std::filesystem::path& dir, const std::string& path, long items) {
  const util::Context& ctx = util::Context::Background();
  const std::string db = (dir / "save_reads.db").string();
  auto pool = dbtools::Pool::Create(db);
  if (!pool) Die("open", pool.error());
  legacy::ProjectFile project{*pool, db};
  const std::vector<legacy::ImportColumn> columns = {{"Item", "ID"},   {"Name", "Text"}, {"Region", "Text"},
                                                     {"Sales", "Number"}, {"Qty", "Number"}, {"Group", "Text"}};
  bench::CreateProjectTables(project, ctx, columns, bench::RootOnlyModel());
  for (const char* table : {"RawData", "StateTable"}) {
    auto tx = pool->Begin(ctx);
    if (!tx) Die("begin", tx.error());
    auto ins = tx->Prepare(util::Format(
        "INSERT INTO %s (`Item`, `Name`, `Region`, `Sales`, `Qty`, `Group`) VALUES (?, ?, ?, ?, ?, ?)", table));
    if (!ins) Die("prepare", ins.error());
    bench::Rng rng(0x5a7e5eedULL);
    static const char* kRegions[] = {"North", "South", "East", "West", "Central"};
    for (long i = 0; i < items; ++i) {
      const double u = rng.Unit();
      dbtools::Value row[] = {util::Format("ITEM%07d", static_cast<std::int64_t>(i)),
                              util::Format("Part %d", static_cast<std::int64_t>(rng.Next() % 200000)),
                              kRegions[rng.Next() % 5],
                              std::floor(2000 * u * u * u * 100) / 100,
                              static_cast<long long>(rng.Next() % 500),
                              util::Format("G%02d", static_cast<std::int64_t>(rng.Next() % 20))};
      if (auto r = ins->Exec(ctx, dbtools::Args(row, 6)); !r) Die("insert", r.error());
    }
    ins->Finalize();
    if (util::Error e = tx->Commit()) Die("commit", e);
  }
  if (auto r = pool->Exec(ctx, "CREATE INDEX `StateTable_Item_ID` ON `StateTable` (`Item`)"); !r) {
    Die("index", r.error());
  }
  pool->Close();
  bench::PackProject(db, path);
}

// The answer times of kReads grid pages and kReads settings reads, one after the other.
struct Times {
  std::vector<double> pages, settings;
};

// Calls the reads while keep_going() holds, and keeps the times of those that began while
// counts() holds, until kReads of each kind are kept.
Times Read(const host::Dispatcher& page, long items, const std::function<bool()>& counts) {
  Times t;
  std::int64_t offset = 0;
  while (t.pages.size() < kReads || t.settings.size() < kReads) {
    const bool counted = counts();
    auto start = Clock::now();
    auto rows = page.Call("GetData", Json::array({200, offset, "", "asc", "", "", Json::array(), Json::array()}));
    const double page_time = Seconds(Clock::now() - start);
    if (!rows) Die("GetData", rows.error());
    start = Clock::now();
    auto settings = page.Call("GetSettings", Json::array());
    const double settings_time = Seconds(Clock::now() - start);
    if (!settings) Die("GetSettings", settings.error());
    if (counted && counts()) {
      if (t.pages.size() < kReads) t.pages.push_back(page_time);
      if (t.settings.size() < kReads) t.settings.push_back(settings_time);
    }
    offset = (offset + 200 * 997) % std::max<long>(items - 200, 1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const long items = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    util::Format("ov_save_reads_bench_%d", static_cast<std::int64_t>(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PrivateHome(dir);
  const std::string project_path = (dir / "reads.tulx").string();
  const auto made = Clock::now();
  WriteProject(dir, project_path, items);
  std::printf("generated and packed %ld items in %.2fs\n", items, Seconds(Clock::now() - made));

  bench::BoundApp bound(project_path);
  app::App& application = bound.application;
  const host::Dispatcher& page = bound.page;

  // Without a save.
  const Times quiet = Read(page, items, [] { return true; });

  // While another caller saves back to back; a read counts when a save ran before and
  // after it was asked.
  std::atomic<bool> stop{false};
  std::atomic<bool> saving{false};
  std::atomic<int> saves{0};
  std::vector<double> save_times;
  std::thread saver([&] {
    while (!stop.load()) {
      saving = true;
      const auto start = Clock::now();
      auto saved = page.Call("SaveProjectFile", Json::array());
      save_times.push_back(Seconds(Clock::now() - start));
      saving = false;
      if (!saved) Die("SaveProjectFile", saved.error());
      ++saves;
    }
  });
  // The first save is under way before the reads begin.
  while (!saving.load()) std::this_thread::yield();
  const Times busy = Read(page, items, [&] { return saving.load(); });
  stop = true;
  saver.join();

  // Saves alone and beside a long read, interleaved; the saves above filled the pack memo.
  auto timed_save = [&] {
    const auto start = Clock::now();
    if (auto saved = page.Call("SaveProjectFile", Json::array()); !saved) Die("SaveProjectFile", saved.error());
    return Seconds(Clock::now() - start);
  };
  std::vector<double> alone, beside_read;
  for (int round = 0; round < bench::Repeats(); ++round) {
    alone.push_back(timed_save());
    auto reading = application.Current().Project->Db.Query(util::Context::Background(), "SELECT * FROM `StateTable`");
    if (!reading) Die("long read", reading.error());
    if (!reading->Next()) Die("long read", reading->Err());
    if (util::Error e = app::UpdateSetting(application, "ActiveTabSetting", std::string(round % 2 ? "grid" : "kpi"))) {
      Die("change", e);
    }
    beside_read.push_back(timed_save());
    reading->Close();
  }

  const double quiet_page = bench::Median(quiet.pages), quiet_settings = bench::Median(quiet.settings);
  const double busy_page = bench::Median(busy.pages), busy_settings = bench::Median(busy.settings);
  std::printf("cheap reads, %ld items, medians of %d each (%d saves meanwhile, median save %.2fs)\n", items, kReads,
              saves.load(), bench::Median(save_times));
  std::printf("  grid page of 200 rows  %8.4fs during saves, %8.4fs without\n", busy_page, quiet_page);
  std::printf("  settings               %8.4fs during saves, %8.4fs without\n", busy_settings, quiet_settings);
  bench::Report(util::Format("grid page during a save, %d items", items), busy_page,
                util::Format("limit %.2f s", kLimitSeconds), kLimitSeconds, 1.0);
  bench::Report(util::Format("settings during a save, %d items", items), busy_settings,
                util::Format("limit %.2f s", kLimitSeconds), kLimitSeconds, 1.0);
  std::printf("  save beside a long read %7.3fs, %8.3fs alone (medians of %d)\n", bench::Median(beside_read),
              bench::Median(alone), bench::Repeats());
  bench::Report(util::Format("save beside a long read, %d items", items), bench::Median(beside_read), "save alone",
                bench::Median(alone), 1.25);
  bench::ReportRatio(util::Format("grid page during a save, %d items", items), busy_page, "grid page without a save",
                     quiet_page, quiet_page > 0 ? busy_page / quiet_page : 0, 0);
  bench::ReportRatio(util::Format("settings during a save, %d items", items), busy_settings, "settings without a save",
                     quiet_settings, quiet_settings > 0 ? busy_settings / quiet_settings : 0, 0);

  application.Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
