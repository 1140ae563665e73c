// Full evaluation of a generated 1,000,000-item project (10 calculated columns, 3
// categorizations) by the engine, next to its limit: the sqlite3 shell writing the same
// 13 values per row with one CREATE TABLE ... AS SELECT on a copy of the same database.
//
//   bench_engine [items]        (OV_BENCH_LOG=1 logs each node as the engine reaches it)
//
// Interleaved rounds ($OV_BENCH_REPEAT, 3) on fresh copies of the project; medians.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/manager.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace {

using bench::Clock;
using bench::Die;
using bench::Rng;
using bench::Seconds;

// Builds one AND criterion that compares the given column, of the given type, against a single
// target value; the model uses it only for the Dead custom category.
legacy::XmlCriterion Criterion(const std::string& column, const std::string& type, const std::string& compare,
                               const std::string& target) {
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {column, type};
  c.CompareType = compare;
  c.Target = {target};
  return c;
}

legacy::XmlNode Calc(const std::string& name, const std::string& formula) {
  legacy::XmlNode n;
  n.NodeType = "CalculatedColumn";
  n.TableName = "calculated_" + name;
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  return n;
}

// The second parameter is the limit type, not a column type: every dimension's column is typed
// Number.
legacy::XmlCategorizationDimension Dim(const std::string& column, const std::string& type, std::vector<double> limits,
                                       const std::string& scheme) {
  legacy::XmlCategorizationDimension d;
  d.Column = {column, "Number"};
  d.LimitType = type;
  d.Limits = std::move(limits);
  d.NamingSchemeVariant = scheme;
  return d;
}

legacy::XmlNode Cat(const std::string& name, std::vector<legacy::XmlCategorizationDimension> dims,
                    std::vector<legacy::XmlCustomCategory> custom = {}) {
  legacy::XmlNode n;
  n.NodeType = "Categorization";
  n.TableName = "categorization_" + name;
  n.Element.Categorization.Name = name;
  n.Element.Categorization.Dimensions = std::move(dims);
  n.Element.Categorization.CustomCategories = std::move(custom);
  return n;
}

// The root node both reads and filters RawData. Each calculated column comes after the columns its
// formula names (Margin after Revenue and CostValue, Score after Margin and Coverage), and the
// three categorizations come after all of them.
legacy::XmlModel Model() {
  legacy::XmlNode root;
  root.NodeType = "Root";
  root.TableName = "RawData";
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "RawData";
  legacy::XmlCustomCategory dead;
  dead.Name = "Dead";
  dead.Criteria = {Criterion("Sales", "Number", "Equal", "0")};
  return legacy::XmlModel{{
      root,
      Calc("Revenue", "[Sales] * [Price]"),
      Calc("CostValue", "[Sales] * [Cost]"),
      Calc("Margin", "[Revenue] - [CostValue]"),
      Calc("MarginPct", "IF([Revenue] > 0, [Margin] / [Revenue] * 100, 0)"),
      Calc("StockValue", "[Stock] * [Cost]"),
      Calc("Coverage", "IF([Sales] > 0, [Stock] / [Sales] * 52, 999)"),
      Calc("OrderSize", "IF([Orders] > 0, [Sales] / [Orders], 0)"),
      Calc("LeadDemand", "[Sales] / 52 * [LeadTime]"),
      Calc("Safety", "SQRT([LeadTime]) * [Sales] / 52 * 1.65"),
      Calc("Score", "[Margin] * 0.5 + [Lines] * 2 - [Coverage] / 10"),
      Cat("AbcRevenue", {Dim("Revenue", "Percentage", {80, 15, 5}, "_ABC")}),
      Cat("AbcXyz",
          {Dim("Revenue", "Percentage", {80, 15, 5}, "_ABC"), Dim("Lines", "ActualValues", {12, 4, 0}, "_XYZ")}),
      Cat("AbcMargin", {Dim("Margin", "Percentage", {70, 20, 10}, "_ABC")}, {dead}),
  }};
}

// The limit: the sqlite3 shell writing the same 13 values per row (the calculated
// columns rounded as the engine stores them, the categories as plain class letters)
// with one CREATE TABLE ... AS SELECT over the raw data.
// With nodeTables, the script then also writes what the engine writes besides the state
// table: each node's own table of item and value, copied from the new table.
std::string LimitScript(const std::vector<legacy::ImportColumn>& columns, bool nodeTables) {
  // The SELECT list cannot refer to its own aliases, so revenue, margin and coverage are spelled
  // out again inside every expression that uses them.
  const std::string revenue = "Sales * Price";
  const std::string margin = "(Sales * Price - Sales * Cost)";
  // Multiplying by 1.0 makes the division real rather than integer, since Stock is inserted as an
  // integer.
  const std::string coverage = "(CASE WHEN Sales > 0 THEN Stock * 1.0 / Sales * 52 ELSE 999 END)";
  // Fixed revenue thresholds stand in for the percentage limits. For example, Sales 3 and Price 50
  // give 150, which is over 100 but not over 1000, so the class is 'B'.
  const std::string abc = "CASE WHEN " + revenue + " > 1000 THEN 'A' WHEN " + revenue + " > 100 THEN 'B' ELSE 'C' END";
  // For AbcXyz, the revenue class is joined with a Lines class: 150 revenue with 5 Lines gives
  // "BY". For AbcMargin, Sales = 0 is tested first, so a dead item is 'Dead' and never 'C'.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Revenue", "round(" + revenue + ", 6)"},
      {"CostValue", "round(Sales * Cost, 6)"},
      {"Margin", "round(" + margin + ", 6)"},
      {"MarginPct",
       "round(CASE WHEN " + revenue + " > 0 THEN " + margin + " * 1.0 / (" + revenue + ") * 100 ELSE 0 END, 6)"},
      {"StockValue", "round(Stock * Cost, 6)"},
      {"Coverage", "round(" + coverage + ", 6)"},
      {"OrderSize", "round(CASE WHEN Orders > 0 THEN Sales * 1.0 / Orders ELSE 0 END, 6)"},
      {"LeadDemand", "round(Sales / 52.0 * LeadTime, 6)"},
      {"Safety", "round(sqrt(LeadTime) * Sales / 52.0 * 1.65, 6)"},
      {"Score", "round(" + margin + " * 0.5 + Lines * 2 - " + coverage + " / 10.0, 6)"},
      {"AbcRevenue", abc},
      {"AbcXyz", "(" + abc + ") || CASE WHEN Lines >= 12 THEN 'X' WHEN Lines >= 4 THEN 'Y' ELSE 'Z' END"},
      {"AbcMargin", "CASE WHEN Sales = 0 THEN 'Dead' WHEN " + margin + " > 500 THEN 'A' WHEN " + margin +
                        " > 50 THEN 'B' ELSE 'C' END"},
  };
  // The shell lacks the collation of the text columns: the copies are plain texts.
  std::string s = "PRAGMA synchronous = NORMAL;\nCREATE TABLE EvaluationLimit AS SELECT ";
  // Every raw column is copied first, so the new table holds the raw data plus the 13 values. Each
  // entry ends with ", ", so the value loop below adds a comma only between its own entries.
  for (const auto& c : columns) s += c.Name + " COLLATE BINARY AS " + c.Name + ", ";
  for (std::size_t i = 0; i < values.size(); ++i)
    s += (i > 0 ? ", " : "") + values[i].second + " AS " + values[i].first;
  s += " FROM RawData;\n";
  // When nodeTables is false, the loop stops at once. Otherwise it writes 13 tables, one per
  // value, each holding only Item and that value.
  for (std::size_t i = 0; nodeTables && i < values.size(); ++i) {
    s += "CREATE TABLE Node" + values[i].first + " AS SELECT Item COLLATE BINARY AS Item, " + values[i].first +
         " FROM EvaluationLimit;\n";
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atol return 0, which gives a project with an empty RawData.
  const long items = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const util::Context& ctx = util::Context::Background();
  // The process id in the directory name keeps runs going at the same time apart.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / util::Format("ov_engine_bench_%d", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string enginePath = (dir / "engine.db").string();
  const std::string shellPath = (dir / "shell.db").string();

  const std::vector<legacy::ImportColumn> columns = {
      {"Item", "ID"},     {"Grp", "Text"},     {"Region", "Text"},   {"Sales", "Number"},    {"Price", "Number"},
      {"Cost", "Number"}, {"Stock", "Number"}, {"Orders", "Number"}, {"LeadTime", "Number"}, {"Lines", "Number"}};
  std::string columnList;
  // Joins the names as "Item, Grp, ..., Lines", in the same order as the ten placeholders and the
  // row values below.
  for (const auto& c : columns) columnList += (columnList.empty() ? "" : ", ") + c.Name;

  // The project: settings tables, import columns, model, table definitions, data tables.
  {
    // The scope closes the pool before the file is copied to pristine.db.
    auto pool = dbtools::Pool::Create(enginePath);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, enginePath};
    bench::CreateProjectTables(project, ctx, columns, Model());

    // Only the inserts are timed; table creation has finished already.
    const auto start = Clock::now();
    // All rows go in through one transaction and one prepared statement.
    auto tx = pool->Begin(ctx);
    if (!tx) Die("begin", tx.error());
    auto ins = tx->Prepare("INSERT INTO RawData (" + columnList + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ins) Die("prepare", ins.error());
    Rng rng(0x5eed5eedULL);
    static const char* kRegions[] = {"North", "South", "East", "West", "Central"};
    for (long i = 0; i < items; ++i) {
      // Draws below 0.05 give zero sales, which is what the Dead category matches. The fourth
      // power skews the rest toward small values: u = 0.5 gives 125, and u = 0.9 gives
      // floor(1312.2) = 1312.
      const double u = rng.Unit();
      const double sales = u < 0.05 ? 0.0 : std::floor(2000 * u * u * u * u);
      // Price is rounded to cents; a draw of 0.5 gives 100.5.
      const double price = std::round((1 + rng.Unit() * 199) * 100) / 100;
      // Cost is between 0.4 and 0.9 times the price, rounded to cents, so margins are positive
      // whenever sales are.
      const double cost = std::round(price * (0.4 + rng.Unit() * 0.5) * 100) / 100;
      dbtools::Value row[] = {util::Format("ITEM%07d", i),
                              util::Format("G%02d", static_cast<int>(rng.Next() % 20)),
                              kRegions[rng.Next() % 5],
                              sales,
                              price,
                              cost,
                              static_cast<long long>(rng.Next() % 500),
                              static_cast<long long>(rng.Next() % 50),
                              static_cast<long long>(1 + rng.Next() % 30),
                              static_cast<long long>(rng.Next() % 21)};
      // The count 10 must match the ten placeholders of the INSERT.
      if (auto r = ins->Exec(ctx, dbtools::Args(row, 10)); !r) Die("insert", r.error());
    }
    ins->Finalize();
    if (util::Error e = tx->Commit()) Die("commit", e);
    std::printf("generated %ld items in %.2fs\n", items, Seconds(Clock::now() - start));
    pool->Close();
  }
  const std::string pristinePath = (dir / "pristine.db").string();
  // Each engine round and each shell run starts again from this copy, so no run sees another run's
  // tables.
  std::filesystem::copy_file(enginePath, pristinePath, std::filesystem::copy_options::overwrite_existing);
  // Writes the script once and returns a command that feeds it to the shell with its output
  // dropped. The stream closes when the lambda returns, so the file is complete before any run.
  auto shellCommand = [&](const std::string& name, const std::string& script) {
    std::ofstream out(dir / name);
    out << script;
    return "sqlite3 '" + shellPath + "' < '" + (dir / name).string() + "' > /dev/null";
  };
  const std::string command = shellCommand("limit.sql", LimitScript(columns, false));
  const std::string allCommand = shellCommand("limit_all.sql", LimitScript(columns, true));
  // Copies the pristine database over shell.db before starting the clock, so the copy is not timed
  // and CREATE TABLE meets no table left from an earlier run.
  auto runShell = [&](const std::string& cmd) {
    std::filesystem::copy_file(pristinePath, shellPath, std::filesystem::copy_options::overwrite_existing);
    const auto start = Clock::now();
    const int rc = std::system(cmd.c_str());
    // Any nonzero status ends the benchmark, including a shell that could not be started.
    if (rc != 0) {
      std::fprintf(stderr, "sqlite3 shell failed (%d)\n", rc);
      std::exit(1);
    }
    return Seconds(Clock::now() - start);
  };

  // Each round on fresh copies of the generated project: the engine, the limit, then the
  // shell writing the same tables as the engine.
  std::vector<double> engineTimes, limitTimes, allTimes;
  const int rounds = bench::Repeats();
  for (int round = 0; round < rounds; ++round) {
    // The engine gets its own fresh copy each round, so it never evaluates a project it has
    // already evaluated.
    std::filesystem::copy_file(pristinePath, enginePath, std::filesystem::copy_options::overwrite_existing);
    {
      auto pool = dbtools::Pool::Open(enginePath);
      if (!pool) Die("open", pool.error());
      legacy::ProjectFile project{*pool, enginePath};
      // Any value of OV_BENCH_LOG, even "0", turns logging on, because only the presence of the
      // variable is tested.
      auto manager = std::getenv("OV_BENCH_LOG")
                         ? processing::New({processing::WithLogger(std::make_shared<processing::StdLogger>())})
                         : processing::New();
      const auto start = Clock::now();
      // Only ExecuteNodes is timed; opening the pool and building the manager are not.
      if (util::Error e = manager->ExecuteNodes(project)) Die("evaluate", e);
      engineTimes.push_back(Seconds(Clock::now() - start));
      pool->Close();
    }
    // The three measurements run one after another inside each round, so a change in machine load
    // reaches all three series alike.
    limitTimes.push_back(runShell(command));
    allTimes.push_back(runShell(allCommand));
  }
  // The median of each series is the figure reported, so one slow round does not move the result.
  const double engineSeconds = bench::Median(engineTimes);
  const double limitSeconds = bench::Median(limitTimes);
  const double allSeconds = bench::Median(allTimes);

  std::printf("full evaluation, %ld items, 10 calculated columns, 3 categorizations (medians of %d rounds)\n", items,
              rounds);
  std::printf("  engine                 %8.2fs\n", engineSeconds);
  std::printf("  sqlite3 shell, limit   %8.2fs  (one CREATE TABLE ... AS SELECT writing the 13 values)\n",
              limitSeconds);
  // The ratio divides the engine's median by the median of the shell writing the same tables; a
  // value above 1 means the engine is slower.
  std::printf("  sqlite3 shell, same    %8.2fs  (the same, then the 13 node tables of item and value: %.2fx)\n",
              allSeconds, engineSeconds / allSeconds);
  // The engine median is reported against the median of the single CREATE TABLE ... AS SELECT.
  bench::Report(util::Format("full evaluation, %d items", items), engineSeconds, "CREATE TABLE AS SELECT", limitSeconds,
                1.15);
  // Removes the directory with every database copy and script written during the run.
  std::filesystem::remove_all(dir);
  return 0;
}
