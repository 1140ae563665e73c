#pragma once

// The import options the page fills in the import wizard; they travel with every import
// and data-set update and are recorded with the project.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"

namespace dataimport {

inline constexpr std::string_view kFileTypeCSV = "CSV";
inline constexpr std::string_view kFileTypeExcel = "Excel";

struct ImportSettings {
  std::string filename;                           // filename: the file's name without folder
  std::string file_modified_date_time;            // file_modified_date_time: "01/02/2006 15:04:05"
  std::vector<legacy::XmlColumn> import_columns;  // import_columns: file order, with the chosen types
  std::string date_format = "dd-mm-yyyy";         // date_format: a date format key
  std::string decimal_separator = ".";            // decimal_separator
  std::string encoding = "Windows-1252";          // encoding
  std::string file_type;                          // file_type: "CSV" or "Excel"
  std::string sheet_name;                         // sheet_name: empty for a delimited file
  std::string text_qualifier = "\"";              // text_qualifier: stored only; reading always uses '"'
  std::string thousand_separator = ",";           // thousand_separator
  std::string field_delimiter = ";";              // field_delimiter

  friend bool operator==(const ImportSettings&, const ImportSettings&) = default;
};

// Fields by their JSON names; a missing or null field keeps its default.
void to_json(nlohmann::ordered_json& j, const ImportSettings& v);
void from_json(const nlohmann::ordered_json& j, ImportSettings& v);

// "CSV" for a name whose text after the last dot is "csv", "Excel" for "xlsx" (any
// letter case); empty for anything else.
std::string_view FileTypeForPath(std::string_view path);

}  // namespace dataimport
