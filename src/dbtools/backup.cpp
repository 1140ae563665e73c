#include "dbtools/backup.hpp"

#include <chrono>
#include <thread>

#include "dbtools/bulk_settings.hpp"
#include "dbtools/pool.hpp"
#include "util/format.hpp"

namespace dbtools {

util::Error CopyDatabase(sqlite3* from, sqlite3* to) {
  // The copied pages spill to the file as they come instead of all waiting in memory,
  // new and zeroed, until the end.
  const BulkSettings bulk(to);
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) return util::Errorf("error starting database copy: %s", sqlite3_errmsg(to));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return util::Errorf("error copying database: %s", sqlite3_errstr(rc));
  if (finish != SQLITE_OK) return util::Errorf("error copying database: %s", sqlite3_errmsg(to));
  return {};
}

}  // namespace dbtools
