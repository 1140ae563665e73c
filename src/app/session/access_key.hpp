#pragma once

// The user's cloud access key, kept in "access_key" in the session folder
// (~/.config/ombrel-vexlor/), readable by the user alone. The key is never
// logged and never part of an error text.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace session {

inline constexpr std::string_view kAccessKeyFileName = "access_key";
inline constexpr std::size_t kMaxAccessKeyLength = 1024;

class AccessKeyStore {
 public:
  // A store for the given file; its folder must exist.
  explicit AccessKeyStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The store beside the session file.
  static util::Result<std::unique_ptr<AccessKeyStore>> Create();

  // The key, empty when none is stored. A file that others could read is made
  // readable by the user alone first.
  util::Result<std::string> Get();
  bool HasKey();
  // Stores the key (surrounding blanks removed): written to a new file (mode 0600)
  // beside the old one, flushed and renamed over it. An empty key removes it.
  util::Error Set(std::string_view key);

  const std::filesystem::path& Path() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mu_;
  std::optional<std::string> cached_;
};

}  // namespace session
