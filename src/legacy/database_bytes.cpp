/*
 * Wraps an open file as database bytes: its size is read once here, and read_at keeps a reference
 * to the file, so the file must outlive the result.
 */
#include "legacy/database_bytes.hpp"

namespace legacy {

util::Result<DatabaseBytes> DatabaseBytes::OfFile(util::File& file) {
  auto size = file.Size();
  if (!size) return util::Fail(size.error());
  return DatabaseBytes{*size, [&file](std::span<char> buf, std::int64_t offset) { return file.ReadFullAt(buf, offset); }};
}

}  // namespace legacy
