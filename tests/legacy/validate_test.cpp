/*
 * Tests for the project database checks. The fixture builds one valid project database per test
 * and keeps its bytes. Each case copies those bytes to a new file and changes it, either with raw
 * bytes or with an SQL script. It then expects ValidateProjectDatabase or CheckProjectTables to
 * refuse the file with a message that starts with a given reason. WithScript and WithBytes both
 * write to the same case.db path, so each case file replaces the one before it.
 */
#include "legacy/validate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "legacy/project_file.hpp"
#include "support/project_db.hpp"

namespace legacy {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ReadFile;
using testsupport::WriteFile;

// One context shared by every call in the file.
const util::Context kCtx = util::Context::Background();

// A complete project database: settings, a model with a categorization, the table
// definitions and the data tables with enough rows to span many pages.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XmlNode cat{"Categorization", "categorization_ABC", 1, {}};
    cat.Element.Categorization.Name = "ABC";
    ProjectFile& p = db_.project;
    // Each setup step returns an error that is false on success, so ASSERT_FALSE stops the fixture
    // at the first step that fails.
    ASSERT_FALSE(p.SetDataSourceTable({}));
    ASSERT_FALSE(p.SetImportColumns({{"Item", "ID"}, {"Sales", "Number"}}));
    ASSERT_FALSE(p.InsertModel(XmlModel{{XmlNode{"Root", "FilteredData", 0, {}}, cat}}));
    ASSERT_FALSE(p.GenerateDataSourceTableNew());
    ASSERT_FALSE(p.CreateDatabaseTables());
    // A recursive CTE inserts 2000 rows with long item names. This spreads the data table over
    // many pages, which the damaged-page and truncation cases depend on.
    db_.Script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO StateTable (Item, Sales) SELECT printf('item %05d with a longer name', i), i * 1.5 FROM n;");
    // The database is closed before its bytes are read, so valid_ holds the complete file that
    // every case starts from.
    ASSERT_FALSE(p.Db.Close());
    valid_ = ReadFile(db_.project.DbFile);
    // More than 20000 bytes means the damaged page (bytes 12288 to 16383) and the half-length cut
    // both fall inside the file.
    ASSERT_GT(valid_.size(), 20000u);
  }

  // A copy of the valid database changed by an SQL script.
  fs::path WithScript(const std::string& sql) {
    // This is the same path WithBytes uses, so each call overwrites the previous case file.
    const fs::path path = db_.dir() / "case.db";
    WriteFile(path, valid_);
    auto pool = dbtools::Pool::Open(path.string());
    EXPECT_TRUE(pool);
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    EXPECT_FALSE(pool->RunScript(kCtx, sql));
    EXPECT_FALSE(pool->Close());
    return path;
  }

  fs::path WithBytes(const std::string& bytes) {
    const fs::path path = db_.dir() / "case.db";
    WriteFile(path, bytes);
    return path;
  }

  testsupport::ProjectDb db_;
  std::string valid_;
};

TEST_F(ValidateTest, ValidDatabasePassesUnchanged) {
  const fs::path path = WithBytes(valid_);
  util::Error err = ValidateProjectDatabase(kCtx, path);
  EXPECT_FALSE(err) << err.Message();
  // Validation must not write anything: the file keeps its original bytes and no -wal file is left
  // beside it.
  EXPECT_EQ(ReadFile(path), valid_);
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

TEST_F(ValidateTest, BrokenDatabasesAreRefusedWithTheirReason) {
  std::string damaged = valid_;
  // Overwrites the fourth 4096-byte page with a byte pattern and leaves the first page, which
  // holds the header, untouched.
  for (std::size_t i = 3 * 4096; i < 4 * 4096; ++i) damaged[i] = static_cast<char>(i * 7);  // a b-tree page
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    std::string want;  // the start of the error
  };
  // Each case builds its file only when the loop calls make. Cases that share case.db therefore
  // never overwrite one another before they are checked.
  const Case cases[] = {
      {"not a database", [&] { return WithBytes(std::string(8192, 'x')); },
       "not a project database :: file is not a database"},
      {"truncated", [&] { return WithBytes(valid_.substr(0, valid_.size() / 2)); }, "the project database is damaged"},
      {"damaged page", [&] { return WithBytes(damaged); }, "the project database is damaged"},
      {"empty file", [&] { return WithBytes(""); }, "the project database is empty"},
      {"other tables only",
       [&] { return WithScript("DROP TABLE settings_Project; DROP TABLE settings_ProjectSettingsTable;"); },
       "the project database has no table settings_Project"},
      {"settings table without Value",
       [&] { return WithScript("ALTER TABLE settings_ProjectSettingsTable DROP COLUMN `Value`;"); },
       "the project table settings_ProjectSettingsTable cannot be read :: no such column: Value"},
      {"data table missing", [&] { return WithScript("DROP TABLE StateTable;"); },
       "the project database lacks the data table StateTable"},
      {"table definitions unreadable",
       [&] { return WithScript("UPDATE settings_Project SET Value = 'no document' WHERE Key = 'DataSource';"); },
       "the project's table definitions cannot be read :: error decoding tables XML"},
      {"model malformed",
       [&] {
         return WithScript("UPDATE settings_Project SET Value = '<Model><Nodes><Node>' WHERE Key = 'DataState';");
       },
       "the project's model cannot be read :: error decoding model"},
      {"model row missing", [&] { return WithScript("DELETE FROM settings_Project WHERE Key = 'DataState';"); },
       "the project's model cannot be read :: error scanning query result"},
      {"model without a root node",
       [&] {
         return WithScript(
             "UPDATE settings_Project SET Value = replace(Value, '<NodeType>Root</NodeType>', "
             "'<NodeType>Categorization</NodeType>') WHERE Key = 'DataState';");
       },
       "the project's model has no root node"},
  };
  for (const Case& c : cases) {
    util::Error err = ValidateProjectDatabase(kCtx, c.make());
    ASSERT_TRUE(err) << c.name;
    // StartsWith is used because the reason may be followed by further detail after "::".
    EXPECT_THAT(err.Message(), StartsWith(c.want)) << c.name;
  }

  // A path that does not exist must fail at open and must not be created by the check.
  util::Error missing = ValidateProjectDatabase(kCtx, db_.dir() / "missing.db");
  EXPECT_THAT(missing.Message(), StartsWith("not a project database :: sql: cannot open database file"));
  EXPECT_FALSE(fs::exists(db_.dir() / "missing.db"));
}

// The check a save runs on the open project's pool.
TEST_F(ValidateTest, ProjectTablesOfAnOpenPool) {
  // CheckProjectTables takes an already open pool instead of a path.
  auto pool = dbtools::Pool::Open(WithBytes(valid_).string());
  ASSERT_TRUE(pool);
  EXPECT_FALSE(CheckProjectTables(kCtx, *pool));
  // Dropping RawData makes the check name the missing data table.
  ASSERT_TRUE(pool->Exec(kCtx, "DROP TABLE RawData"));
  EXPECT_EQ(CheckProjectTables(kCtx, *pool).Message(), "the project database lacks the data table RawData");
  ASSERT_FALSE(pool->Close());

  // A newly created database has none of the project tables, so the check fails first on
  // settings_Project.
  auto empty = dbtools::Pool::Create((db_.dir() / "new.db").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(CheckProjectTables(kCtx, *empty).Message(), "the project database has no table settings_Project");
  ASSERT_FALSE(empty->Close());
}

}  // namespace
}  // namespace legacy
