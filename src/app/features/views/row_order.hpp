#pragma once

// The state table's row ids in a grid's order (sort column and direction, search and
// criteria), read once per order in the background and kept in the data cache, so
// that later pages of that order are read by row id instead of scanning the table.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.hpp"
#include "legacy/tables.hpp"
#include "util/error.hpp"

namespace app {

struct dataQueryParams;

class RowOrder {
 public:
  using Ids = util::Result<std::vector<std::int64_t>>;

  explicit RowOrder(std::shared_future<Ids> ids) : ids_(std::move(ids)) {}

  bool Ready() const;
  // The ids, waiting for them while they are being read.
  const Ids& Wait() const { return ids_.get(); }

 private:
  std::shared_future<Ids> ids_;
};

// The order of the parameters' rows when the data cache holds it (being read or read).
std::shared_ptr<const RowOrder> FindRowOrder(const dataQueryParams& params);

// The order of the parameters' rows (their columns, limit and offset do not matter)
// over the state table, whose row id is addressed by row_id: from the data cache, or
// started in the background when it is not there, read in the caller's snapshot; nullptr
// when no other connection can read that snapshot now. table_rows (the table's row
// count) sizes the cache entry.
std::shared_ptr<const RowOrder> FindOrStartRowOrder(App& app, const OpenProject& open, const dataQueryParams& params,
                                                    const std::string& row_id, std::int64_t table_rows);

// The rows with the given ids, in that order, each an object of the named columns
// (row_id addresses the row id) of the state table or the named (back-quoted) table.
// is_date tells the date columns.
util::Result<std::vector<nlohmann::ordered_json>> ReadRowsById(
    const OpenProject& open, const std::vector<std::int64_t>& ids, const std::vector<std::string>& columns,
    const std::vector<bool>& is_date, const std::string& row_id, std::string_view table = legacy::kStateTable);

}  // namespace app
