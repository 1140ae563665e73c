#pragma once

// Binds a feature's operations to the dispatcher: a free operation over App&, or a
// member of App, becomes the page operation of that name. The first error is kept.

#include <string>
#include <type_traits>
#include <utility>

#include "app/core/app.hpp"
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
    Keep(dispatcher_.Bind(std::move(name), std::forward<F>(fn)));
  }

  App& app() { return *app_; }
  util::Error Error() const { return error_; }

 private:
  void Keep(util::Error err) {
    if (!error_) error_ = std::move(err);
  }

  host::Dispatcher& dispatcher_;
  App* app_;
  util::Error error_;
};

}  // namespace app
