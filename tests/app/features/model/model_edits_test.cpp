/*
 * Tests model edits on calculated columns, categorizations and matrix formulas. Names must be
 * unique, ignoring case, across element kinds and imported columns, and certain quote and bracket
 * characters are refused. A name freed by a deletion is reused as a fresh numeric column. An edit
 * run through app::ModelEdit is all or nothing over the model, tables and settings. A settings
 * document that cannot be decoded does not block the other settings, and categorization dimension
 * limits are range-checked. Each test opens the model through the fixture, then edits and reads
 * back the stored nodes, state-table columns and settings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/features/model/edit.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/support/model_fixture.hpp"
#include "util/format.hpp"

namespace apptest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Node order is Root, Cost, ABC, M, so Stored()[1] is Cost and Stored()[2] is ABC.
class ModelEditsTest : public ModelProjectTest {
 protected:
  // Sales (imported), the calculated column Cost, the categorization ABC and the matrix formula M.
  void OpenModel() {
    Open(ModelOf(
        {RootNode(), CalcNode("Cost", "[Sales] * 2"), CatNode("ABC", {"Sales"}), MatrixNode("M", "ABC", "Group")}));
  }
  std::vector<std::string> Columns() { return TableColumns(*app_, "StateTable"); }
};

// Reduces a result to its error, which is empty on success, so create calls and plain
// error-returning calls can share one check.
template <typename T>
util::Error ErrOf(const util::Result<T>& result) {
  return result ? util::Error() : result.error();
}

// The formula refers only to Sales, so these columns are valid apart from their names.
legacy::XmlElementTypeCalculatedColumn Calc(const std::string& name) {
  legacy::XmlElementTypeCalculatedColumn c;
  c.Name = name;
  c.DefaultFormula.FormulaString = "[Sales]";
  return c;
}

legacy::XmlElementTypeCategorization Cat(const std::string& name) {
  legacy::XmlElementTypeCategorization c;
  c.Name = name;
  return c;
}

// Group is used as both the main and the foreign column, only so the formula is well formed.
legacy::XmlElementTypeMatrixFormula Matrix(const std::string& name) {
  legacy::XmlElementTypeMatrixFormula m;
  m.Name = name;
  m.Type = "SingleDataset";
  m.MainBucketColumn = "Group";
  m.ForeignBucketColumn = "Group";
  return m;
}

// Every case differs only in letter case from an existing name, or contains a refused character.
TEST_F(ModelEditsTest, ANameIsFreeOnlyWhenNoColumnOrElementOfAnyKindHasIt) {
  OpenModel();
  struct Case {
    std::string what;
    std::function<util::Error(app::App&)> edit;
    std::string want;  // part of the error
  };
  auto taken = [](const std::string& name) { return util::Format("a column named %q already exists", name); };
  const std::vector<Case> cases = {
      {"calculated column named like a categorization",
       [](app::App& a) { return ErrOf(CreateCalculatedColumn(a, Calc("abc"))); }, taken("abc")},
      {"matrix formula named like a calculated column",
       [](app::App& a) { return CreateMatrixFormula(a, Matrix("COST")); }, taken("COST")},
      {"categorization named like a matrix formula",
       [](app::App& a) { return CreateMultipleCategorizations(a, {Cat("m")}); }, taken("m")},
      {"calculated column named like an imported column",
       [](app::App& a) { return ErrOf(CreateCalculatedColumn(a, Calc("sales"))); }, taken("sales")},
      {"rename onto another element", [](app::App& a) { return RenameCalculatedColumn(a, Calc("Cost"), "Abc"); },
       taken("Abc")},
      {"rename onto an imported column",
       [](app::App& a) { return ErrOf(RenameCategorization(a, Cat("ABC"), "GROUP")); }, taken("GROUP")},
      {"rename of a matrix formula", [](app::App& a) { return RenameMatrixFormula(a, "M", "Cost"); }, taken("Cost")},
      {"bracket", [](app::App& a) { return ErrOf(CreateCalculatedColumn(a, Calc("Net [EUR]"))); }, "must not contain"},
      {"quote", [](app::App& a) { return CreateMatrixFormula(a, Matrix("O'Brien")); }, "must not contain"},
      {"double quote", [](app::App& a) { return RenameMatrixFormula(a, "M", "a\"b"); }, "must not contain"},
      {"back-quote", [](app::App& a) { return CreateMultipleCategorizations(a, {Cat("a`b")}); }, "must not contain"},
  };
  const auto before = Stored();
  const auto columns = Columns();
  for (const auto& c : cases) {
    util::Error err = c.edit(*app_);
    EXPECT_THAT(err.Message(), HasSubstr(c.want)) << c.what;
  }
  // None of the refused edits may leave a change in the model or in the state table.
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Columns(), columns);

  // An element keeps its own name in another letter case.
  ASSERT_FALSE(RenameCalculatedColumn(*app_, Calc("Cost"), "COST"));
  EXPECT_EQ(Stored()[1].Element.CalculatedColumn.Name, "COST");
  // Copies skip names of every kind.
  ASSERT_FALSE(CreateMatrixFormula(*app_, Matrix("COST - Copy")));
  // "COST - Copy" is already held by a matrix formula, so the copy moves on to the numbered form.
  auto copy = DuplicateCalculatedColumn(*app_, Calc("COST"));
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy->Name, "COST - Copy(1)");
}

TEST_F(ModelEditsTest, ADeletedColumnsNameStartsCleanAsANumberColumn) {
  OpenModel();
  // ABC was a categorization. Its column must be dropped entirely so the new column does not carry
  // over the old column's type.
  ASSERT_FALSE(DeleteCategorization(*app_, Cat("ABC")));
  EXPECT_THAT(Columns(), Not(Contains("ABC")));
  auto created = CreateCalculatedColumn(*app_, Calc("ABC"));
  ASSERT_TRUE(created) << created.error().Message();
  auto element = *created;
  element.DefaultFormula.FormulaString = "[Sales] - 11";  // Sales: 0, 10, 20
  ASSERT_FALSE(UpdateCalculatedColumn(*app_, element));
  ASSERT_FALSE(RecalculateColumn(*app_, element, false));
  // Ordering by the column gives -11, -1, 9, which is numeric order. Ordering text would give -1,
  // -11, 9.
  auto rows = app_->Current().Project->Db.Query(util::Context::Background(),
                                                "SELECT CAST(ABC AS TEXT) FROM StateTable ORDER BY ABC");
  ASSERT_TRUE(rows);
  std::vector<std::string> sorted;
  while (rows->Next()) sorted.push_back(rows->Text(0));
  EXPECT_THAT(sorted, ElementsAre("-11", "-1", "9"));
}

TEST_F(ModelEditsTest, AFailedEditLeavesModelTablesAndSettingsAsTheyWere) {
  OpenModel();
  // The active-categorization setting names Cost, so a successful rename must rewrite it.
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", std::string("Cost")));
  // A stray state-table column that the table definitions do not list: the rename gets
  // as far as the state table and fails there, after the model and node table changed.
  auto r = app_->Current().Project->Db.Exec(util::Context::Background(), "ALTER TABLE StateTable ADD COLUMN New");
  ASSERT_TRUE(r);
  const auto model = Stored();
  const auto tables = DatabaseTables(*app_);
  const auto columns = Columns();

  host_.ClearEvents();
  // ModelEdit wraps the rename in a lock and transaction. Because the state-table step fails after
  // earlier steps already changed the model, this checks that all of them roll back.
  util::Error err = app::ModelEdit<app::RenameCalculatedColumn>::Call(*app_, Calc("Cost"), "New");
  EXPECT_THAT(err.Message(), HasSubstr("already exists"));
  EXPECT_THAT(host_.ForegroundEventNames(), Not(Contains("datasource_updated")));  // nothing changed
  EXPECT_EQ(Stored(), model);
  EXPECT_EQ(DatabaseTables(*app_), tables);
  EXPECT_EQ(Columns(), columns);
  // Cost's own table still holds its column under the old name.
  EXPECT_THAT(TableColumns(*app_, "calculated_Cost"), Contains("Cost"));
  EXPECT_EQ(StoredSetting("ActiveCategorizationSetting"), "Cost");

  // The same edit through the lock and transaction commits when it succeeds.
  ASSERT_FALSE(app::ModelEdit<app::RenameCalculatedColumn>::Call(*app_, Calc("Cost"), "Net"));
  EXPECT_THAT(host_.ForegroundEventNames(), Contains("datasource_updated"));
  EXPECT_EQ(Stored()[1].Element.CalculatedColumn.Name, "Net");
  EXPECT_THAT(Columns(), Contains("Net"));
  EXPECT_EQ(StoredSetting("ActiveCategorizationSetting"), "Net");
}

TEST_F(ModelEditsTest, AFailureAfterTheSettingsStepLeavesModelTablesAndSettingsAsTheyWere) {
  Open(ModelOf({RootNode(), CatNode("ABC", {"Sales"}), CatNode("XYZ", {"Sales"})}));
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", std::string("ABC")));
  ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting",
                             std::vector<settings::ShownColumnSetting>{{"Sales", "Number"}, {"ABC", "NewABC"}}));
  // A view under XYZ's table name: deleting ABC and XYZ removes ABC from the model, the
  // tables and the settings, and then fails where it drops XYZ's table.
  const std::string table = app::CategorizationTableName("XYZ");
  auto& db = app_->Current().Project->Db;
  ASSERT_TRUE(db.Exec(util::Context::Background(), "DROP TABLE `" + table + "`"));
  ASSERT_TRUE(db.Exec(util::Context::Background(), "CREATE VIEW `" + table + "` AS SELECT 1 AS x"));
  const auto model = Stored();
  const auto tables = DatabaseTables(*app_);
  const auto columns = Columns();
  const std::string shown = StoredSetting("ShownColumnsSetting");

  host_.ClearEvents();
  // Both deletions are one edit, so XYZ's failure must also undo ABC's completed removal.
  util::Error err = app::ModelEdit<app::DeleteCategorizations>::Call(*app_, {Cat("ABC"), Cat("XYZ")});
  EXPECT_THAT(err.Message(), HasSubstr("view"));
  EXPECT_THAT(host_.ForegroundEventNames(), Not(Contains("datasource_updated")));
  EXPECT_EQ(Stored(), model);
  EXPECT_EQ(DatabaseTables(*app_), tables);
  EXPECT_EQ(Columns(), columns);
  EXPECT_EQ(StoredSetting("ActiveCategorizationSetting"), "ABC");
  EXPECT_EQ(StoredSetting("ShownColumnsSetting"), shown);

  // Outside the edit's transaction the same failure keeps the steps before it: ABC's
  // settings step had run.
  ASSERT_TRUE(app::DeleteCategorizations(*app_, {Cat("ABC"), Cat("XYZ")}));
  EXPECT_NE(StoredSetting("ShownColumnsSetting"), shown);
  EXPECT_NE(StoredSetting("ActiveCategorizationSetting"), "ABC");
  EXPECT_FALSE(HasTable(app::CategorizationTableName("ABC")));
}

TEST_F(ModelEditsTest, AnUndecodableSettingsDocumentDoesNotStopTheOthers) {
  OpenModel();
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", std::string("ABC")));
  ASSERT_FALSE(
      UpdateSetting(*app_, "ShownColumnsSetting", std::vector<settings::ShownColumnSetting>{{"ABC", "NewABC"}}));
  // Stores an unparsable document in another setting.
  ASSERT_FALSE(app_->Current().Project->UpdateSetting("MyAnalysisSettings", "<not xml"));

  // The rename reports the undecodable document as an error, yet still rewrites the settings it
  // can read.
  EXPECT_TRUE(renameColumnInSettings(*app_, "ABC", "Classes"));  // the failure is reported
  EXPECT_EQ(StoredSetting("ActiveCategorizationSetting"), "Classes");
  auto shown = GetShownColumnsSettings(*app_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (std::vector<settings::ShownColumnSetting>{{"Classes", "NewABC"}}));

  // A rename of the element goes through all the same.
  auto renamed = RenameCategorization(*app_, Cat("ABC"), "Classes");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(Stored()[2].Element.Categorization.Name, "Classes");
}

TEST_F(ModelEditsTest, ADimensionNeedsOneToNineLimits) {
  OpenModel();
  // Both just under one limit (0) and just over nine limits (10) are refused.
  for (std::size_t n : {0u, 10u}) {
    auto record = Stored()[2].Element.Categorization;
    record.Dimensions[0].Limits.assign(n, 10.0);
    auto updated = UpdateCategorization(*app_, record);
    ASSERT_FALSE(updated) << n;
    EXPECT_THAT(updated.error().Message(), HasSubstr("1 to 9 limits")) << n;
  }
  auto record = Stored()[2].Element.Categorization;
  record.Dimensions[0].Limits.assign(9, 10.0);
  ASSERT_TRUE(UpdateCategorization(*app_, record));
  EXPECT_EQ(Stored()[2].Element.Categorization.Dimensions[0].Limits.size(), 9u);
}

TEST_F(ModelEditsTest, DimensionLimitsOutOfRangeAreRefusedAndNothingIsStored) {
  OpenModel();
  const auto before = Stored();
  struct Case {
    std::string type;
    double limit;
    std::string error;  // empty: accepted
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Percentages are accepted from 0 to 100 inclusive and NaN is refused. Value limits are accepted
  // up to ±1e15, so -1e15 passes while ±1e300 and infinity are refused.
  const Case cases[] = {
      {"Percentage", 100, ""},
      {"Percentage", 0, ""},
      {"Percentage", 100.5, "percentages lie between 0 and 100"},
      {"Percentage", -1, "percentages lie between 0 and 100"},
      {"Percentage", std::nan(""), "percentages lie between 0 and 100"},
      {"ActualValues", -1e15, ""},
      {"ActualValues", 1e300, "value limits lie between -1e15 and 1e15"},
      {"ActualValues", -1e300, "value limits lie between -1e15 and 1e15"},
      {"ActualValues", inf, "value limits lie between -1e15 and 1e15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.limit));
    // Each case starts from the record as first stored, so an accepted case cannot leak into the
    // next one.
    auto record = before[2].Element.Categorization;
    record.Dimensions[0].LimitType = c.type;
    record.Dimensions[0].Limits = {c.limit};
    auto updated = UpdateCategorization(*app_, record);
    if (c.error.empty()) {
      EXPECT_TRUE(updated) << updated.error().Message();
      EXPECT_EQ(Stored()[2].Element.Categorization.Dimensions[0].Limits, std::vector<double>{c.limit});
    } else {
      ASSERT_FALSE(updated);
      EXPECT_THAT(updated.error().Message(), HasSubstr(c.error));
      EXPECT_NE(Stored()[2].Element.Categorization.Dimensions[0].Limits, std::vector<double>{c.limit});
    }
  }
  // The wizard's several categorizations at once are checked alike.
  auto record = before[2].Element.Categorization;
  record.Name = "Wide";
  record.Dimensions[0].LimitType = "ActualValues";
  record.Dimensions[0].Limits = {1e300};
  EXPECT_THAT(CreateMultipleCategorizations(*app_, {record}).Message(), HasSubstr("value limits lie between"));
  EXPECT_EQ(Stored().size(), before.size());
}

}  // namespace
}  // namespace apptest
