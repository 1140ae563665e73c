#pragma once

// Reading the entries of a zip archive as streams, with caps against entries that
// inflate without bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

struct zip;
struct zip_file;

namespace dataimport {

struct ZipLimits {
  // Most bytes any entry may inflate to.
  std::uint64_t max_entry_bytes = std::uint64_t{2} << 30;
  // Largest inflated-to-compressed ratio, checked for entries beyond ratio_floor bytes.
  std::uint64_t max_ratio = 1000;
  std::uint64_t ratio_floor = std::uint64_t{1} << 20;
};

class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept;
  ZipEntry& operator=(ZipEntry&&) noexcept;
  ~ZipEntry();

  // Reads inflated bytes into buf; 0 at the end of the entry.
  util::Result<std::size_t> Read(std::span<char> buf);
  // The whole rest of the entry.
  util::Result<std::string> ReadAll();

 private:
  friend class ZipArchive;
  ZipEntry(zip_file* file, std::string name, const ZipLimits& limits, std::uint64_t compressed)
      : file_(file), name_(std::move(name)), limits_(limits), compressed_(compressed) {}
  zip_file* file_ = nullptr;
  std::string name_;
  ZipLimits limits_;
  std::uint64_t compressed_ = 0;  // 0 when unknown
  std::uint64_t read_ = 0;
};

class ZipArchive {
 public:
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  static util::Result<ZipArchive> Open(const std::string& path, const ZipLimits& limits = {});

  // True when the archive holds the entry (letter case and a leading "/" ignored).
  bool Has(std::string_view name) const;
  util::Result<ZipEntry> OpenEntry(std::string_view name) const;

 private:
  ZipArchive(zip* archive, ZipLimits limits) : archive_(archive), limits_(limits) {}
  zip* archive_ = nullptr;
  ZipLimits limits_;
};

}  // namespace dataimport
