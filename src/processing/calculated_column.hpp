#pragma once

// Evaluation of a calculated column into its node table and its state-table column.

#include <functional>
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

// Evaluates every per-key formula and the default formula for the items they cover,
// writes one node-table row per item and copies the values into the state table.
util::Error ExecuteFormula(legacy::ProjectFile& project, legacy::XmlNode node);

// The same on the state table in memory: the values are left pending there. Only for a
// node that FormulaFitsMemory accepts: an output column that stores numbers as numbers,
// and every column the row queries read present in the table.
util::Error ExecuteFormulaInMemory(StateMemory& memory, const legacy::XmlNode& node);
bool FormulaFitsMemory(StateMemory& memory, const legacy::XmlNode& node);
// The same reading and writing the tables directly.
util::Error ExecuteFormulaOnTable(legacy::ProjectFile& project, const legacy::XmlNode& node,
                                  const TableNames& names = {});

// Evaluates one formula for the state-table items that match condition and inserts
// one node-table row per item, in one transaction.
util::Error ExecuteSimpleFormula(legacy::XmlFormula formula, const std::string& nodeTable, const std::string& name,
                                 const std::string& condition, const std::vector<std::string>& required,
                                 const std::vector<std::string>& ids, legacy::ProjectFile& project);

// Calls step for each per-key formula of a column with its condition ("`column` = 'key'"),
// then for the default formula with the condition of the items no key covers; stops at
// the first error.
util::Error ForEachColumnFormula(const legacy::XmlElementTypeCalculatedColumn& column,
                                 const std::function<util::Error(const legacy::XmlFormula&, const std::string&)>& step);

}  // namespace processing
