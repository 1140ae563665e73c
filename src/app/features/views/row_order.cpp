// The grid's row orders: row ids read once per order, pages read by row id.

#include "app/features/views/row_order.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/cache/cache.hpp"
#include "app/core/read_pass.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace app {

// Polls the future with a zero timeout, so it never blocks; Wait blocks until the read task sets
// the ids.
bool RowOrder::Ready() const { return ids_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

namespace {

// Takes column 0 of each result row as an id, in the query's order; a failed query or scan fails
// the whole result, so no partial order is returned.
RowOrder::Ids ReadOrder(const OpenProject& open, const std::string& sql) {
  std::vector<std::int64_t> ids;
  auto rows = open.Project->Db.Query(open.projectCtx, sql);
  if (!rows) return util::Fail(rows.error());
  while (rows->Next()) ids.push_back(rows->Int(0));
  if (util::Error err = rows->Err()) return util::Fail(err);
  return ids;
}

// Columns, limit and offset are left out of the key, so every page of one order shares one entry;
// any direction other than "desc" counts as "asc", so "" and "asc" share an entry too.
std::string RowOrderKey(const dataQueryParams& params) {
  const std::string direction = params.sortDirection == "desc" ? "desc" : "asc";
  return cache::GenerateCacheKey(std::string_view("RowOrder"), params.table, params.sortColumn, direction,
                                 params.search, params.searchColumn, params.criteria);
}

}  // namespace

std::shared_ptr<const RowOrder> FindRowOrder(const dataQueryParams& params) {
  // Only looks: the entry may still be reading, and nothing is started when it is missing.
  return cache::GetFromCache<RowOrder>(RowOrderKey(params));
}

std::shared_ptr<const RowOrder> FindOrStartRowOrder(App& app, const OpenProject& open, const dataQueryParams& params,
                                                    const std::string& row_id, std::int64_t table_rows) {
  const std::string key = RowOrderKey(params);
  // One build per order, however many pages ask for it at once.
  static std::mutex mu;
  // The lookup and the Store below run under one lock, so two callers asking for the same key
  // cannot both start a read; the read itself runs later in the posted task, after the lock is
  // released.
  std::lock_guard lock(mu);
  if (auto found = cache::GetFromCache<RowOrder>(key)) return found;

  // The caller's page, columns and aggregates are dropped and rowIds is set, so getDataQuery
  // builds the id query over every matching row.
  dataQueryParams order = params;
  order.columns.clear();
  order.limit = -1;
  order.offset = 0;
  order.sum = order.count = order.negate = false;
  order.rowId = row_id;
  order.rowIds = true;
  auto sql = getDataQuery(app, order);
  // This order already holds the error and is not stored, so the next call tries to build the
  // query again.
  if (!sql) {
    std::promise<RowOrder::Ids> failed;
    failed.set_value(util::Fail(sql.error()));
    return std::make_shared<const RowOrder>(failed.get_future().share());
  }

  // Read in the caller's snapshot: the ids are of the rows the caller reads.
  auto beside = std::make_shared<detail::BesideSnapshot>(detail::SnapshotBeside(app));
  // Nothing is cached here, so a later call can start the order once another connection is able to
  // read the snapshot.
  if (beside->way == detail::BesideSnapshot::Way::Here) return nullptr;
  auto promise = std::make_shared<std::promise<RowOrder::Ids>>();
  auto made = std::make_shared<const RowOrder>(promise->get_future().share());
  // Stored before the read starts, so callers arriving meanwhile wait on this future; the size
  // counts 8 bytes per table row, for example 1,000,000 rows add 8,000,000 bytes, and a negative
  // count adds none.
  cache::Data().Store<RowOrder>(key, made,
                                sizeof(RowOrder) + sizeof(std::int64_t) * std::max<std::int64_t>(table_rows, 0));
  // The promise and snapshot are shared pointers, so they outlive this call; in the Beside case
  // the KeptReader stays alive until the ids are set.
  app.Tasks().Post([&app, open, promise, beside, sql = std::move(*sql)] {
    std::optional<KeptReader> reading;
    if (beside->way == detail::BesideSnapshot::Way::Beside) reading.emplace(app, beside->read);
    promise->set_value(ReadOrder(open, sql));
  });
  return made;
}

util::Result<std::vector<nlohmann::ordered_json>> ReadRowsById(const OpenProject& open,
                                                               const std::vector<std::int64_t>& ids,
                                                               const std::vector<std::string>& columns,
                                                               const std::vector<bool>& is_date,
                                                               const std::string& row_id, std::string_view table) {
  // Every slot starts null; the id-to-position map puts each row back at its id's index, whatever
  // order the database returns them in, e.g. ids {7,3} with row 3 read first fill out[1].
  std::vector<nlohmann::ordered_json> out(ids.size());
  if (ids.empty()) return out;
  std::unordered_map<std::int64_t, std::size_t> position;
  position.reserve(ids.size());
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // With a duplicate id only its first position is mapped, so the later slot stays null and the
    // check below fails the read.
    position.emplace(ids[i], i);
    list += (i > 0 ? "," : "") + std::to_string(ids[i]);
  }
  // The row id is selected first, so columns[i] is read from result column i + 1.
  std::string select = row_id;
  for (const auto& c : legacy::EscapeAndSanitizeColumns(columns)) select += ", " + c;
  const std::string sql = util::Format("SELECT %s FROM %s WHERE %s IN (%s)", select, table, row_id, list);
  auto rows = open.Project->Db.Query(open.projectCtx, sql);
  if (!rows) return util::Fail(rows.error());
  while (rows->Next()) {
    auto at = position.find(rows->Int(0));
    if (at == position.end()) continue;
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      row[columns[i]] = PageCell(*rows, static_cast<int>(i + 1), is_date[i]);
    }
    out[at->second] = std::move(row);
  }
  if (util::Error err = rows->Err()) return util::Fail(err);
  // A row deleted since the order was read leaves a gap: the order is out of date.
  for (const auto& row : out) {
    if (row.is_null()) return util::Fail(util::Error("the grid's row order is out of date"));
  }
  return out;
}

}  // namespace app
