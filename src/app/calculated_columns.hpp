#pragma once

// Names given to copies of calculated columns.

#include <string>
#include <vector>

#include "app/columns.hpp"
#include "legacy/model.hpp"

namespace app {

// "<name> - Copy", or "<name> - Copy(k)" with the smallest k that no calculated column
// of the nodes is named exactly and that names none of the given state-table columns
// (compared as SQL names: ignoring case, after sanitising).
std::string getCalculatedColumnCopyName(const std::string& name, const std::vector<legacy::XmlNode>& nodes,
                                        const std::vector<data::ColumnWithType>& columns = {});

// Whether a name would name one of the columns in SQL.
bool namesStateTableColumn(const std::string& name, const std::vector<data::ColumnWithType>& columns);

}  // namespace app
