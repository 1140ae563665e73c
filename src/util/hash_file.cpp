/*
 * Hashes a file's bytes with SHA-256 in 1 MiB reads and encodes the digest as standard Base64 with
 * libsodium.
 */
#include "util/hash_file.hpp"

#include <sodium.h>

#include <vector>

#include "util/file.hpp"
#include "util/format.hpp"
#include "util/sha256.hpp"

namespace util {

std::string Base64Encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length libsodium reports includes room for the NUL that it writes.
  out.pop_back();  // the terminating NUL
  return out;
}

Result<std::string> HashFile(const std::filesystem::path& path) {
  auto file = File::Open(path);
  if (!file) return Fail(Errorf("error opening file to hash: %w", file.error()));
  Sha256 hash;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = file->ReadFull(buf);
    if (!n) return Fail(Errorf("error hashing file: %w", n.error()));
    hash.Update(std::string_view(buf.data(), *n));
    // A short count means the file ended; a file whose size is an exact multiple of the buffer
    // ends with one extra empty read.
    if (*n < buf.size()) break;
  }
  return Base64Encode(DigestBytes(hash.Final()));
}

}  // namespace util
