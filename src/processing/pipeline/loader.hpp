#pragma once
// Loading a delimited file described by a setup's file description into a table of an
// SQLite database, in one transaction.

#include <cstdint>
#include <string>
#include <vector>

#include "dbtools/pool.hpp"
#include "setup/records.hpp"
#include "util/error.hpp"

namespace processing {

// Drops and re-creates the table from the description, then loads the file. The count
// is the number of records read, the header included (0 for an empty file).
util::Result<std::int64_t> InjectInputFile(dbtools::Pool& db, const std::string& path, const std::string& table,
                                           std::int64_t limit, const setup::FileDescription& d);

// Loads the file into an existing table. A limit of 0 or less loads every row. With two
// or more id positions each row gets one more value: the id values joined with "_".
util::Result<std::int64_t> InjectInputFileWithoutCreatingTable(dbtools::Pool& db, const std::string& path,
                                                               const std::string& table, std::int64_t limit,
                                                               const setup::FileDescription& d,
                                                               const std::vector<int>& id_positions);

// "drop table if exists" and "create table" with one column per described column
// ("ignore" columns left out). Two or more "id" columns share one unique key column
// named by joining their names with "_".
util::Error CreateTable(dbtools::Pool& db, const std::string& table, const std::vector<setup::Column>& columns);

// The table exists and holds at least one row; any failure answers false.
bool TableExistAndIsNotEmpty(dbtools::Pool& db, const std::string& table);

// The positions of the "id" columns, counted over all columns.
std::vector<int> IdPositions(const std::vector<setup::Column>& columns);

}  // namespace processing
