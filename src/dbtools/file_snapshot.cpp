#include "dbtools/file_snapshot.hpp"

#include <chrono>
#include <cstdint>
#include <thread>

#include "util/format.hpp"

namespace dbtools {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

// Copies the log back into the file while the caller holds the write lock, so that no new
// frame arrives; true when every frame is in the file (or the database keeps no log).
//
// A connection that has not read the database since another one switched it to WAL does
// not know the log yet: its checkpoint answers (0, -1, -1) as if there were none. So the
// checkpoint runs on a connection that has just read the database, and an unknown answer
// counts as "in the file" only when that connection confirms there is no log.
util::Result<bool> LogCopiedBack(const util::Context& ctx, Pool& pool) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return util::Fail(conn.error());
  if (auto read = conn->QueryRow(ctx, "SELECT count(*) FROM sqlite_master"); !read) return util::Fail(read.error());
  auto row = conn->QueryRow(ctx, "PRAGMA wal_checkpoint(PASSIVE)");
  if (!row) return util::Fail(row.error());
  if (row->size() < 3) return util::Fail(util::Error("unexpected checkpoint result"));
  const bool busy = (*row)[0].AsInt() != 0;
  const std::int64_t logged = (*row)[1].AsInt();
  const std::int64_t copied = (*row)[2].AsInt();
  if (logged >= 0 && copied >= 0) return logged == copied;
  // Another connection's checkpoint (an automatic one after its commit) holds the log:
  // try again once it is done.
  if (busy) return false;
  auto mode = conn->QueryRow(ctx, "PRAGMA journal_mode");
  if (!mode) return util::Fail(mode.error());
  if (mode->empty() || mode->front().AsText() == "wal") {
    return util::Fail(util::Error("the database's log could not be checkpointed"));
  }
  return true;
}

}  // namespace

util::Result<Tx> BeginFileSnapshot(const util::Context& ctx, Pool& pool) {
  const auto give_up = std::chrono::steady_clock::now() + kGiveUpAfter;
  for (;;) {
    auto writer = pool.BeginImmediate(ctx);
    if (!writer) return util::Fail(util::WrapErr(writer.error(), "error pausing writers for a snapshot"));
    auto copied = LogCopiedBack(ctx, pool);
    if (!copied) return util::Fail(util::WrapErr(copied.error(), "error checkpointing for a snapshot"));
    if (*copied) {
      // With the log fully in the file and writers paused, a reader starting now reads
      // the file alone, and its read lock keeps checkpoints out until it ends.
      auto reader = pool.Begin(ctx);
      if (!reader) return util::Fail(reader.error());
      if (auto r = reader->QueryRow(ctx, "SELECT count(*) FROM sqlite_master"); !r) return util::Fail(r.error());
      if (util::Error err = writer->Rollback()) return util::Fail(err);
      return std::move(*reader);
    }
    // Readers of older snapshots hold part of the log, or another checkpoint runs: wait for
    // them without blocking writers.
    if (util::Error err = writer->Rollback()) return util::Fail(err);
    if (std::chrono::steady_clock::now() > give_up) {
      return util::Fail(util::Error("database busy: readers kept the log from being checkpointed"));
    }
    if (util::Error err = ctx.Err()) return util::Fail(err);
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace dbtools
