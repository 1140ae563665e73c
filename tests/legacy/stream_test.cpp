/*
 * Tests ExtractFromStream, which reads a packed project from a stream, writes its StateTable as a
 * semicolon-separated CSV file in the system temporary folder, and returns a holder with the
 * column names and types, the active categorization, the import timestamp and the model's
 * elements. PackedProject builds a source project through the store API and packs it to bytes.
 * ScopedTempDir redirects TMPDIR so that each test can check which files remain after success,
 * after CleanUp and after every failure.
 */
#include "legacy/stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "legacy/project_file.hpp"
#include "legacy/store_test_support.hpp"
#include "support/temp_dir.hpp"
#include "util/file.hpp"

namespace legacy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StoreProject;

// Points the system temporary folder at a folder of the test while it lives.
class ScopedTempDir {
 public:
  // Saves any existing TMPDIR before pointing it at the test folder, so the destructor can restore
  // it, or unset it if there was none.
  ScopedTempDir() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    // The final 1 makes setenv overwrite an existing value.
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScopedTempDir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // Lists bare file names in directory iteration order, so a test can compare what is left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    return names;
  }

 private:
  // Declared before old_, the folder exists before TMPDIR changes; members are destroyed only
  // after the destructor body restores TMPDIR, so the folder is removed last.
  testsupport::TempDir dir_;
  std::optional<std::string> old_;
};

XmlNode Categorization(std::string name) {
  XmlNode n{"Categorization", "categorization_" + name, 0, {}};
  n.Element.Categorization.Name = name;
  n.Element.Categorization.Dimensions = {{{"Sales", "Number"}, "Percentage", {80, 15, 5}, "_ABC", 0}};
  return n;
}

// Root, categorization ABC, calculated column M, categorization XYZ and matrix formula F; this
// node order matches the derived columns ABC, M, XYZ, F that follow Id and Sales in the CSV.
XmlModel SampleModel() {
  XmlNode calc{"CalculatedColumn", "calculated_M", 1, {}};
  calc.Element.CalculatedColumn.Name = "M";
  XmlNode mf{"MatrixFormula", "matrixformula_F", 3, {}};
  mf.Element.MatrixFormula.Name = "F";
  return XmlModel{{XmlNode{"Root", "RawData", 0, {}}, Categorization("ABC"), calc, Categorization("XYZ"), mf}};
}

// The bytes of a packed project whose state table has the categorization columns
// ABC and XYZ; `change` runs on its database before packing.
std::string PackedProject(const std::string& change = "") {
  StoreProject source;
  EXPECT_FALSE(source.project.InsertModel(SampleModel()));
  EXPECT_FALSE(source.project.SetImportColumns({{"Id", "ID"}, {"Sales", "Number"}}));
  // An empty stored list leaves GenerateDataSourceTableNew to derive the tables from the import
  // columns and model; CreateDatabaseTables then creates them.
  EXPECT_FALSE(source.project.SetDataSourceTable({}));
  EXPECT_FALSE(source.project.GenerateDataSourceTableNew());
  EXPECT_FALSE(source.project.CreateDatabaseTables());
  // Six values per row, in the StateTable column order Id, Sales, ABC, M, XYZ, F.
  source.Script("INSERT INTO StateTable VALUES ('i1', 10, 'A', 2.5, 'X', 1), ('i2', 20.5, 'B', 0, 'Y', 0)");
  EXPECT_FALSE(source.project.UpdateSetting("ActiveCategorizationSetting", "ABC"));
  EXPECT_FALSE(source.project.UpdateSetting("ImportedFileModifiedDateTime", "05/17/2023 14:03:09"));
  // change runs after all settings are written, so a failure case can delete or alter them just
  // before packing.
  if (!change.empty()) source.Script(change);
  const auto path = source.dir() / "project.tulx";
  auto out = util::File::Create(path);
  EXPECT_TRUE(out);
  // PackToFile returns an error value; the file is closed before its bytes are read back.
  EXPECT_FALSE(PackToFile(source.project, *out));
  EXPECT_FALSE(out->Close());
  return testsupport::ReadFile(path);
}

TEST(ExtractFromStream, StateTableModelAndSettings) {
  const std::string bytes = PackedProject();
  ScopedTempDir tmp;
  std::istringstream stream(bytes);
  auto holder = ExtractFromStream(stream);
  ASSERT_TRUE(holder) << holder.error().Message();

  EXPECT_THAT(std::filesystem::path(holder->DataFile).filename().string(), StartsWith("csv_output_"));
  // After a three-byte prefix come the header and one line per row, with ; between fields, \n line
  // ends, and numbers written as stored, such as 20.5 and 0.
  EXPECT_EQ(testsupport::ReadFile(holder->DataFile),
            "\xEF\xBB\xBFId;Sales;ABC;M;XYZ;F\ni1;10;A;2.5;X;1\ni2;20.5;B;0;Y;0\n");
  EXPECT_THAT(holder->ColumnNames, ElementsAre("Id", "Sales", "ABC", "M", "XYZ", "F"));
  // Both categorization columns get type NewABC whatever their name, while M and F get Number.
  EXPECT_THAT(holder->ColumnTypes, ElementsAre("ID", "Number", "NewABC", "Number", "NewABC", "Number"));
  EXPECT_EQ(holder->ActiveCategorization, "ABC");
  // The holder's Categorization is the element of the active categorization ABC, the model's
  // second node.
  EXPECT_EQ(holder->Categorization, SampleModel().Nodes[1].Element.Categorization);
  using namespace std::chrono;
  // The setting 05/17/2023 14:03:09 is read as month/day/year, giving 17 May 2023 at 14:03:09.
  EXPECT_EQ(holder->DataTime, sys_days(2023y / May / 17) + 14h + 3min + 9s);
  ASSERT_EQ(holder->CalculatedColumns.size(), 1u);
  EXPECT_EQ(holder->CalculatedColumns[0].Name, "M");
  ASSERT_EQ(holder->MatrixFormulas.size(), 1u);
  EXPECT_EQ(holder->MatrixFormulas[0].Name, "F");
  ASSERT_EQ(holder->Categorizations.size(), 2u);
  EXPECT_EQ(holder->Categorizations[0].Name, "ABC");
  EXPECT_EQ(holder->Categorizations[1].Name, "XYZ");
  // Each Categorizations entry carries both its own Name and the full categorization element.
  EXPECT_EQ(holder->Categorizations[1].Categorization.Name, "XYZ");

  // Only the extracted file is left: the upload copy and the project are gone.
  EXPECT_THAT(tmp.Files(), ElementsAre(std::filesystem::path(holder->DataFile).filename().string()));
  EXPECT_FALSE(holder->CleanUp());
  EXPECT_TRUE(tmp.Files().empty());
  // A second CleanUp fails because the file is already gone, and the error names its path.
  util::Error again = holder->CleanUp();
  EXPECT_THAT(again.Message(), StartsWith("error deleting file (" + holder->DataFile + ") :: "));
}

TEST(ExtractFromStream, Failures) {
  struct Case {
    std::string change;
    std::string message;
  };
  // Each case breaks one setting or the model. With both settings removed, the categorization
  // message is reported, so that check comes before the timestamp check.
  const std::vector<Case> cases = {
      {"DELETE FROM settings_ProjectSettingsTable WHERE `Key` IN ('ActiveCategorizationSetting', "
       "'ImportedFileModifiedDateTime')",
       "no active categorization found"},
      {"DELETE FROM settings_ProjectSettingsTable WHERE `Key` = 'ImportedFileModifiedDateTime'",
       "no import data timestamp found"},
      {"UPDATE settings_ProjectSettingsTable SET `Value` = 'abc' WHERE `Key` = 'ActiveCategorizationSetting'",
       "active categorization is not found :: categorization (abc) not found"},
      {"UPDATE settings_ProjectSettingsTable SET `Value` = '2023-05-17' WHERE `Key` = 'ImportedFileModifiedDateTime'",
       "error parsing datetime (2023-05-17) :: parsing time "},
      {"UPDATE settings_Project SET `Value` = replace(`Value`, '<Name>XYZ</Name>', '<Name>Other</Name>') "
       "WHERE `Key` = 'DataState'",
       "categorization (XYZ) not found"},
  };
  // A fresh project per case, so no change leaks into the next case.
  for (const auto& c : cases) {
    const std::string bytes = PackedProject(c.change);
    ScopedTempDir tmp;
    std::istringstream stream(bytes);
    auto holder = ExtractFromStream(stream);
    ASSERT_FALSE(holder) << c.message;
    EXPECT_THAT(holder.error().Message(), StartsWith(c.message));
    // Even on failure, the redirected temporary folder must end up empty.
    EXPECT_TRUE(tmp.Files().empty()) << c.message;  // nothing left behind
  }
}

TEST(ExtractFromStream, UnreadableStream) {
  ScopedTempDir tmp;
  std::istringstream stream("not a project file at all");
  // Text without a project header fails at once and leaves no file in the temporary folder.
  auto project = OpenFromReader(stream);
  ASSERT_FALSE(project);
  EXPECT_THAT(project.error().Message(), HasSubstr("wrong file header"));
  EXPECT_TRUE(tmp.Files().empty());
}

}  // namespace
}  // namespace legacy
