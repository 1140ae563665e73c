/*
 * Wraps a POSIX descriptor in a move-only File that closes it on destruction, and turns each
 * failed system call into a PathError carrying the operation, the path and errno. Every open goes
 * through OpenWith, which adds O_CLOEXEC and retries on EINTR. Reads loop until the buffer is full
 * or the file ends, and writes loop until every byte is out.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {

const Error& ErrNotExist() {
  // A function-local static is one node for the program's life; copies share it, so Is() matches
  // it through any wrapping.
  static const Error e("file does not exist");
  return e;
}

const Error& ErrExist() {
  static const Error e("file already exists");
  return e;
}

const Error& ErrEOF() {
  static const Error e("EOF");
  return e;
}

namespace {

Result<File> OpenWith(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    // The loop opens again when a signal interrupts the call before it completes.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return File(fd, path);
}

}  // namespace

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf. System error texts
  // read in lower case inside our messages ("no such file or directory").
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // Only a first ASCII capital letter is lowered; text that starts otherwise is returned as given.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error PathError(std::string_view op, const std::filesystem::path& path, int errnum) {
  std::string text = std::string(op) + " " + path.string() + ": " + ErrnoText(errnum);
  // Errno() still finds errnum on the outer node, while the sentinel cause lets Is(ErrNotExist())
  // or Is(ErrExist()) succeed.
  if (errnum == ENOENT) return Error::System(std::move(text), errnum, ErrNotExist());
  if (errnum == EEXIST) return Error::System(std::move(text), errnum, ErrExist());
  return Error::System(std::move(text), errnum);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed before taking the other's; the source is left at -1, so its
    // destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::Open(const std::filesystem::path& path) { return OpenWith(path, O_RDONLY, 0); }

Result<File> File::OpenRegular(const std::filesystem::path& path) {
  // O_NONBLOCK makes the open itself return at once for a FIFO without a writer, so the type check
  // below can refuse it; the flag is cleared afterwards for regular files.
  auto file = OpenWith(path, O_RDONLY | O_NONBLOCK, 0);
  if (!file) return file;
  struct stat st {};
  // On these failures the opened File is destroyed on return, which closes the descriptor.
  if (::fstat(file->Fd(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Error("open " + path.string() + ": not a regular file"));
  const int flags = ::fcntl(file->Fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file->Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(PathError("open", path, errno));
  }
  return file;
}

Result<File> File::Create(const std::filesystem::path& path, mode_t mode) {
  return OpenWith(path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

Result<File> File::CreateNew(const std::filesystem::path& path, mode_t mode) {
  return OpenWith(path, O_RDWR | O_CREAT | O_EXCL, mode);
}

Result<std::size_t> File::ReadFull(std::span<char> buf) {
  if (fd_ < 0) return Fail(PathError("read", path_, EBADF));
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::read(fd_, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path_, errno));
    }
    // A zero-byte read is the end of the file, so a short count means the file ended.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::size_t> File::ReadFullAt(std::span<char> buf, std::int64_t offset) {
  if (fd_ < 0) return Fail(PathError("read", path_, EBADF));
  std::size_t done = 0;
  while (done < buf.size()) {
    // pread leaves the shared file position alone; offset advances locally, so a partial read
    // resumes where it stopped.
    const ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path_, errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    offset += n;
  }
  return done;
}

Error File::Write(std::string_view bytes) {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    // write may take fewer bytes than asked; the rest goes out on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error File::WriteAt(std::string_view bytes, std::int64_t offset) {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Result<std::int64_t> File::Size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return Fail(PathError("stat", path_, errno));
  return static_cast<std::int64_t>(info.st_size);
}

Result<std::int64_t> File::Tell() {
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return Fail(PathError("seek", path_, errno));
  return static_cast<std::int64_t>(pos);
}

Error File::Seek(std::int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return PathError("seek", path_, errno);
  return {};
}

Error File::Sync() {
  if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
  return {};
}

Error File::Close() {
  if (fd_ < 0) return PathError("close", path_, EBADF);
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports an error.
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return {};
}

Result<std::uint64_t> AvailableSpace(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return Fail(PathError("statvfs", path, errno));
  // f_bavail counts blocks free to unprivileged users in units of f_frsize; for example, 1000
  // blocks of 4096 bytes give 4,096,000 bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace util
