#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace utils {

// A destination that reads a column and keeps nothing.
struct Discard {};

// Reading one database value into a destination. NULL reads only into Value,
// Discard and optionals; text reads into numbers only when it is one.
util::Error Scan(const dbtools::Value& v, dbtools::Value& dst);
util::Error Scan(const dbtools::Value& v, Discard& dst);
util::Error Scan(const dbtools::Value& v, std::string& dst);
util::Error Scan(const dbtools::Value& v, double& dst);
util::Error Scan(const dbtools::Value& v, std::int64_t& dst);
util::Error Scan(const dbtools::Value& v, bool& dst);
template <typename T>
util::Error Scan(const dbtools::Value& v, std::optional<T>& dst) {
  if (v.IsNull()) {
    dst.reset();
    return {};
  }
  T inner{};
  if (util::Error e = Scan(v, inner)) return e;
  dst = std::move(inner);
  return {};
}

// A query over a project's connection pool, holding the result set of its last
// successful query. Make one per operation.
class Query {
 public:
  explicit Query(dbtools::Pool pool) : pool_(std::move(pool)) {}
  // Over the open project's pool.
  explicit Query(const legacy::ProjectFile& project) : pool_(project.Db) {}

  // Runs the query; on success the wrapper holds its rows (a result set held before
  // is released). On failure the database's error, and the rows held stay.
  util::Error QueryContext(const util::Context& ctx, std::string_view sql, dbtools::Args args = {});
  util::Error QueryContext(const util::Context& ctx, std::string_view sql, std::initializer_list<dbtools::Value> args) {
    return QueryContext(ctx, sql, dbtools::Args(args.begin(), args.size()));
  }

  // Reads the first row of sql into the destinations, one per column in order; the
  // rows held are not touched. dbtools::ErrNoRows() when there is no row, and the
  // destinations are then unchanged.
  template <typename... Dest>
  util::Error QueryRowContext(const util::Context& ctx, std::string_view sql, Dest&... dests) {
    auto row = pool_.QueryRow(ctx, sql);
    if (!row) return row.error();
    if (row->size() != sizeof...(Dest)) {
      return util::Error("sql: expected " + std::to_string(row->size()) + " destination arguments in Scan, not " +
                         std::to_string(sizeof...(Dest)));
    }
    // Read into temporaries first so that a failed read leaves every destination unchanged.
    std::tuple<Dest...> tmp{dests...};
    util::Error err;
    std::size_t i = 0;
    std::apply([&](auto&... t) { ((err = err ? err : Scan((*row)[i++], t)), ...); }, tmp);
    if (err) return err;
    std::tie(dests...) = std::move(tmp);
    return {};
  }

  // Releases the rows held; no error when there are none.
  util::Error Close();

  // The rows held, or nullptr.
  dbtools::Rows* Rows() { return rows_ ? &*rows_ : nullptr; }

 private:
  dbtools::Pool pool_;
  std::optional<dbtools::Rows> rows_;
};

// "no result set: run QueryContext first"
const util::Error& ErrNoResultSet();

// Reads the single column of every row held by q into a list, calling cb before each
// row. The list is empty, never absent, when there are no rows; any failure gives no list.
template <typename T>
util::Result<std::vector<T>> FetchToSliceCB(Query& q, const std::function<void()>& cb) {
  dbtools::Rows* rows = q.Rows();
  if (!rows) return util::Fail(ErrNoResultSet());
  std::vector<T> out;
  while (rows->Next()) {
    if (cb) cb();
    T value{};
    if (util::Error e = Scan(rows->Get(0), value)) return util::Fail(e);
    out.push_back(std::move(value));
  }
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

template <typename T>
util::Result<std::vector<T>> FetchToSlice(Query& q) {
  return FetchToSliceCB<T>(q, nullptr);
}

// One field of a record and the column it is read from.
template <typename R, typename F>
struct Field {
  std::string_view column;
  F R::*member;
};

// A record readable by FetchToSliceStructCB declares its fields:
//   static constexpr auto Columns() { return std::make_tuple(utils::Field<Row, double>{"Val", &Row::Val}, ...); }
template <typename R>
concept ColumnRecord = std::is_class_v<R> && requires {
  R::Columns();
};

// Reads every row held by q into a record: each result column fills the field that
// declares exactly its name (letter case counts); other columns are read and dropped,
// fields without a column keep their empty values.
template <typename R>
util::Result<std::vector<R>> FetchToSliceStructCB(Query& q, const std::function<void()>& cb) {
  static_assert(ColumnRecord<R>, "FetchToSlice: type T must be a struct");
  dbtools::Rows* rows = q.Rows();
  if (!rows) return util::Fail(ErrNoResultSet());
  const int n = rows->ColumnCount();
  constexpr auto fields = R::Columns();
  constexpr std::size_t kFields = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  // For each result column, the index of its field, or kFields to drop it.
  std::vector<std::size_t> target(static_cast<std::size_t>(n), kFields);
  for (int c = 0; c < n; ++c) {
    std::string name = rows->ColumnName(c);
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          ((target[c] == kFields && f.column == name ? (void)(target[c] = idx) : (void)0, ++idx), ...);
        },
        fields);
  }
  std::vector<R> out;
  while (rows->Next()) {
    if (cb) cb();
    R record{};
    for (int c = 0; c < n; ++c) {
      dbtools::Value v = rows->Get(c);
      util::Error err;
      if (target[c] == kFields) {
        Discard d;
        err = Scan(v, d);
      } else {
        std::size_t idx = 0;
        std::apply(
            [&](const auto&... f) {
              ((idx++ == target[c] ? (void)(err = Scan(v, record.*(f.member))) : (void)0), ...);
            },
            fields);
      }
      if (err) return util::Fail(err);
    }
    out.push_back(std::move(record));
  }
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

}  // namespace utils
