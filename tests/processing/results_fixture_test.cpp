// The engine's results on a generated 100,000-item project, table by table, against
// digests stored in a fixture: a full evaluation, the same nodes run one by one, and
// the dependent nodes of a changed column.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builders.hpp"
#include "legacy/tables.hpp"
#include "processing/base_data.hpp"
#include "processing/calculated_column.hpp"
#include "processing/categorization.hpp"
#include "processing/manager.hpp"
#include "processing/node_run.hpp"
#include "processing/order.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;

// Rows generated in RawData; the stored digests hold only for this count.
constexpr long kItems = 100'000;
const std::string kFixture = std::string(OV_FIXTURES_DIR) + "/processing/results_100k.txt";

// The ID column comes first; the order matches the eleven placeholders of the insert in Fill.
const std::vector<legacy::ImportColumn> kColumns = {{"Item", "ID"},      {"Grp", "Text"},      {"Region", "Text"},
                                                    {"Sales", "Number"}, {"Price", "Number"},  {"Cost", "Number"},
                                                    {"Stock", "Number"}, {"Orders", "Number"}, {"LeadTime", "Number"},
                                                    {"Lines", "Number"}, {"LastSale", "Date"}};

legacy::XmlModel Model() {
  legacy::XmlNode report = Report("Top");
  report.Element.Report.CriterionGroups = {{false, {Crit("Region", "Text", "NotEqual", {"East"})}},
                                           {true, {Crit("AbcMargin", "Text", "Equal", {"Dead"})}}};
  report.Element.Report.Limit = 500;
  report.Element.Report.OrderDirection = "desc";
  report.Element.Report.Column = {"Score", "Number"};
  // Nodes[0] is the root and Nodes[1] is Revenue, which ChangePricesAndRunDependents picks by
  // index; the "&amp;" in a category name becomes "&", as the check for 'Loss & Risk' shows.
  return legacy::XmlModel{{
      Root({Crit("Region", "Text", "Equal", {"Closed"})}),
      Calc("Revenue", "[Sales] * [Price]"),
      Calc("CostValue", "[Sales] * [Cost]"),
      Calc("Margin", "[Revenue] - [CostValue]"),
      Calc("MarginPct", "IF([Revenue] > 0, [Margin] / [Revenue] * 100, 0)"),
      Calc("Coverage", "IF([Sales] > 0, [Stock] / [Sales] * 52, 999)"),
      Calc("Safety", "SQRT([LeadTime]) * [Sales] / 52 * ZSCORE(97.5)"),
      Calc("Age", "IMPORTDATE() - DAYS([LastSale])"),
      Calc("Ratio", "[Stock] / [Orders]"),  // 0 orders: an infinity, stored as 0
      Cat("AbcRevenue", {Dim("Revenue", "Percentage", {80, 15, 5})}),
      Cat("AbcXyz", {Dim("Revenue", "Percentage", {80, 15, 5}), Dim("Lines", "ActualValues", {12, 4, 0}, "_XYZ")},
          {Custom("New", {Crit("Sales", "Number", "Equal", {"0"})})}),
      // Keys match the categorization's texts without regard to letter case.
      Calc("Bonus", "0", "AbcRevenue", {{"A", "[Margin] * 0.1"}, {"b", "[Margin] * 0.05 + [Age] / 1000"}}),
      Cat("AbcMargin",
          {Dim("Margin", "Percentage", {70, 20, 10}), Dim("Coverage", "ActualValues", {200, 50, 0}, "_XYZ")},
          {Custom("Dead", {Crit("Revenue", "Number", "Equal", {"0"})}),
           Custom("Loss &amp; Risk", {Crit("Margin", "Number", "Less", {"0"})})}),
      Matrix("Factor", "SingleDataset", "AbcRevenue", "Grp",
             {{"A", "G01", "1.5"}, {"B", "G02", "2 units"}, {"C", "G03", "-0.25"}, {"A", "G04", "x"}}),
      Calc("Score", "[Margin] * 0.5 + [Lines] * 2 - [Coverage] / 10 + [Factor] + [Bonus]"),
      report,
  }};
}

// Deterministic pseudo-random numbers (splitmix64).
struct Rng {
  // The whole state: the same seed always gives the same sequence, so the data and the digests
  // repeat on every run.
  std::uint64_t s;
  std::uint64_t Next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a double in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

void Fill(EngineProject& p) {
  const util::Context& ctx = util::Context::Background();
  // All rows go in one transaction through one prepared statement, reused for each row.
  auto tx = p.project.Db.Begin(ctx);
  ASSERT_TRUE(tx) << tx.error().Message();
  auto ins = tx->Prepare("INSERT INTO RawData VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(ins) << ins.error().Message();
  Rng rng{0x5eedULL};
  // Six entries, so Next() % 6 picks one evenly; the nullptr entry stores a NULL Region.
  static const char* kRegions[] = {"North", "South", "East", "West", "Closed", nullptr};
  for (long i = 0; i < kItems; ++i) {
    const double u = rng.Unit();
    // About 5% of items sell nothing; otherwise sales grow as u^4, with a quarter added below u =
    // 0.3: u = 0.5 gives floor(125) = 125, and u = 0.2 gives floor(3.2) + 0.25 = 3.25.
    const double sales = u < 0.05 ? 0.0 : std::floor(2000 * u * u * u * u) + (u < 0.3 ? 0.25 : 0);
    const double price = std::round((1 + rng.Unit() * 199) * 100) / 100;
    // Cost is 0.4 to 1.2 times the price, rounded to three decimals, so some margins come out
    // negative.
    const double cost = std::round(price * (0.4 + rng.Unit() * 0.8) * 1000) / 1000;
    const char* region = kRegions[rng.Next() % 6];
    char date[16];
    // Years 2015 to 2024 and days 1 to 28, so every date exists in every month; 10 characters and
    // the terminator fit the 16-byte buffer.
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d", static_cast<int>(15 + rng.Next() % 10),
                  static_cast<int>(1 + rng.Next() % 12), static_cast<int>(1 + rng.Next() % 28));
    // A braced list evaluates its elements left to right, which fixes the order of the rng calls
    // within a row.
    dbtools::Value row[] = {
        "ITEM" + std::to_string(1'000'000 + i * 7 % kItems),
        rng.Next() % 50 == 0 ? dbtools::Value() : dbtools::Value("G0" + std::to_string(rng.Next() % 6)),
        region ? dbtools::Value(region) : dbtools::Value(),
        sales,
        price,
        cost,
        static_cast<long long>(rng.Next() % 500),
        static_cast<long long>(rng.Next() % 20),
        static_cast<long long>(1 + rng.Next() % 30),
        static_cast<long long>(rng.Next() % 21),
        rng.Next() % 40 == 0 ? dbtools::Value("not a date") : dbtools::Value(date)};
    auto r = ins->Exec(ctx, dbtools::Args(row, 11));
    ASSERT_TRUE(r) << r.error().Message();
  }
  // The statement is finalized before the commit, and Commit's error must be empty.
  ins->Finalize();
  ASSERT_FALSE(tx->Commit());
}

// A value in an exact text form: storage class and value (reals bit for bit).
void AppendValue(std::string& out, const dbtools::Rows& rows, int i) {
  // A storage-class letter, then the value; a real is written as its 64-bit pattern, so any change
  // in the last bit changes the digest.
  switch (rows.ColumnType(i)) {
    case dbtools::Value::Type::Null:
      out += "N";
      break;
    case dbtools::Value::Type::Integer:
      out += "I" + std::to_string(rows.Int(i));
      break;
    case dbtools::Value::Type::Real: {
      const double d = rows.Real(i);
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      out += "R" + std::to_string(bits);
      break;
    }
    case dbtools::Value::Type::Text:
      out += "T" + std::string(rows.TextView(i));
      break;
    case dbtools::Value::Type::Blob:
      out += "B" + std::string(rows.TextView(i));
      break;
  }
  // A separator after every value, so that two neighbouring values cannot read as one.
  out += '\x1f';
}

// "<table> <rows> <sha256 hex>" for every table of the database (rows by row id), and
// one line with the index names.
std::vector<std::string> Digests(EngineProject& p) {
  std::vector<std::string> out;
  const auto tables = p.Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  for (const auto& table : tables) {
    // Rows in row id order, so the same table always hashes the same way.
    auto rows = p.project.Db.Query(util::Context::Background(), "SELECT * FROM `" + table + "` ORDER BY rowid");
    EXPECT_TRUE(rows) << rows.error().Message();
    if (!rows) continue;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string line;
    long count = 0;
    while (rows->Next()) {
      line.clear();
      for (int i = 0; i < rows->ColumnCount(); ++i) AppendValue(line, *rows, i);
      line += '\n';
      crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
      ++count;
    }
    EXPECT_FALSE(rows->Err()) << rows->Err().Message();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // Two hex digits per digest byte plus the terminating NUL.
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    out.push_back(table + " " + std::to_string(count) + " " + hex);
  }
  // Only the index names enter the digests, not their definitions.
  std::string indexes = "indexes";
  for (const auto& name : p.Column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
    indexes += " " + name;
  }
  out.push_back(indexes);
  return out;
}

// The fixture's lines by phase ("full", "dependent").
std::map<std::string, std::vector<std::string>> ReadFixture() {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(kFixture);
  std::string line;
  // A missing fixture file reads as no lines; each line is keyed by the text before its first
  // space, and lines that are empty or start with '#' are skipped.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    out[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  return out;
}

void ExpectDigests(const std::string& phase, const std::vector<std::string>& actual) {
  const auto fixture = ReadFixture();
  auto it = fixture.find(phase);
  std::string lines;
  // The computed digests in the fixture's own line format, printed on failure.
  for (const auto& l : actual) lines += phase + " " + l + "\n";
  ASSERT_NE(it, fixture.end()) << "no '" << phase << "' digests in " << kFixture << "; computed:\n" << lines;
  EXPECT_EQ(actual, it->second) << "computed:\n" << lines;
}

class ResultsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // RawData is filled after the constructor has created the tables; report_Top is created with
    // StateTable's columns and no rows.
    Fill(p_);
    p_.Script("CREATE TABLE report_Top AS SELECT * FROM StateTable WHERE 0");
  }

  // The dependent nodes of Price after a change of some prices in the state table.
  void ChangePricesAndRunDependents() {
    // Every seventh row's price rises by half.
    p_.Script("UPDATE StateTable SET Price = Price * 1.5 WHERE rowid % 7 = 0");
    const auto model = Model();
    ::testing::internal::CaptureStdout();
    util::Error e = New()->ExecuteNodesAndDependentNodes({model.Nodes[1]}, p_.project);  // Revenue
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(e) << e.Message();
  }

  // Built before SetUp runs, with the model already stored and the tables created.
  EngineProject p_{kColumns, Model()};
};

TEST_F(ResultsFixture, FullEvaluationAndDependentNodes) {
  util::Error e = New()->ExecuteNodes(p_.project);
  ASSERT_FALSE(e) << e.Message();
  // The data reaches every kind of result the model can give.
  EXPECT_EQ(p_.Text("SELECT count(DISTINCT AbcMargin) > 6 AND sum(AbcMargin = 'Dead') > 0 AND "
                    "sum(AbcMargin = 'Loss & Risk') > 0 FROM StateTable"),
            "1");
  EXPECT_EQ(p_.Text("SELECT count(DISTINCT Factor) FROM StateTable"), "4");
  EXPECT_EQ(p_.Text("SELECT count(DISTINCT typeof(Bonus)) FROM StateTable WHERE Bonus <> 0"), "2");
  EXPECT_EQ(p_.Text("SELECT count(*) > 0 FROM StateTable WHERE Ratio = 0 AND Stock > 0"), "1");
  ExpectDigests("full", Digests(p_));
  ChangePricesAndRunDependents();
  // Phase "dependent" holds only after the full evaluation has run with the prices then changed.
  ExpectDigests("dependent", Digests(p_));
}

// The nodes one by one, as the application runs them, give the same tables.
TEST_F(ResultsFixture, NodeByNode) {
  // The same order and the same per-type functions, one node at a time, must reproduce the "full"
  // digests.
  auto ordered = ReorderNodes(Model().Nodes, p_.project);
  ASSERT_TRUE(ordered) << ordered.error().Message();
  for (const auto& node : *ordered) {
    util::Error e;
    if (node.NodeType == legacy::kNodeTypeRoot) e = CreateBaseData(p_.project, node);
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn) e = ExecuteFormula(p_.project, node);
    if (node.NodeType == legacy::kNodeTypeCategorization) e = ExecuteCategorization(p_.project, node);
    if (node.NodeType == legacy::kNodeTypeMatrixFormula) e = ExecuteSingleDatasetMatrixFormula(p_.project, node);
    if (node.NodeType == legacy::kNodeTypeReport) e = ExecuteReport(p_.project, node);
    ASSERT_FALSE(e) << node.TableName << ": " << e.Message();
  }
  ExpectDigests("full", Digests(p_));
}

}  // namespace
}  // namespace processing
