#pragma once

// The first step of every full evaluation: the state table rebuilt from the raw
// data through the model's pre-filter.

#include <string>
#include <string_view>
#include <vector>

#include "legacy/model.hpp"
#include "processing/table_names.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

// Empties the state table, copies the raw rows that the root node's pre-filter keeps
// into it (through FilteredData when the filter is active), indexes each ID column
// and refuses item keys that occur more than once.
util::Error CreateBaseData(legacy::ProjectFile& project, legacy::XmlNode root);

// The steps of CreateBaseData, for an evaluation that writes the state table later.
// The table the state table's rows are copied from and the columns copied.
struct BaseDataSource {
  std::string table;
  std::vector<std::string> columns;
};
// Empties the state table and, when the pre-filter is active, writes the filtered data
// (the tables of `names`).
util::Result<BaseDataSource> PrepareBaseData(legacy::ProjectFile& project, const legacy::XmlNode& root,
                                             const TableNames& names = {});
// Copies the source's rows into the (empty) state table.
util::Error CopyBaseData(legacy::ProjectFile& project, const BaseDataSource& source, const TableNames& names = {});
// The statements that index each ID column of the state table (when not indexed yet).
std::vector<std::string> IdIndexStatements(const std::vector<std::string>& ids, const TableNames& names = {});
util::Error CreateIdIndexes(legacy::ProjectFile& project, const TableNames& names = {});
// Refuses item keys that occur more than once in the state table.
util::Error CheckUniqueIds(legacy::ProjectFile& project, const TableNames& names = {});

// A canonical "yyyy-mm-dd" date in another user date format; "" when unreadable.
std::string convertLegacyDate(std::string_view value, std::string_view dateFormat);
// A canonical number with another decimal separator; "0" for an empty value.
std::string convertLegacyNumber(std::string_view value, std::string_view decimalSeparator);

}  // namespace processing
