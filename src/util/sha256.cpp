#include "util/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace util {

namespace {

// Only a failed allocation makes OpenSSL's SHA-256 fail; a wrong digest is no way out.
void Check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  Check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(std::string_view bytes) { Check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size())); }

Sha256::Digest Sha256::Final() {
  Digest digest;
  unsigned int size = 0;
  Check(EVP_DigestFinal_ex(ctx_, digest.data(), &size));
  Check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
  return digest;
}

Sha256::Digest Sha256::Of(std::string_view bytes) {
  Digest digest;
  unsigned int size = 0;
  Check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr));
  return digest;
}

}  // namespace util
