#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/arguments.hpp"
#include "host/json.hpp"
#include "util/error.hpp"
#include "util/format.hpp"

namespace host {

// One operation of the bridge contract: its name, its positional arguments
// (name and type) and its result type.
struct OperationSpec {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;
  std::string result;
  bool host = false;     // an operation of the window host, not of the application
  bool pending = false;  // listed ahead of its implementation: not bound yet
};

// The list of operations that the page may call, read from the contract
// document (contract/bridge.json).
class Contract {
 public:
  static util::Result<Contract> Parse(std::string_view json_text);
  const OperationSpec* Find(std::string_view name) const;
  std::vector<std::string> Names() const;
  // Event names of the contract (backend and page events).
  const std::vector<std::string>& Events() const { return events_; }

 private:
  std::map<std::string, OperationSpec, std::less<>> operations_;
  std::vector<std::string> events_;
};

// Replaces NaN and infinities by 0 anywhere in the value.
void ZeroNonFinite(Json& value);

namespace detail {

template <typename T>
struct Signature;
template <typename R, typename... A>
struct Signature<R(A...)> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kArity = sizeof...(A);
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R(A...)> {};
template <typename F>
struct CallableSignature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct CallableSignature<R (*)(A...)> : Signature<R(A...)> {};

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<util::Result<T>> : std::true_type {};

template <typename R>
util::Result<Json> Encode(R&& value) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, util::Error>) {
    if (value) return util::Fail(value);
    return Json(nullptr);
  } else if constexpr (IsResult<T>::value) {
    if (!value) return util::Fail(value.error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Json(nullptr);
    } else {
      return Json(std::move(*value));
    }
  } else {
    return Json(std::forward<R>(value));
  }
}

template <typename Args, size_t... I>
util::Result<Args> DecodeArgs(std::string_view name, const Json& args, std::index_sequence<I...>) {
  Args out;
  util::Error err;
  auto one = [&](auto& slot, size_t index) {
    if (err) return;
    auto decoded = ArgDecoder<std::decay_t<decltype(slot)>>::Decode(args[index]);
    if (decoded) {
      slot = std::move(*decoded);
    } else {
      err = util::Errorf("invalid argument %d of %s: %s", index + 1, name, decoded.error().Message());
    }
  };
  (void)one;
  (one(std::get<I>(out), I), ...);
  if (err) return util::Fail(err);
  return out;
}

}  // namespace detail

// Binds operations by name and calls them with positional JSON arguments.
// Only operations listed in the contract can be bound, each with the
// contract's number of arguments.
class Dispatcher {
 public:
  using Handler = std::function<util::Result<Json>(const Json& args)>;

  explicit Dispatcher(Contract contract);

  // Binds a handler that receives the argument array as it came.
  util::Error BindRaw(std::string name, size_t arity, Handler handler);

  // Binds a callable; its parameters are decoded from the positional
  // arguments and its result (a value, util::Error, util::Result<T> or void)
  // encoded as JSON.
  template <typename F>
  util::Error Bind(std::string name, F fn) {
    using Sig = detail::CallableSignature<std::decay_t<F>>;
    return BindTyped<Sig>(std::move(name), std::move(fn));
  }

  // Binds a member function of an object that outlives the dispatcher.
  template <typename Obj, typename M>
  requires std::is_member_function_pointer_v<M> util::Error Bind(std::string name, Obj* object, M method) {
    using Sig = detail::Signature<M>;
    auto call = [object, method](auto&&... a) -> decltype(auto) {
      return (object->*method)(std::forward<decltype(a)>(a)...);
    };
    return BindTyped<Sig>(std::move(name), std::move(call));
  }

  // Runs an operation. Unknown names, wrong argument counts and argument
  // types, and exceptions thrown by the operation become errors.
  util::Result<Json> Call(std::string_view name, const Json& args) const;

  bool IsBound(std::string_view name) const;
  // Application operations of the contract that are neither bound nor marked pending.
  std::vector<std::string> Unbound() const;
  // Operations bound although the contract still marks them pending.
  std::vector<std::string> BoundButPending() const;
  const Contract& contract() const { return contract_; }

 private:
  template <typename Sig, typename F>
  util::Error BindTyped(std::string name, F fn) {
    using Args = typename Sig::Args;
    constexpr size_t arity = Sig::kArity;
    std::string op = name;
    Handler handler = [fn = std::move(fn), op](const Json& args) -> util::Result<Json> {
      auto decoded = detail::DecodeArgs<Args>(op, args, std::make_index_sequence<arity>{});
      if (!decoded) return util::Fail(decoded.error());
      using R = typename Sig::Return;
      if constexpr (std::is_void_v<R>) {
        std::apply(fn, std::move(*decoded));
        return Json(nullptr);
      } else {
        return detail::Encode(std::apply(fn, std::move(*decoded)));
      }
    };
    return BindRaw(std::move(name), arity, std::move(handler));
  }

  struct Entry {
    size_t arity;
    Handler handler;
  };
  Contract contract_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> handlers_;
};

}  // namespace host
