#pragma once

// The SQL of a table definition, shared by every place that makes a table from one.

#include <string>

#include "legacy/tables.hpp"

namespace legacy {

// The column list of a table's CREATE statement: "`A` VarChar(255), `B` Decimal", each
// name sanitised and back-quoted, each type declared by SqlDeclaration.
std::string TableColumnsSql(const XmlTable& table);

}  // namespace legacy
