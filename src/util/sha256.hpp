#pragma once

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them
// (about four times libsodium's portable code on large inputs).

#include <array>
#include <memory>
#include <string_view>

struct evp_md_ctx_st;

namespace util {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given so far; the hash then starts again from nothing.
  Digest Final();

  static Digest Of(std::string_view bytes);

 private:
  evp_md_ctx_st* ctx_;
};

// The digest's bytes as a string.
inline std::string_view DigestBytes(const Sha256::Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace util
