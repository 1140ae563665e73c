#pragma once

#include "dbtools/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace dbtools {

// A read transaction that sees exactly the database file: while it is open no checkpoint
// copies the write-ahead log back into the file, so the file's bytes stay a consistent
// snapshot that can be copied as they are. Writers go on appending to the log; readers are
// not held up. Opening it pauses writers for a moment (the log is copied back under the
// write lock); it waits while readers of older snapshots or another connection's checkpoint
// keep the log from being copied back, and fails when that lasts 30 seconds.
// Needs two connections of the pool.
util::Result<Tx> BeginFileSnapshot(const util::Context& ctx, Pool& pool);

}  // namespace dbtools
