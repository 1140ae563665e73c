/*
 * Runs statements in one transaction from the pool: it commits after all succeed, and rolls back
 * at the first failing statement, whose text goes into the error.
 */
#include "util/do_many_queries.hpp"

#include "util/format.hpp"

namespace util {

Error DoManyQueries(dbtools::Pool& pool, std::span<const std::string> queries) {
  const Context ctx = Context::Background();
  auto tx = pool.Begin(ctx);
  if (!tx) return WrapErr(tx.error(), "error beginning transaction");
  for (const std::string& q : queries) {
    auto r = tx->Exec(ctx, q);
    if (!r) {
      Error err = WrapErr(r.error(), "error executin query (%s)", q);
      if (Error rb = tx->Rollback()) return WrapErr(err, "error performing rollback on transaction (%v)", rb);
      return err;
    }
  }
  // An empty list reaches this point at once, so it begins and commits an empty transaction.
  if (Error e = tx->Commit()) return WrapErr(e, "error committing transaction");
  return {};
}

}  // namespace util
