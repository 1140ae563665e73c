// Data files with a column named like SQLite's row id go the whole way: import with
// aggregation, updates from a file and from the stored rows, classification.

#include <gtest/gtest.h>

#include <fstream>

#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using Columns = std::vector<legacy::XmlColumn>;
using Table = std::vector<std::vector<std::string>>;

class RowIdColumnsTest : public AppTest, public ::testing::WithParamInterface<std::string> {
 protected:
  static dataimport::ImportSettings Options(Columns columns) { return CsvImportSettings(std::move(columns), ".", ","); }

  Table Query(const std::string& sql) {
    Table out;
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    while (rows && rows->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < rows->ColumnCount(); ++i) row.push_back(rows->Text(i));
      out.push_back(std::move(row));
    }
    return out;
  }
};

TEST_P(RowIdColumnsTest, ImportAggregateUpdateAndClassify) {
  const std::string name = GetParam();
  {
    Start();
    const Columns columns = {{"ItemID", "ID"}, {name, "Text"}, {"Sales", "Number"}, {"Group", "Text"}};
    const std::map<std::string, std::string> aggregations = {{name, "LAST"}, {"Sales", "SUM"}, {"Group", "FIRST"}};
    const std::string header = "ItemID;" + name + ";Sales;Group\n";

    // Repeated IDs are refused first, then aggregated. The row-id named column repeats its
    // values across items and is taken LAST.
    const fs::path data = WriteFile("data.csv", header + "A;k;10;x\nB;k;20;y\nA;m;5;z\nC;k;1;w\n");
    host_.AnswerDialog((dir_ / ("p_" + name + ".tulx")).string());
    util::Error err = app::SaveTulxFromImport(*app_, data.string(), Options(columns), false, {}, false, "");
    ASSERT_TRUE(err);
    auto repeated = host_.Find("id_column_contains_duplicate_values");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->data[0], (host::EventData{{"A", 2}}));
    err = app::SaveTulxFromImport(*app_, data.string(), Options(columns), true, aggregations, false,
                                  repeated->data[1].get<std::string>());
    ASSERT_FALSE(err) << err.Message();
    const std::string select = "SELECT ItemID, `" + name + "`, Sales, `Group` FROM RawData ORDER BY ItemID";
    EXPECT_EQ(Query(select), (Table{{"A", "m", "15", "x"}, {"B", "k", "20", "y"}, {"C", "k", "1", "w"}}));

    // A new data file with repeated IDs, aggregated the same way.
    err = app::SaveUpdatedDataSetup(*app_,
                                    WriteFile("new.csv", header + "A;s;1;p\nB;s;5;q\nA;t;2;r\nC;s;12;t\n").string(),
                                    Options(columns), true, aggregations, false, true, {}, {});
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Query(select), (Table{{"A", "t", "3", "p"}, {"B", "s", "5", "q"}, {"C", "s", "12", "t"}}));

    // The stored rows read back under a renamed column.
    Columns renamed = columns;
    renamed[3].Name = "Segment";
    err = app::SaveUpdatedDataSetup(*app_, "data.csv", Options(renamed), false, {}, false, false, {},
                                    {{"Group", "Segment"}});
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Query("SELECT ItemID, `" + name + "`, Sales, Segment FROM RawData ORDER BY ItemID"),
              (Table{{"A", "t", "3", "p"}, {"B", "s", "5", "q"}, {"C", "s", "12", "t"}}));

    // Sales 12, 5 and 3 of 20: B takes the sum past 80 % and closes class A; A is B.
    ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {CatNode("ABC", {"Sales"}).Element.Categorization}));
    ASSERT_FALSE(app::executeAllNodes(*app_));
    EXPECT_EQ(Query("SELECT ItemID, `" + name + "`, ABC FROM StateTable ORDER BY ItemID"),
              (Table{{"A", "t", "B"}, {"B", "s", "A"}, {"C", "s", "A"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, RowIdColumnsTest, ::testing::Values("rowid", "RowID", "oid", "_rowid_"),
                         [](const auto& info) { return "column_" + info.param; });

}  // namespace
}  // namespace apptest
