#pragma once

// Following a column rename through the model's node list.

#include <string>
#include <vector>

#include "legacy/model.hpp"

namespace app {

// The nodes with a column renamed: element and table names, dimension and custom
// category columns, exact "[old]" references in formula texts, formula values,
// per-value columns, matrix formula bucket and replaced columns. Names compare
// ignoring case; root and report nodes stay as they are.
std::vector<legacy::XmlNode> renameColumnInNodes(std::vector<legacy::XmlNode> nodes, const std::string& old_name,
                                                 const std::string& new_name);

}  // namespace app
