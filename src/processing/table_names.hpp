#pragma once

// The tables an evaluation reads and writes: the shown ones, or for a whole evaluation
// the tables it builds beside them (see built_tables.hpp).

#include <map>
#include <string>
#include <string_view>

#include "legacy/tables.hpp"

namespace processing {

struct TableNames {
  std::string state{legacy::kStateTable};
  std::string filtered{legacy::kFilteredDataTable};
  // Put before the names of the state table's indexes.
  std::string index_prefix;
  // Built tables by the shown node table's name (ASCII letters in lower case).
  std::map<std::string, std::string> nodes;

  // The table written for a node's shown table.
  std::string Node(std::string_view shown) const;
  // Whether these are the shown tables.
  bool Shown() const { return state == legacy::kStateTable && nodes.empty() && filtered == legacy::kFilteredDataTable; }
};

// A table name as the database compares names: ASCII letters in lower case.
std::string NameKey(std::string_view name);

}  // namespace processing
