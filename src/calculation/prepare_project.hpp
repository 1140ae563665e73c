#pragma once

#include <string_view>

#include "calculation/formula.hpp"

namespace legacy {
struct ProjectFile;
}

namespace calculation {

// Prepares a formula for the open project: the import and file dates come from the
// settings "ImportedDateTime" and "ImportedFileModifiedDateTime" (1900-01-01 when the
// settings cannot be read or a date is absent or unreadable), the column list is the
// columns of StateTable (empty when they cannot be read). Never fails.
PreparedFormula PrepareFormulaLegacy(std::string_view formula, legacy::ProjectFile& project);

}  // namespace calculation
