#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace util {

// An error value: a message and an optional wrapped cause. A default-constructed
// Error is "no error". Copies share identity, so a sentinel can be recognised
// through any number of wrapping layers with Is().
class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  Error(std::string message, Error cause);
  // An error that carries a numeric code of the library it comes from (SQLite's result code).
  Error(std::string message, int code);
  // The error of a failed system call, keeping its errno value.
  static Error System(std::string message, int errnum, Error cause = {});

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text, the causes' texts included.
  const std::string& Message() const;
  // The wrapped cause; an empty Error when there is none.
  Error Cause() const;
  // The code of the first error in the chain that carries one; 0 when none does.
  int Code() const;
  // The errno of the first error in the chain that carries one; 0 when none does.
  int Errno() const;
  // True when this error or any of its causes is the very same error as target.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Rep> cause;
    int code = 0;
    int errnum = 0;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace util
