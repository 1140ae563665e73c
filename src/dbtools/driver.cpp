#include "dbtools/driver.hpp"

#include <sqlite3.h>

#include "dbtools/utf8ci.hpp"
#include "util/format.hpp"

namespace dbtools {

namespace {

int CollateUTF8CI(void*, int na, const void* a, int nb, const void* b) {
  return CompareUTF8CI(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                       std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}

}  // namespace

util::Error ConnectHook(sqlite3* db) {
  if (sqlite3_create_collation_v2(db, "UTF8CI", SQLITE_UTF8, nullptr, CollateUTF8CI, nullptr) != SQLITE_OK) {
    util::Error cause(sqlite3_errmsg(db));
    return util::Errorf("error registering collation: %w", cause);
  }
  return {};
}

}  // namespace dbtools
