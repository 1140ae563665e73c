#include "util/hash_file.hpp"

#include <sodium.h>

#include <vector>

#include "util/file.hpp"
#include "util/format.hpp"

namespace util {

std::string Base64Encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<std::string> HashFile(const std::filesystem::path& path) {
  auto file = File::Open(path);
  if (!file) return Fail(Errorf("error opening file to hash: %w", file.error()));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = file->ReadFull(buf);
    if (!n) return Fail(Errorf("error hashing file: %w", n.error()));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()), *n);
    if (*n < buf.size()) break;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace util
