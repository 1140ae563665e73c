#pragma once

// Records of the table-definition document, the imported-column list and the
// delimited-file extraction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace legacy {

inline constexpr std::string_view kSettingsProjectTable = "settings_Project";
inline constexpr std::string_view kSettingsTable = "settings_ProjectSettingsTable";
inline constexpr std::string_view kRawDataTable = "RawData";
inline constexpr std::string_view kFilteredDataTable = "FilteredData";
inline constexpr std::string_view kStateTable = "StateTable";

// One table definition: its name in the database (unsanitised) and its columns.
struct XmlTable {
  std::string Name;
  std::vector<XmlColumn> Columns;

  friend bool operator==(const XmlTable&, const XmlTable&) = default;
};

// The table-definition document stored under "DataSource".
struct FancyXmlContainer {
  std::vector<XmlTable> Tables;
};

// One imported column; the list of them is the setting "ImportColumns".
struct ImportColumn {
  std::string Name;
  std::string ColumnType;

  friend bool operator==(const ImportColumn&, const ImportColumn&) = default;
};

// Column names and column types of one table, in column order.
struct TableColumns {
  std::vector<std::string> Names;
  std::vector<std::string> Types;

  friend bool operator==(const TableColumns&, const TableColumns&) = default;
};

// What a table lookup yields: the column count, the select list (every column as
// COALESCE(`N`, '') AS `N` with N sanitised), and the stored names and types.
struct TableData {
  std::int64_t ColumnCount = 0;
  std::string SelectList;
  std::vector<std::string> Names;
  std::vector<std::string> Types;
};

// Format of a delimited file written by the table extraction.
struct CsvFormat {
  std::string ValueSeparator;    // its first character; a backslash stands for tab
  std::string DecimalSeparator;  // replaces the decimal point of numbers unless "."
  std::string DateFormat;        // a user date format such as "yyyy-mm-dd"

  static CsvFormat Default() { return CsvFormat{";", ".", "yyyy-mm-dd"}; }
};

// A state table written to a temporary delimited file.
struct StateTableFile {
  std::string Path;
  std::vector<std::string> Names;
  std::vector<std::string> Types;
};

// The definition document: XML declaration, root "Tables", one "Table" per table.
std::string EncodeTables(const std::vector<XmlTable>& tables);
// Reads a definition document (any root element name).
util::Result<std::vector<XmlTable>> DecodeTables(std::string_view text);
// The four results of a lookup for one table definition.
TableData GetColumns(const XmlTable& table);

// The SQL declaration of a column type ("VarChar(255)", "Timestamp", "Decimal" or
// "VarChar(255) COLLATE UTF8CI").
std::string_view SqlDeclaration(std::string_view column_type);

// Tables of a store built from the imported columns and the model: the two settings
// definitions (taken from `stored` when it has them), one result table per
// categorization, calculated column and matrix formula, RawData, FilteredData and
// StateTable.
std::vector<XmlTable> BuildDataSourceTables(const std::vector<ImportColumn>& import_columns, const XmlModel& model,
                                            const std::vector<XmlTable>& stored);

// The imported-column list document (a data-set diffgram) and its reader.
std::string EncodeImportColumns(const std::vector<ImportColumn>& columns);
util::Result<TableColumns> DecodeImportColumns(std::string_view text);

// Every text between start and the next end marker, left to right.
std::vector<std::string> FindAllBetween(std::string_view text, std::string_view start, std::string_view end);

void to_json(nlohmann::ordered_json& j, const XmlTable& v);
void from_json(const nlohmann::ordered_json& j, XmlTable& v);
void to_json(nlohmann::ordered_json& j, const ImportColumn& v);
void from_json(const nlohmann::ordered_json& j, ImportColumn& v);

}  // namespace legacy
