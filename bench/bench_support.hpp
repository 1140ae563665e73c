#pragma once

// Timing, failure exit, a seeded random source and the project set-up shared by the benchmarks.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "util/file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] inline void Die(const std::string& what, const util::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.Message().c_str());
  std::exit(1);
}

// One line of the summary table that scripts/run-bench prints after every benchmark ran:
// what was measured, our time, the peer measured in the same run, the ratio and the
// ratio it must not exceed.
inline void Report(const std::string& what, double ours, const std::string& peer, double peerSeconds, double target) {
  std::printf("RATIO\t%s\t%.3f\t%s\t%.3f\t%.2f\t%.2f\n", what.c_str(), ours, peer.c_str(), peerSeconds,
              ours / peerSeconds, target);
  std::fflush(stdout);
}

// A line of the summary whose ratio is not ours / peer (a growth, a memory per item). A
// target of 0 shows the line for comparison only: it is not counted.
inline void ReportRatio(const std::string& what, double ours, const std::string& peer, double peerValue, double ratio,
                        double target) {
  char limit[32] = "-";
  if (target > 0) std::snprintf(limit, sizeof limit, "%.2f", target);
  std::printf("RATIO\t%s\t%.3f\t%s\t%.3f\t%.2f\t%s\n", what.c_str(), ours, peer.c_str(), peerValue, ratio, limit);
  std::fflush(stdout);
}

// Points HOME and the XDG folders into dir, so that the application's session, settings
// and caches stay in the benchmark's folder (its child processes inherit them).
inline void PrivateHome(const std::filesystem::path& dir) {
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

// How often each pair of measurements is repeated: $OV_BENCH_REPEAT, fallback unless set.
// The pairs run interleaved (ours, then the peer), so that a busy machine weighs on both
// alike.
inline int Repeats(int fallback = 3) {
  const char* env = std::getenv("OV_BENCH_REPEAT");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : fallback;
}

// The median of the times (the upper middle one of an even count).
inline double Median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Deterministic pseudo-random numbers (splitmix64).
struct Rng {
  explicit Rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t s;
  std::uint64_t Next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

// Packs the database at db into a new project file at path, then removes db.
inline void PackProject(const std::string& db, const std::string& path) {
  auto out = util::File::Create(path, 0600);
  if (!out) Die("project file", out.error());
  if (util::Error e = legacy::PackDatabase(db, *out)) Die("pack", e);
  if (util::Error e = out->Close()) Die("pack", e);
  std::filesystem::remove(db);
}

// A model of the root node alone, over the raw data.
inline legacy::XmlModel RootOnlyModel() {
  legacy::XmlModel model;
  legacy::XmlNode root;
  root.NodeType = "Root";
  root.TableName = "FilteredData";
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "FilteredData";
  model.Nodes.push_back(root);
  return model;
}

// Settings tables, import columns, model, table definitions and empty data tables of a new project.
inline void CreateProjectTables(legacy::ProjectFile& project, const util::Context& ctx,
                                const std::vector<legacy::ImportColumn>& columns, const legacy::XmlModel& model) {
  if (util::Error e =
          project.Db.RunScript(ctx,
                               "CREATE TABLE `settings_Project` (`Key` VarChar(255) COLLATE UTF8CI, `Value` "
                               "TEXT COLLATE UTF8CI);"
                               "CREATE TABLE `settings_ProjectSettingsTable` (`Key` VarChar(255) COLLATE "
                               "UTF8CI, `Value` TEXT COLLATE UTF8CI);"
                               "INSERT INTO `settings_Project` VALUES ('DataState', ''), ('DataSource', '');")) {
    Die("settings", e);
  }
  const std::vector<legacy::XmlColumn> kv = {{"Key", "Text"}, {"Value", "Text"}};
  if (util::Error e = project.SetDataSourceTable({{"settings_Project", kv}, {"settings_ProjectSettingsTable", kv}})) {
    Die("definitions", e);
  }
  if (util::Error e = project.SetImportColumns(columns)) Die("import columns", e);
  if (util::Error e = project.InsertModel(model)) Die("model", e);
  if (util::Error e = project.GenerateDataSourceTableNewFromModel(model)) Die("definitions", e);
  if (util::Error e = project.CreateDatabaseTables()) Die("tables", e);
}

}  // namespace bench
