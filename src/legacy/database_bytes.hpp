#pragma once

// The bytes of a database to pack, wherever they come from: a file, or the pages one
// read transaction sees.

#include <cstdint>
#include <functional>
#include <span>

#include "legacy/container.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

struct DatabaseBytes {
  std::int64_t size = 0;
  // Fills buf from offset on; fewer bytes only at the end.
  std::function<util::Result<std::size_t>(std::span<char> buf, std::int64_t offset)> read_at;

  // The bytes of an open file, read at offsets without moving its position.
  static util::Result<DatabaseBytes> OfFile(util::File& file);
};

// PackOpenDatabase from the bytes db reads.
util::Error PackDatabaseBytes(const DatabaseBytes& db, util::File& out, const PackProgress& progress = {},
                              PackMemo* memo = nullptr);

}  // namespace legacy
