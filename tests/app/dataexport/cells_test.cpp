/*
 * Checks that QueryRows reads each stored value by the column's declared type and that WriteCSV
 * prints it. Whole Decimal values print as integers and fractional ones with six decimals, NULL
 * prints as an empty field, and Timestamp values stored as text or as numbers print as their day.
 * Text that is no date is kept as is.
 */
#include "app/dataexport/cells.hpp"

#include <gtest/gtest.h>

#include "app/dataexport/csv_writer.hpp"
#include "support/temp_dir.hpp"

namespace dataexport {
namespace {

TEST(CellsTest, QueryRowsReadStoredValuesByColumnType) {
  testsupport::TempDir dir;
  auto pool = dbtools::Pool::Create((dir / "p.db").string());
  ASSERT_TRUE(pool);
  const util::Context ctx = util::Context::Background();
  // C and D store the day as numbers, D's value being C's times 1000, and both are expected to
  // print the same day as the text rows.
  ASSERT_FALSE(pool->RunScript(ctx,
                               "CREATE TABLE t (Item VarChar(255), Qty Decimal, Day Timestamp);"
                               "INSERT INTO t VALUES ('A', 3, '2024-02-29'), ('B', 2.5, '2024-02-29 00:00:00+00:00'),"
                               " ('C', NULL, 1709164800), ('D', 0, 1709164800000), ('E', -1, 'unknown'),"
                               " ('F', 1, '2024-03-01T10:00:00Z'), ('G', 1, NULL);"));
  const std::vector<legacy::XmlColumn> columns = {{"Item", "ID"}, {"Qty", "Number"}, {"Day", "Date"}};
  {
    auto rows = pool->Query(ctx, "SELECT Item, Qty, Day FROM t ORDER BY Item");
    ASSERT_TRUE(rows);
    auto source = QueryRows(*rows, columns);
    ASSERT_FALSE(WriteCSV(*source, columns, (dir / "out.csv").string(), "UTF-8", ";"));
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "out.csv"),
            "Item;Qty;Day\n"
            "A;3;2024-02-29\n"
            "B;2.500000;2024-02-29\n"
            "C;;2024-02-29\n"
            "D;0;2024-02-29\n"
            "E;-1;unknown\n"
            "F;1;2024-03-01\n"
            "G;1;\n");
  (void)pool->Close();
}

}  // namespace
}  // namespace dataexport
