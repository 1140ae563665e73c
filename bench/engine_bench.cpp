// Full evaluation of a generated 1,000,000-item project (10 calculated columns, 3
// categorizations) by the engine, next to the sqlite3 shell running the nearest
// set-based statements on a copy of the same database.
//
//   bench_engine [items]        (OV_BENCH_LOG=1 logs each node as the engine reaches it)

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
      Cat("AbcXyz", {Dim("Revenue", "Percentage", {80, 15, 5}, "_ABC"), Dim("Lines", "ActualValues", {12, 4, 0}, "_XYZ")}),
      Cat("AbcMargin", {Dim("Margin", "Percentage", {70, 20, 10}, "_ABC")}, {dead}),
  }};
}

// The shell's nearest equivalent: the same copy, indexing and duplicate check, each
// calculated column as one INSERT ... SELECT into its node table and one UPDATE, each
// categorization as window sums into its node table and one UPDATE ... FROM.
std::string ShellScript(const std::string& columns) {
  std::string s = "PRAGMA synchronous = NORMAL;\n";
  s += "DELETE FROM StateTable;\n";
  s += "INSERT INTO StateTable (" + columns + ") SELECT " + columns + " FROM RawData;\n";
  s += "CREATE INDEX IF NOT EXISTS StateTable_Item_ID ON StateTable(Item);\n";
  s += "SELECT COUNT(1) FROM (SELECT Item FROM StateTable GROUP BY Item HAVING COUNT(1) > 1);\n";
  const std::vector<std::pair<std::string, std::string>> calcs = {
      {"Revenue", "Sales * Price"},
      {"CostValue", "Sales * Cost"},
      {"Margin", "Revenue - CostValue"},
      {"MarginPct", "CASE WHEN Revenue > 0 THEN Margin * 1.0 / Revenue * 100 ELSE 0 END"},
      {"StockValue", "Stock * Cost"},
      {"Coverage", "CASE WHEN Sales > 0 THEN Stock * 1.0 / Sales * 52 ELSE 999 END"},
      {"OrderSize", "CASE WHEN Orders > 0 THEN Sales * 1.0 / Orders ELSE 0 END"},
      {"LeadDemand", "Sales / 52.0 * LeadTime"},
      {"Safety", "sqrt(LeadTime) * Sales / 52.0 * 1.65"},
      {"Score", "Margin * 0.5 + Lines * 2 - Coverage / 10.0"},
  };
  for (const auto& [name, expr] : calcs) {
    s += "DELETE FROM calculated_" + name + ";\n";
    s += "INSERT INTO calculated_" + name + " (Item, " + name + ") SELECT Item, round(" + expr + ", 6) FROM StateTable;\n";
    s += "UPDATE StateTable SET " + name + " = round(" + expr + ", 6);\n";
  }
  auto pct = [](const std::string& v, const std::string& where, double a, double b) {
    return util::Format(
        "CASE WHEN cum - MAX(%s, 0) <= t * %v THEN 'A' WHEN cum - MAX(%s, 0) <= t * %v THEN 'B' ELSE 'C' END FROM "
        "(SELECT Item, %s, SUM(MAX(%s, 0)) OVER (ORDER BY %s DESC, Item DESC ROWS UNBOUNDED PRECEDING) AS cum, "
        "(SELECT SUM(%s) FROM StateTable WHERE %s > 0 AND %s) AS t FROM StateTable WHERE %s)",
        v, a, v, b, v, v, v, v, v, where, where);
  };
  s += "DELETE FROM categorization_AbcRevenue;\n";
  s += "INSERT INTO categorization_AbcRevenue (Item, AbcRevenue) SELECT Item, " + pct("Revenue", "1=1", 0.8, 0.95) + ";\n";
  s += "UPDATE StateTable SET AbcRevenue = n.AbcRevenue FROM categorization_AbcRevenue n WHERE n.Item = StateTable.Item;\n";
  s += "DELETE FROM categorization_AbcXyz;\n";
  s += "INSERT INTO categorization_AbcXyz (Item, AbcXyz) SELECT Item, (" + pct("Revenue", "1=1", 0.8, 0.95) +
       ") || CASE WHEN Lines >= 12 THEN 'X' WHEN Lines >= 4 THEN 'Y' ELSE 'Z' END;\n";
  // The class and the XYZ letter in one pass: rewrite as a subquery select.
  s.erase(s.rfind("INSERT INTO categorization_AbcXyz"));
  s += "INSERT INTO categorization_AbcXyz (Item, AbcXyz) SELECT Item, " +
       util::Format(
           "CASE WHEN cum - MAX(Revenue, 0) <= t * 0.8 THEN 'A' WHEN cum - MAX(Revenue, 0) <= t * 0.95 THEN 'B' ELSE "
           "'C' END || CASE WHEN Lines >= 12 THEN 'X' WHEN Lines >= 4 THEN 'Y' ELSE 'Z' END FROM (SELECT Item, Revenue, Lines, "
           "SUM(MAX(Revenue, 0)) OVER (ORDER BY Revenue DESC, Lines DESC, Item DESC ROWS UNBOUNDED PRECEDING) AS cum, "
           "(SELECT SUM(Revenue) FROM StateTable WHERE Revenue > 0) AS t FROM StateTable)") +
       ";\n";
  s += "UPDATE StateTable SET AbcXyz = n.AbcXyz FROM categorization_AbcXyz n WHERE n.Item = StateTable.Item;\n";
  s += "DELETE FROM categorization_AbcMargin;\n";
  s += "INSERT INTO categorization_AbcMargin (Item, AbcMargin) SELECT Item, 'Dead' FROM StateTable WHERE Sales = 0;\n";
  s += "INSERT INTO categorization_AbcMargin (Item, AbcMargin) SELECT Item, " + pct("Margin", "Sales <> 0", 0.7, 0.9) +
       ";\n";
  s += "UPDATE StateTable SET AbcMargin = n.AbcMargin FROM categorization_AbcMargin n WHERE n.Item = StateTable.Item;\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const long items = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const util::Context& ctx = util::Context::Background();
  std::filesystem::path dir = std::filesystem::temp_directory_path() / util::Format("ov_engine_bench_%d", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string enginePath = (dir / "engine.db").string();
  const std::string shellPath = (dir / "shell.db").string();

  const std::vector<legacy::ImportColumn> columns = {
      {"Item", "ID"},      {"Grp", "Text"},     {"Region", "Text"}, {"Sales", "Number"}, {"Price", "Number"},
      {"Cost", "Number"},  {"Stock", "Number"}, {"Orders", "Number"}, {"LeadTime", "Number"}, {"Lines", "Number"}};
  std::string columnList;
  for (const auto& c : columns) columnList += (columnList.empty() ? "" : ", ") + c.Name;

  // The project: settings tables, import columns, model, table definitions, data tables.
  {
    auto pool = dbtools::Pool::Create(enginePath);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, enginePath};
    bench::CreateProjectTables(project, ctx, columns, Model());

    const auto start = Clock::now();
    auto tx = pool->Begin(ctx);
    if (!tx) Die("begin", tx.error());
    auto ins = tx->Prepare("INSERT INTO RawData (" + columnList + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ins) Die("prepare", ins.error());
    Rng rng(0x5eed5eedULL);
    static const char* kRegions[] = {"North", "South", "East", "West", "Central"};
    for (long i = 0; i < items; ++i) {
      const double u = rng.Unit();
      const double sales = u < 0.05 ? 0.0 : std::floor(2000 * u * u * u * u);
      const double price = std::round((1 + rng.Unit() * 199) * 100) / 100;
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
      if (auto r = ins->Exec(ctx, dbtools::Args(row, 10)); !r) Die("insert", r.error());
    }
    ins->Finalize();
    if (util::Error e = tx->Commit()) Die("commit", e);
    std::printf("generated %ld items in %.2fs\n", items, Seconds(Clock::now() - start));
    pool->Close();
  }
  std::filesystem::copy_file(enginePath, shellPath, std::filesystem::copy_options::overwrite_existing);

  // The engine.
  double engineSeconds = 0;
  {
    auto pool = dbtools::Pool::Open(enginePath);
    if (!pool) Die("open", pool.error());
    legacy::ProjectFile project{*pool, enginePath};
    auto manager = std::getenv("OV_BENCH_LOG") ? processing::New({processing::WithLogger(std::make_shared<processing::StdLogger>())}) : processing::New();
    const auto start = Clock::now();
    if (util::Error e = manager->ExecuteNodes(project)) Die("evaluate", e);
    engineSeconds = Seconds(Clock::now() - start);
    pool->Close();
  }

  // The sqlite3 shell on the copy.
  const std::string script = ShellScript(columnList);
  {
    std::ofstream out(dir / "shell.sql");
    out << script;
  }
  const std::string command = "sqlite3 '" + shellPath + "' < '" + (dir / "shell.sql").string() + "' > /dev/null";
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double shellSeconds = Seconds(Clock::now() - start);
  if (rc != 0) {
    std::fprintf(stderr, "sqlite3 shell failed (%d)\n", rc);
    return 1;
  }

  std::printf("full evaluation, %ld items, 10 calculated columns, 3 categorizations\n", items);
  std::printf("  engine        %8.2fs\n", engineSeconds);
  std::printf("  sqlite3 shell %8.2fs  (set-based statements on the same data)\n", shellSeconds);
  std::printf("  ratio         %8.2fx  (target: at most 2x)\n", engineSeconds / shellSeconds);
  std::filesystem::remove_all(dir);
  return 0;
}
