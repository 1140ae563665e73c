// The data-set update of an open project from a generated delimited file of 1,000,000
// rows x 12 columns, next to importing the same file as a new project (read, insert,
// evaluate, save and open), both through the application in the same run.
//
//   bench_data_update [rows]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/app.hpp"
#include "app/features/io/data_update.hpp"
#include "app/features/io/io.hpp"
#include "bench_support.hpp"
#include "inventory_csv.hpp"
#include "quiet_host.hpp"
#include "util/temp_file.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Seconds;

dataimport::ImportSettings CsvOptions() {
  dataimport::ImportSettings o = bench::ImportSettingsFor("inventory.csv", "");
  o.file_modified_date_time = "01/02/2026 10:00:00";
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const fs::path dir = util::TempDir() / ("bench_data_update_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::PrivateHome(dir);  // the application's session and settings stay in the bench folder
  const fs::path csv = dir / "inventory.csv";
  const fs::path project = dir / "inventory.tulx";
  bench::Generate(csv, rows);

  bench::QuietHost host(project.string());
  {
    app::App application;
    application.Startup(app::NewAppContext(host), app::Config{});

    auto start = Clock::now();
    if (util::Error e = app::SaveTulxFromImport(application, csv.string(), CsvOptions(), false, {}, false, "")) {
      Die("import as a new project", e);
    }
    const double imported = Seconds(Clock::now() - start);
    std::printf("import of %ld rows as a new project: %.2fs\n", rows, imported);

    start = Clock::now();
    if (util::Error e = app::updateDataFromFile(application, csv.string(), "01/02/2026 10:00:00")) {
      Die("data-set update", e);
    }
    const double updated = Seconds(Clock::now() - start);
    std::printf("update of the open project from the same file: %.2fs\n", updated);
    bench::Report("data-set update from a file", updated, "import as new project", imported, 1.5);
    application.Shutdown();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
