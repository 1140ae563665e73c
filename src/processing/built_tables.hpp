#pragma once

// The tables a whole evaluation builds beside the shown ones: the state table, the
// filtered data when the pre-filter writes it, and the node tables of its calculated
// columns and categorizations. Each is made empty from the project's table definitions
// under a name of its own; the evaluation fills them while every read still answers
// the shown tables; PutInPlace then swaps them in, in one transaction (the shown table
// dropped, the built one renamed, its indexes made under their own names). A failed
// evaluation drops only what it built; what a killed one leaves is swept when the
// project is opened or saved.
//
//   auto built = processing::BuiltTables::Begin(project, root, {"calculated_Margin"});
//   ... evaluate into built->Names() ...
//   if (util::Error e = built->PutInPlace()) return e;   // or let it go: Discard

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/model.hpp"
#include "processing/table_names.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace dbtools {
class Conn;
class Pool;
}
namespace legacy {
struct ProjectFile;
}

namespace processing {

// What the name of every table an evaluation builds begins with.
inline constexpr std::string_view kBuiltTablePrefix = "evaluation_build_";

// The name a shown table is built under.
std::string BuiltName(std::string_view shown);

class BuiltTables {
 public:
  // Makes the empty tables (the node tables of `node_tables` the definitions describe)
  // and commits them. Without a definition of the state table nothing is built and the
  // names are the shown ones; a table with triggers is written where it is.
  static util::Result<BuiltTables> Begin(legacy::ProjectFile& project, const legacy::XmlNode& root,
                                         const std::vector<std::string>& node_tables);

  BuiltTables(BuiltTables&& other) noexcept;
  BuiltTables& operator=(BuiltTables&&) = delete;
  BuiltTables(const BuiltTables&) = delete;
  BuiltTables& operator=(const BuiltTables&) = delete;
  // Drops what was built unless it was put in place.
  ~BuiltTables();

  const TableNames& Names() const { return names_; }

  // Drops the indexes made on the built state table (PutInPlace makes them again): a copy
  // of every row then writes no index row by row.
  util::Error DropStateIndexes();
  // One transaction: each shown table dropped, its built table renamed to its name, the
  // state table's ID indexes and the shown tables' other indexes made; then with_results,
  // when given, with the transaction's connection pinned to the thread, so that what it
  // writes commits with the tables (with nothing built, in a transaction of its own).
  util::Error PutInPlace(const std::function<util::Error()>& with_results = {});
  // Drops every built table.
  util::Error Discard();

 private:
  struct Built {
    std::string shown;
    std::string built;
  };
  explicit BuiltTables(legacy::ProjectFile* project) : project_(project) {}
  util::Error PutOne(dbtools::Conn& conn, const Built& built, const std::vector<std::string>& ids);

  legacy::ProjectFile* project_;
  TableNames names_;
  std::vector<Built> built_;
};

// Drops the tables of evaluations that never ended (the program was killed).
util::Error SweepBuiltTables(dbtools::Pool& db, const util::Context& ctx);

}  // namespace processing
