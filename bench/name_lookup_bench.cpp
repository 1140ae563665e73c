// Growth of the work over lists of column names that a page call can make long, while a
// data update holds its lock: the columns of a list missing from a header, the check of
// import column names, a removal of names that are no column, and the criteria folded
// into one condition. Each runs at n and at 4n names; linear work grows about 4 times,
// work that compares every name with every other one 16 times.
//
//   bench_name_lookups [n]   (default 20000)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/dataimport/raw_data.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "bench_support.hpp"
#include "inventory_csv.hpp"
#include "legacy/criteria.hpp"
#include "quiet_host.hpp"
#include "util/temp_file.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Seconds;

std::vector<std::string> Names(const std::string& prefix, long n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) out.push_back(prefix + " Größe " + std::to_string(i));
  return out;
}

// The median time of run(n) over the repeats.
double Time(const std::function<void(long)>& run, long n) {
  std::vector<double> times;
  for (int r = 0; r < bench::Repeats(); ++r) {
    const auto start = Clock::now();
    run(n);
    times.push_back(Seconds(Clock::now() - start));
  }
  return bench::Median(times);
}

void Growth(const std::string& what, long n, const std::function<void(long)>& run) {
  const double small = Time(run, n);
  const double large = Time(run, 4 * n);
  std::printf("%s: %ld names %.4fs, %ld names %.4fs\n", what.c_str(), n, small, 4 * n, large);
  bench::ReportRatio(what + " at 4x the names", large, "at 1x", small, small > 0 ? large / small : 0, 6);
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20'000;
  const fs::path dir = util::TempDir() / ("bench_name_lookups_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::PrivateHome(dir);
  const fs::path csv = dir / "inventory.csv";
  const fs::path project = dir / "inventory.tulx";
  bench::Generate(csv, 1000);

  bench::QuietHost host(project.string());
  {
    app::App application;
    application.Startup(app::NewAppContext(host), app::Config{});
    dataimport::ImportSettings options = bench::ImportSettingsFor("inventory.csv", "");
    if (util::Error e = app::SaveTulxFromImport(application, csv.string(), options, false, {}, false, "")) {
      Die("import", e);
    }

    Growth("missing columns of a header", n, [&](long size) {
      // Every name of the list is in the header in another letter case, but the last one.
      auto list = Names("Column", size);
      auto header = Names("COLUMN", size - 1);
      if (app::GetMissingColumns(application, list, header).size() != 1) Die("missing columns", util::Error("count"));
    });
    Growth("check of import column names", n, [&](long size) {
      if (util::Error e = dataimport::CheckColumnNames(Names("Column", size))) Die("column names", e);
    });
    Growth("removal of names that are no column", n / 4, [&](long size) {
      if (util::Error e = app::removeColumns(application, Names("Nope", size))) Die("removal", e);
    });
    Growth("criteria folded into one condition", n, [&](long size) {
      legacy::XmlCriterion c;
      c.LogicOperator = "AND";
      c.Column = {"Group", "Text"};
      c.CompareType = "Equal";
      c.Target = {"North"};
      auto where = legacy::GetQueryConditions(std::vector<legacy::XmlCriterion>(static_cast<std::size_t>(size), c));
      if (!where) Die("criteria", where.error());
    });
    application.Shutdown();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
