/*
 * Creates files with random names for temporary use. CreateTemp draws a number from a per-thread
 * Mersenne Twister, seeded once from std::random_device, and creates the file exclusively with
 * mode 0600. TempFileName uses it only to reserve a name, and TempDir serves both when no folder
 * is given.
 */
#include "util/temp_file.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "util/format.hpp"

namespace util {

namespace {

std::uint32_t RandomNumber() {
  thread_local std::mt19937 engine([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
  }());
  return static_cast<std::uint32_t>(engine());
}

}  // namespace

std::filesystem::path TempDir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // Falls back to /tmp when the library reports an error or an empty path.
  if (ec || dir.empty()) return "/tmp";
  return dir;
}

Result<File> CreateTemp(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
  const std::filesystem::path base = dir.empty() ? TempDir() : dir;
  Error last;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::filesystem::path path =
        base / (std::string(prefix) + std::to_string(RandomNumber()) + std::string(suffix));
    auto file = File::CreateNew(path, 0600);
    if (file) return file;
    last = file.error();
    // Only a name clash leads to another try, up to 10000 tries in all; any other error is
    // returned at once.
    if (!last.Is(ErrExist())) break;
  }
  return Fail(last);
}

Result<std::filesystem::path> TempFileName(const std::filesystem::path& dir, std::string_view prefix) {
  auto file = CreateTemp(dir, prefix);
  if (!file) return Fail(WrapErr(file.error(), "error creating temp file"));
  std::filesystem::path path = file->Path();
  if (Error err = file->Close()) return Fail(WrapErr(err, "error closing temp file (%s)", path));
  return path;
}

}  // namespace util
