#pragma once

#include <filesystem>
#include <memory>

#include "util/error.hpp"
#include "util/file.hpp"

namespace tmpfiles {

// A source of temporary files. Each file is new, created exclusively and readable by
// the user alone; the caller owns it and removes it.
class TempLocationProvider {
 public:
  virtual ~TempLocationProvider() = default;
  // A new file, open for reading and writing.
  virtual util::Result<util::File> GetTempFile() = 0;
  // The path of a new, closed, empty file.
  virtual util::Result<std::filesystem::path> GetTempFileName() = 0;
};

// Creates "tmpfile_<random digits>" files in base.
class tmpProvider final : public TempLocationProvider {
 public:
  explicit tmpProvider(std::filesystem::path base) : base_(std::move(base)) {}
  util::Result<util::File> GetTempFile() override;
  util::Result<std::filesystem::path> GetTempFileName() override;
  const std::filesystem::path& Base() const { return base_; }

 private:
  std::filesystem::path base_;
};

std::unique_ptr<TempLocationProvider> NewTempProvider(std::filesystem::path base);

}  // namespace tmpfiles
