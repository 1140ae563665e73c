#pragma once

// Binds a feature's operations to the dispatcher: a free operation over App&, or a
// member of App, becomes the page operation of that name. The first error is kept.
// Free operations and callables run with the project open at their start pinned
// (project_pin.hpp); the members of App are the lifecycle and state operations, which
// take the open project themselves.

#include <string>
#include <type_traits>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/project_pin.hpp"
#include "host/dispatcher.hpp"
#include "util/error.hpp"

namespace app {

class OperationBinder {
 public:
  OperationBinder(host::Dispatcher& dispatcher, App& app) : dispatcher_(dispatcher), app_(&app) {}

  // A free operation whose first parameter is the application.
  template <typename R, typename... A>
  void operator()(std::string name, R (*operation)(App&, A...)) {
    Keep(dispatcher_.Bind(std::move(name), [app = app_, operation](std::decay_t<A>... args) -> R {
      ProjectPin pin(*app);
      return operation(*app, std::move(args)...);
    }));
  }

  // A member of the application.
  template <typename M>
  requires std::is_member_function_pointer_v<M>
  void operator()(std::string name, M member) { Keep(dispatcher_.Bind(std::move(name), app_, member)); }

  // Any callable, for the few operations that adapt their arguments.
  template <typename F>
  requires(!std::is_pointer_v<std::decay_t<F>> && !std::is_member_function_pointer_v<std::decay_t<F>>) void operator()(
      std::string name, F&& fn) {
    Keep(dispatcher_.Bind(std::move(name), Pinned(std::forward<F>(fn), &std::decay_t<F>::operator())));
  }

  App& app() { return *app_; }
  util::Error Error() const { return error_; }

 private:
  template <typename F, typename R, typename C, typename... A>
  auto Pinned(F&& fn, R (C::*)(A...) const) {
    return [app = app_, fn = std::forward<F>(fn)](A... args) -> R {
      ProjectPin pin(*app);
      return fn(std::forward<A>(args)...);
    };
  }

  void Keep(util::Error err) {
    if (!error_) error_ = std::move(err);
  }

  host::Dispatcher& dispatcher_;
  App* app_;
  util::Error error_;
};

}  // namespace app
