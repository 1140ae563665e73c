#pragma once

// Evaluation of a categorization: custom categories first, then ABC dimensions, into
// the node table and the node's state-table column.

#include <string>
#include <vector>

#include "legacy/model.hpp"
#include "processing/table_names.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

class StateMemory;

util::Error ExecuteCategorization(legacy::ProjectFile& project, legacy::XmlNode node);

// The same on the state table in memory: the categories are left pending there. Only
// for a node that CategorizationFitsMemory accepts: an output column that stores texts
// as texts, and the ID and dimension columns present in the table.
util::Error ExecuteCategorizationInMemory(StateMemory& memory, const legacy::XmlNode& node);
bool CategorizationFitsMemory(StateMemory& memory, const legacy::XmlNode& node);
// The same reading and writing the tables directly.
util::Error ExecuteCategorizationOnTable(legacy::ProjectFile& project, const legacy::XmlNode& node,
                                         const TableNames& names = {});

// Inserts into the node table the items that meet the category's criteria and are not
// in the node table yet.
util::Error ExecuteCustomQuery(const std::string& nodeTable, const std::string& name, legacy::ProjectFile& project,
                               legacy::XmlCustomCategory category);

// Classifies every item that is not in the node table yet and inserts one row per item.
util::Error ExecuteDimensions(const std::vector<legacy::XmlCategorizationDimension>& dimensions,
                              const std::string& nodeTable, const std::string& name, legacy::ProjectFile& project);

}  // namespace processing
