/*
 * Runs a list of statements in one pool transaction, stopping and rolling back at the first
 * failure.
 */
#include "dbtools/do_many_queries.hpp"

#include "util/format.hpp"

namespace dbtools {

util::Error DoManyQueries(Pool& pool, std::span<const std::string> queries) {
  const util::Context ctx = util::Context::Background();
  auto tx = pool.Begin(ctx);
  if (!tx) return util::WrapErr(tx.error(), "error beginning transaction");
  for (const std::string& q : queries) {
    auto r = tx->Exec(ctx, q);
    if (!r) {
      util::Error err = util::WrapErr(r.error(), "error executin query (%s)", q);
      // A failed rollback wraps the statement's error, so both errors reach the caller.
      if (util::Error rb = tx->Rollback())
        return util::WrapErr(err, "error performing rollback on transaction (%v)", rb);
      return err;
    }
  }
  if (util::Error e = tx->Commit()) return util::WrapErr(e, "error committing transaction");
  return {};
}

}  // namespace dbtools
