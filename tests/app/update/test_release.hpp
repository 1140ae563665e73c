/*
 * Builds signing material for the updater tests with libsodium. NewKeyPair makes an Ed25519 key
 * pair and keeps the public half as Base64. Sign signs content through libsodium's multi-part API,
 * and Sha256Base64 gives the Base64 SHA-256 digest. ManifestFor assembles a manifest JSON with one
 * linux/amd64 artifact whose size and digest come from the same content and whose signature is
 * empty. A test then signs that content with Sign and stores the result in the artifact.
 */
#pragma once

// Keys, signatures and manifests for the updater tests.

#include <sodium.h>

#include <string>

#include <nlohmann/json.hpp>

#include "util/hash_file.hpp"

namespace updatetest {

struct KeyPair {
  std::string public_key;  // Base64
  // The secret key stays as raw bytes because Sign hands it straight to libsodium.
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
};

inline KeyPair NewKeyPair() {
  // sodium_init returns a negative value only on failure, and no libsodium call may run before it
  // succeeds, so the tests abort rather than continue.
  if (sodium_init() < 0) abort();
  KeyPair k;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(pk, k.secret);
  k.public_key = util::Base64Encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
  return k;
}

// The Ed25519ph signature of content, in Base64.
inline std::string Sign(const KeyPair& key, const std::string& content) {
  crypto_sign_state state;
  // The init/update/final sequence signs a SHA-512 prehash of the whole content (Ed25519ph). Its
  // signature therefore differs from a one-shot signature of the same bytes.
  crypto_sign_init(&state);
  crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_final_create(&state, sig, nullptr, key.secret);
  return util::Base64Encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
}

inline std::string Sha256Base64(const std::string& content) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return util::Base64Encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// A manifest offering one artifact; the caller adjusts its fields.
inline nlohmann::json ManifestFor(const std::string& version, const std::string& url, const std::string& content) {
  // The size is cast to int64 so the JSON holds a signed integer. The empty signature leaves the
  // artifact unsigned until a caller fills it in.
  return {
      {"schemaVersion", 1},
      {"version", version},
      {"name", "Release " + version},
      {"notes", "Faster imports.\nFewer clicks."},
      {"publishedAt", "2026-12-01T10:00:00Z"},
      {"artifacts",
       {{{"url", url},
         {"platform", "linux"},
         {"arch", "amd64"},
         {"filename", "ombrel-vexlor"},
         {"filetype", "executable"},
         {"size", static_cast<std::int64_t>(content.size())},
         {"digestAlgo", "sha256"},
         {"digest", Sha256Base64(content)},
         {"signatureAlgo", "ed25519ph"},
         {"signature", ""}}}},
  };
}

}  // namespace updatetest
