// The dependencies of many column names in one call, as the data-setup editor asks for the
// columns missing from a new header: 51,000 names over a model of 200 nodes (calculated
// columns, categorizations with custom categories, matrix formulas), 50 of the names read
// by the model. The peer is the same answers asked one name per call, as the call cost when
// it read the model for every name, for one name in a hundred (510 of the 51,000): the one
// call of every name must cost less than those 510 calls.
//
//   bench_dependencies [names]   (default 51000)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/features/model/model.hpp"
#include "bench_support.hpp"
#include "dbtools/pool.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace {

using bench::Clock;
using bench::Die;
using bench::Seconds;

// Column names wrap modulo 50, so DataColumn(57) is "Col7".
constexpr int kDataColumns = 50;

std::string DataColumn(int k) { return util::Format("Col%d", static_cast<std::int64_t>(k % kDataColumns)); }

// A bare model node of the given type, table and index; callers fill in its element.
legacy::XmlNode Node(const std::string& type, const std::string& table, std::int64_t index) {
  legacy::XmlNode n;
  n.NodeType = type;
  n.TableName = table;
  n.Index = index;
  return n;
}

// A single condition "column > 5", combined with AND and read as a number.
legacy::XmlCriterion Criterion(const std::string& column) {
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {column, "Number"};
  c.CompareType = "Greater";
  c.Target = {"5"};
  return c;
}

// Root, 140 calculated columns (every tenth on the one before), 40 categorizations on
// them with custom categories on the data, 19 matrix formulas.
legacy::XmlModel BenchModel() {
  // The root reads RawData into FilteredData; the other nodes take indices from 1, giving 1 + 140
  // + 40 + 19 = 200 nodes.
  legacy::XmlModel m;
  auto root = Node("Root", "FilteredData", 0);
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "FilteredData";
  m.Nodes.push_back(root);
  std::int64_t i = 1;
  for (int k = 0; k < 140; ++k) {
    const std::string name = util::Format("Calc%d", static_cast<std::int64_t>(k));
    auto n = Node("CalculatedColumn", "calculated_" + name, i++);
    n.Element.CalculatedColumn.Name = name;
    std::string formula = "[" + DataColumn(k) + "] * 2 + [" + DataColumn(k + 7) + "]";
    // For example, Calc9 reads Col9, Col16 and Calc8, so it depends on Calc8 as well as on data
    // columns.
    if (k % 10 == 9) formula += util::Format(" + [Calc%d]", static_cast<std::int64_t>(k - 1));
    n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
    m.Nodes.push_back(n);
  }
  for (int k = 0; k < 40; ++k) {
    const std::string name = util::Format("Class%d", static_cast<std::int64_t>(k));
    auto n = Node("Categorization", "categorization_" + name, i++);
    auto& c = n.Element.Categorization;
    c.Name = name;
    legacy::XmlCategorizationDimension d;
    // Categorizations read Calc0, Calc3, ... up to Calc117, and their custom categories read Col3
    // to Col42.
    d.Column = {util::Format("Calc%d", static_cast<std::int64_t>(k * 3)), "Number"};
    d.LimitType = "Percentage";
    d.Limits = {80, 15, 5};
    d.NamingSchemeVariant = "_ABC";
    c.Dimensions = {d};
    legacy::XmlCustomCategory custom;
    custom.Name = "big";
    custom.Criteria = {Criterion(DataColumn(k + 3))};
    c.CustomCategories = {custom};
    m.Nodes.push_back(n);
  }
  for (int k = 0; k < 19; ++k) {
    const std::string name = util::Format("Matrix%d", static_cast<std::int64_t>(k));
    auto n = Node("MatrixFormula", "matrix_" + name, i++);
    n.Element.MatrixFormula.Name = name;
    // Matrix formulas bucket on Calc0, Calc5, ... up to Calc90.
    n.Element.MatrixFormula.MainBucketColumn = util::Format("Calc%d", static_cast<std::int64_t>(k * 5));
    n.Element.MatrixFormula.Type = "SingleDataset";
    m.Nodes.push_back(n);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 51'000;
  const util::Context& ctx = util::Context::Background();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / util::Format("ov_deps_bench_%d", static_cast<std::int64_t>(::getpid()));
  std::filesystem::create_directories(dir);
  bench::PrivateHome(dir);
  const std::string db_path = (dir / "deps.db").string();
  const std::string project_path = (dir / "deps.tulx").string();
  {
    auto pool = dbtools::Pool::Create(db_path);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, db_path};
    std::vector<legacy::ImportColumn> columns = {{"Item", "ID"}};
    for (int k = 0; k < kDataColumns; ++k) columns.push_back({DataColumn(k), "Number"});
    bench::CreateProjectTables(project, ctx, columns, BenchModel());
    // The pool is closed before PackProject, which packs the database file and then deletes it.
    pool->Close();
    bench::PackProject(db_path, project_path);
  }

  bench::QuietHost host;
  {
    app::App application;
    application.Startup(app::NewAppContext(host), app::Config{});
    if (util::Error e = application.LoadProjectFile(project_path)) Die("load", e);

    // The data columns first, then names the model does not know.
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    // With fewer than 50 names, only data columns are asked for.
    for (int k = 0; k < kDataColumns && names.size() < static_cast<std::size_t>(count); ++k) {
      names.push_back(DataColumn(k));
    }
    // Numbering continues from the data columns, so the first unknown name is "Missing column 50".
    for (long k = static_cast<long>(names.size()); k < count; ++k) {
      names.push_back(util::Format("Missing column %d", static_cast<std::int64_t>(k)));
    }
    std::vector<std::string> sample;
    // Every hundredth name: 51,000 names give 510 samples, of which only Col0 is a data column.
    for (std::size_t k = 0; k < names.size(); k += 100) sample.push_back(names[k]);

    std::vector<double> ours;
    std::vector<double> peer;
    for (int r = 0; r < bench::Repeats(); ++r) {
      // The cache is emptied before each timed side, so neither side benefits from what the other
      // one cached.
      cache::ClearAllCache();
      auto start = Clock::now();
      auto all = app::GetNodeDependenciesMultiple(application, names);
      ours.push_back(Seconds(Clock::now() - start));
      if (!all) Die("dependencies", all.error());
      // Exactly one answer per name is required, so duplicate or dropped names fail the run.
      if (all->size() != names.size()) Die("dependencies", util::Error("an answer per name"));

      cache::ClearAllCache();
      std::vector<std::map<std::string, app::ColumnDependencies>> answers;
      answers.reserve(sample.size());
      start = Clock::now();
      for (const auto& name : sample) {
        auto one = app::GetNodeDependenciesMultiple(application, {name});
        if (!one) Die("dependencies of one name", one.error());
        answers.push_back(std::move(*one));
      }
      peer.push_back(Seconds(Clock::now() - start));
      for (std::size_t k = 0; k < sample.size(); ++k) {
        // at throws if a sampled name has no answer, and a differing answer ends the run, so both
        // sides must agree.
        if (answers[k].at(sample[k]) != all->at(sample[k])) {
          Die("dependencies of one name", util::Error("another answer"));
        }
      }
    }
    const double all_names = bench::Median(ours);
    const double some_names = bench::Median(peer);
    std::printf("%zu names in one call: %.3fs (%.2f us a name); %zu names one a call: %.3fs (%.2f us a name)\n",
                names.size(), all_names, all_names / static_cast<double>(names.size()) * 1e6, sample.size(), some_names,
                some_names / static_cast<double>(sample.size()) * 1e6);
    // A target of 1.0 means the single call for all names must take no longer than the 510
    // separate calls.
    bench::Report(util::Format("dependencies of %d names, one call", static_cast<std::int64_t>(names.size())),
                  all_names, util::Format("%d names, one a call", static_cast<std::int64_t>(sample.size())), some_names,
                  1.0);
    application.Shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
