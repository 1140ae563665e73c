/*
 * Checks how ImportSettings converts to and from nlohmann ordered_json, and how FileTypeForPath
 * picks a file type. JSON keys are the snake_case field names, and import columns are objects with
 * Name and ColumnType. Writing the parsed settings back out reproduces the parsed document.
 * FileTypeForPath decides only from the text after the last dot in the final path component,
 * ignoring case.
 */
#include "app/dataimport/import_settings.hpp"

#include <gtest/gtest.h>

namespace dataimport {
namespace {

TEST(ImportSettingsTest, JsonUsesTheRecordsFieldNames) {
  const auto page = nlohmann::ordered_json::parse(R"({
    "filename": "items.csv", "file_modified_date_time": "01/02/2024 15:04:05",
    "import_columns": [{"Name": "Item", "ColumnType": "ID"}, {"Name": "Qty", "ColumnType": "Number"}],
    "date_format": "yyyy-mm-dd", "decimal_separator": ",", "encoding": "UTF-8", "file_type": "CSV",
    "sheet_name": "", "text_qualifier": "'", "thousand_separator": ".", "field_delimiter": "\t"})");
  const auto s = page.get<ImportSettings>();
  EXPECT_EQ(s.filename, "items.csv");
  EXPECT_EQ(s.import_columns, (std::vector<legacy::XmlColumn>{{"Item", "ID"}, {"Qty", "Number"}}));
  EXPECT_EQ(s.field_delimiter, "\t");
  EXPECT_EQ(s.text_qualifier, "'");
  // Serialising the settings again must give the same document, so every field is written back
  // under the key it was read from.
  EXPECT_EQ(nlohmann::ordered_json(s), page);

  // Missing and null fields keep their defaults.
  const auto partial =
      nlohmann::ordered_json::parse(R"({"filename": "x.xlsx", "encoding": null})").get<ImportSettings>();
  // A null "encoding" keeps the default Windows-1252, just as the absent keys keep theirs.
  EXPECT_EQ(partial.encoding, "Windows-1252");
  EXPECT_EQ(partial.field_delimiter, ";");
  EXPECT_EQ(partial.date_format, "dd-mm-yyyy");
  EXPECT_TRUE(partial.import_columns.empty());
}

TEST(ImportSettingsTest, FileTypeFollowsTheTextAfterTheLastDot) {
  EXPECT_EQ(FileTypeForPath("/data/items.csv"), kFileTypeCSV);
  EXPECT_EQ(FileTypeForPath("/data/ITEMS.CSV"), kFileTypeCSV);
  // Only the last dot counts, and case is ignored, so "items.2024.Xlsx" is an Excel file.
  EXPECT_EQ(FileTypeForPath("/data/items.2024.Xlsx"), kFileTypeExcel);
  EXPECT_EQ(FileTypeForPath("/data/items.csv.xlsx"), kFileTypeExcel);
  EXPECT_EQ(FileTypeForPath("/data/items.xlsx.csv"), kFileTypeCSV);
  // The dot in the folder name does not count, because the file name "items" has no extension.
  EXPECT_EQ(FileTypeForPath("/data.csv/items"), "");
  // An extension that is not recognised gives an empty type rather than an error.
  EXPECT_EQ(FileTypeForPath("/data/items.txt"), "");
}

}  // namespace
}  // namespace dataimport
