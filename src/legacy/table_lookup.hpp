#pragma once

#include <string_view>

#include "dbtools/pool.hpp"
#include "legacy/tables.hpp"
#include "util/context.hpp"

namespace legacy {

// Looks a table up in the definition document stored under key in settings_table.
// A table that is not in the document yields an empty result and no error.
util::Result<TableData> ExtractTableDataTx(const util::Context& ctx, dbtools::Pool& pool,
                                           std::string_view settings_table, std::string_view key,
                                           std::string_view table_name);

}  // namespace legacy
