#pragma once

// Reports, single-data-set matrix formulas and the step that runs for a node kind.

#include <chrono>
#include <string>

#include "legacy/model.hpp"
#include "processing/table_names.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

// Fills the report's table with the state-table rows its criterion groups select.
util::Error ExecuteReport(legacy::ProjectFile& project, legacy::XmlNode node, const TableNames& names = {});

// Writes each item's matrix cell (by its two category columns) into the formula's
// state-table column; other matrix formula types are left alone.
util::Error ExecuteSingleDatasetMatrixFormula(legacy::ProjectFile& project, legacy::XmlNode node,
                                              const TableNames& names = {});

// The element name of a matrix formula, categorization or calculated column; "" otherwise.
std::string nodeName(const legacy::XmlNode& node);

}  // namespace processing
