#pragma once

// Binds a feature's operations to the dispatcher: a free operation over App&, or a
// member of App, becomes the page operation of that name. The first error is kept.
//
// Every operation passes the change gate for its whole run (change_gate.hpp) as the kind
// OperationGate names: reads beside the running change, each in one read transaction,
// every other operation as a change, one at a time. Free operations and callables run with the project open at their start
// pinned (project_pin.hpp); the members of App are the lifecycle and state operations,
// which take the open project themselves.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/project_pin.hpp"
#include "app/core/read_pass.hpp"
#include "host/dispatcher.hpp"
#include "util/error.hpp"

namespace app {

// How an operation passes the gate. None: it never touches the open project, or it passes
// the gate itself once it has what it asks a person for (a file dialog), or it saves or
// replaces the project (a change or a switch of its own), or it must answer while a change
// waits. Read: it only reads the project and never writes it, in one transaction. Change:
// anything else, an operation not named included.
enum class OperationGateKind { None, Read, Change };
OperationGateKind OperationGate(std::string_view operation);
// The operations that pass as reads.
std::vector<std::string> ReadOperationNames();

namespace detail {

// The pass an operation holds while it runs: a read reads in one transaction (read_pass.hpp).
struct OperationPass {
  std::optional<ChangeGate::Pass> change;
  std::optional<ReadPass> read;
};
inline void EnterOperation(App& app, OperationGateKind kind, OperationPass& pass) {
  switch (kind) {
    case OperationGateKind::Read:
      pass.read.emplace(app);
      break;
    case OperationGateKind::Change:
      pass.change.emplace(app.Changes().EnterChange());
      break;
    case OperationGateKind::None:
      break;
  }
}

template <typename R, typename Args>
struct GatedCall;

template <typename R, typename... A>
struct GatedCall<R, std::tuple<A...>> {
  template <typename F>
  static auto Make(App* app, OperationGateKind gate, bool pin, F fn) {
    return [app, gate, pin, fn = std::move(fn)](A... args) -> R {
      OperationPass pass;
      EnterOperation(*app, gate, pass);
      std::optional<ProjectPin> pinned;
      if (pin) pinned.emplace(*app);
      return fn(std::move(args)...);
    };
  }
};

}  // namespace detail

class OperationBinder {
 public:
  OperationBinder(host::Dispatcher& dispatcher, App& app) : dispatcher_(dispatcher), app_(&app) {}

  // A free operation whose first parameter is the application.
  template <typename R, typename... A>
  void operator()(std::string name, R (*operation)(App&, A...)) {
    Bind(std::move(name),
         [app = app_, operation](std::decay_t<A>... args) -> R { return operation(*app, std::move(args)...); });
  }

  // A member of the application.
  template <typename R, typename... A>
  void operator()(std::string name, R (App::*member)(A...)) {
    Bind(
        std::move(name), [app = app_, member](std::decay_t<A>... args) -> R { return (app->*member)(std::move(args)...); },
        false);
  }
  template <typename R, typename... A>
  void operator()(std::string name, R (App::*member)(A...) const) {
    Bind(
        std::move(name), [app = app_, member](std::decay_t<A>... args) -> R { return (app->*member)(std::move(args)...); },
        false);
  }

  // Any callable, for the few operations that adapt their arguments.
  template <typename F>
  requires(!std::is_pointer_v<std::decay_t<F>> && !std::is_member_function_pointer_v<std::decay_t<F>>) void operator()(
      std::string name, F&& fn) {
    Bind(std::move(name), std::forward<F>(fn));
  }

  App& app() { return *app_; }
  util::Error Error() const { return error_; }

 private:
  template <typename F>
  void Bind(std::string name, F fn, bool pin = true) {
    using Sig = host::detail::CallableSignature<F>;
    const OperationGateKind gate = OperationGate(name);
    Keep(dispatcher_.Bind(std::move(name), detail::GatedCall<typename Sig::Return, typename Sig::Args>::Make(
                                               app_, gate, pin, std::move(fn))));
  }

  void Keep(util::Error err) {
    if (!error_) error_ = std::move(err);
  }

  host::Dispatcher& dispatcher_;
  App* app_;
  util::Error error_;
};

}  // namespace app
