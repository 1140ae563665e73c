/*
 * Implements Error as a shared, immutable chain of nodes, each holding a message, an optional
 * cause, a library code and an errno. Code(), Errno() and Is() walk the chain from the outermost
 * node inward, and the first two return the first non-zero value they meet.
 */
#include "util/error.hpp"

namespace util {

Error::Error(std::string message) : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr, 0, 0})) {}

Error::Error(std::string message, Error cause)
    : rep_(std::make_shared<Rep>(Rep{std::move(message), std::move(cause.rep_), 0, 0})) {}

Error::Error(std::string message, int code) : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr, code, 0})) {}

Error Error::System(std::string message, int errnum, Error cause) {
  return Error(std::make_shared<Rep>(Rep{std::move(message), std::move(cause.rep_), 0, errnum}));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

Error Error::Cause() const { return rep_ ? Error(rep_->cause) : Error(); }

int Error::Code() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->code != 0) return r->code;
  }
  return 0;
}

int Error::Errno() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->errnum != 0) return r->errnum;
  }
  return 0;
}

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error. Otherwise a match means the same node pointer, so
  // two errors with equal text never match.
  if (!target.rep_) return !rep_;
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r == target.rep_.get()) return true;
  }
  return false;
}

}  // namespace util
