#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "util/error.hpp"

namespace util {

// A cancellation scope that is passed down to work which may be stopped:
// cancelling a context cancels every context derived from it. Contexts also
// carry a deadline and named values. Copies share the same scope; all
// operations are thread-safe.
class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  // The root: never cancelled, no deadline, no values.
  static Context Background();

  // Empty while the context is live; Canceled(), DeadlineExceeded() or the cause
  // given to the cancel once it is done.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // Blocks until the context is done or the timeout passes; true when done.
  bool WaitFor(Clock::duration timeout) const;

  // The value stored under key by this context or its nearest ancestor that has one.
  const std::any* Value(const std::string& key) const;
  template <typename T>
  const T* ValueAs(const std::string& key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  friend Context WithValue(const Context& parent, std::string key, std::any value);
  friend void CancelWithCause(const Context& ctx, const Error& cause);
  std::shared_ptr<State> state_;
};

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent);
std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);
Context WithValue(const Context& parent, std::string key, std::any value);

const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

}  // namespace util
