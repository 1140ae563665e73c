/*
 * Opens a zip archive read-only through libzip and hands out its entries as streams whose inflated
 * size is capped by ZipLimits. OpenEntry finds a name case-insensitively after dropping leading
 * slashes, checks the sizes the archive declares, and returns a ZipEntry that owns the libzip file
 * handle. Each Read then checks the running byte count against the same caps, so an entry whose
 * declared size is false still stops at the limit. ZipArchive and ZipEntry are move-only owners: a
 * moved-from object holds a null handle, and its destructor closes nothing.
 */
#include "app/dataimport/zip_archive.hpp"

#include <zip.h>

#include <cerrno>
#include <vector>

#include "util/file.hpp"
#include "util/format.hpp"

namespace dataimport {

namespace {

// Turns a libzip error code, such as the one zip_open reports, into its message; the zip_error_t
// is set up and released here so nothing stays allocated.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Strips every leading "/", so "/xl/workbook.xml" and "xl/workbook.xml" name the same entry; a
// name made only of slashes becomes empty.
std::string_view EntryName(std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  return name;
}

// The caps of ZipLimits for an entry of size inflated bytes (compressed 0 when unknown).
util::Error CheckSize(const std::string& name, std::uint64_t size, std::uint64_t compressed, const ZipLimits& limits) {
  // Any size beyond max_entry_bytes (2 GiB by default) fails, however well it compresses.
  if (size > limits.max_entry_bytes) {
    return util::Errorf("zip entry %s inflates to more than %d bytes", name, limits.max_entry_bytes);
  }
  // The ratio applies only when the compressed size is known and the inflated size is above
  // ratio_floor. With the defaults, 2 MiB from 1 KiB is ratio 2048 and fails, while 512 KiB from 1
  // byte passes because it is under the 1 MiB floor; the division rounds down.
  if (compressed > 0 && size > limits.ratio_floor && size / compressed > limits.max_ratio) {
    return util::Errorf("zip entry %s has a compression ratio above %d", name, limits.max_ratio);
  }
  return {};
}

}  // namespace

// The moved-to entry takes the running count read_ too, so it keeps enforcing the caps from where
// the other stopped.
ZipEntry::ZipEntry(ZipEntry&& other) noexcept
    : file_(other.file_),
      name_(std::move(other.name_)),
      limits_(other.limits_),
      compressed_(other.compressed_),
      read_(other.read_) {
  other.file_ = nullptr;
}

// The entry's own handle is closed before it takes the other's; the self-check keeps a self-move
// from closing the handle it would keep.
ZipEntry& ZipEntry::operator=(ZipEntry&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = other.file_;
    name_ = std::move(other.name_);
    limits_ = other.limits_;
    compressed_ = other.compressed_;
    read_ = other.read_;
    other.file_ = nullptr;
  }
  return *this;
}

ZipEntry::~ZipEntry() {
  if (file_ != nullptr) zip_fclose(file_);
}

util::Result<std::size_t> ZipEntry::Read(std::span<char> buf) {
  // A moved-from entry reads as already ended instead of failing.
  if (file_ == nullptr) return std::size_t{0};
  const zip_int64_t n = zip_fread(file_, buf.data(), buf.size());
  if (n < 0) return util::Fail(util::Errorf("error reading %s: %s", name_, zip_file_strerror(file_)));
  // The cap is checked after the bytes are already in buf, so a call that crosses it fails and the
  // caller must drop what that call delivered.
  read_ += static_cast<std::uint64_t>(n);
  if (util::Error err = CheckSize(name_, read_, compressed_, limits_)) return util::Fail(err);
  return static_cast<std::size_t>(n);
}

util::Result<std::string> ZipEntry::ReadAll() {
  std::string out;
  // Reads in 64 KiB steps until Read returns 0; any failure, including a cap reached midway,
  // discards everything gathered so far.
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = Read(buf);
    if (!n) return util::Fail(n.error());
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(other.archive_), limits_(other.limits_) {
  other.archive_ = nullptr;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = other.archive_;
    limits_ = other.limits_;
    other.archive_ = nullptr;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

util::Result<ZipArchive> ZipArchive::Open(const std::string& path, const ZipLimits& limits) {
  // Opened first through the file layer, so that a missing file reads as one.
  auto probe = util::File::Open(path);
  if (!probe) return util::Fail(probe.error());
  // zip_open reports its failure through code, which becomes the message of the returned error.
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return util::Fail(util::Errorf("zip: %s", ZipErrorText(code)));
  return ZipArchive(archive, limits);
}

bool ZipArchive::Has(std::string_view name) const {
  // The lookup uses ZIP_FL_NOCASE, so "XL/Workbook.xml" finds "xl/workbook.xml".
  const std::string key(EntryName(name));
  return zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE) >= 0;
}

util::Result<ZipEntry> ZipArchive::OpenEntry(std::string_view name) const {
  const std::string key(EntryName(name));
  const zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return util::Fail(util::Errorf("zip entry %s not found", key));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return util::Fail(util::Errorf("error reading %s: %s", key, zip_strerror(archive_)));
  }
  // A reported compressed size of 0 is raised to 1 so the ratio check never divides by zero; an
  // unreported size stays 0, which switches the ratio check off.
  const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? std::max<zip_uint64_t>(st.comp_size, 1) : 0;
  // The declared size is checked only when libzip reports one; otherwise only the running check in
  // Read guards the entry.
  if ((st.valid & ZIP_STAT_SIZE) != 0) {
    if (util::Error err = CheckSize(key, st.size, compressed, limits_)) return util::Fail(err);
  }
  zip_file* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return util::Fail(util::Errorf("error opening %s: %s", key, zip_strerror(archive_)));
  // The sizes are checked again while reading: the declared size may lie.
  return ZipEntry(file, key, limits_, compressed);
}

}  // namespace dataimport
