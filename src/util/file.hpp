#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// Causes recognised through Is(): a missing file, an existing file, the end of a file.
const Error& ErrNotExist();  // "file does not exist"
const Error& ErrExist();     // "file already exists"
const Error& ErrEOF();       // "EOF"

// The system's text for an errno value.
std::string ErrnoText(int errnum);

// The error of a failed system call on a path: "<op> <path>: <reason>", keeping errnum
// (Errno()). ENOENT wraps ErrNotExist() and EEXIST wraps ErrExist().
Error PathError(std::string_view op, const std::filesystem::path& path, int errnum);

// An open file descriptor and the path it was opened with; closed on destruction.
class File {
 public:
  File() = default;
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Read only.
  static Result<File> Open(const std::filesystem::path& path);
  // Read only, a regular file alone: a pipe, device or folder is refused at once instead
  // of blocking the caller (opening a FIFO without a writer would wait for one).
  static Result<File> OpenRegular(const std::filesystem::path& path);
  // Read and write; created with mode (before the umask) when missing, else emptied.
  static Result<File> Create(const std::filesystem::path& path, mode_t mode = 0600);
  // Read and write; fails with ErrExist() when the path exists.
  static Result<File> CreateNew(const std::filesystem::path& path, mode_t mode = 0600);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::filesystem::path& Path() const { return path_; }

  // Reads until buf is full or the file ends; the count read (0 at the end).
  Result<std::size_t> ReadFull(std::span<char> buf);
  // ReadFull from offset, without moving the current position.
  Result<std::size_t> ReadFullAt(std::span<char> buf, std::int64_t offset);
  // Writes all bytes at the current position.
  Error Write(std::string_view bytes);
  // Writes all bytes at offset without moving the current position.
  Error WriteAt(std::string_view bytes, std::int64_t offset);
  // The file's size in bytes.
  Result<std::int64_t> Size();
  Result<std::int64_t> Tell();
  Error Seek(std::int64_t offset);
  Error Sync();
  Error Close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Bytes an unprivileged user may still write on the file system holding path.
Result<std::uint64_t> AvailableSpace(const std::filesystem::path& path);

}  // namespace util
