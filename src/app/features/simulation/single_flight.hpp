#pragma once

// Identical requests in flight share one computation: the first caller under a key runs
// it, later callers under the same key wait for its result. A computation whose context
// has been cancelled (the user stopped the simulation) is joined by no new caller: a
// caller with a live context runs its own.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/context.hpp"

namespace app {

template <typename T>
class SingleFlight {
 public:
  T Do(const std::string& key, const util::Context& ctx, const std::function<T()>& fn) {
    std::shared_ptr<Call> joined;
    auto mine = std::make_shared<Call>(ctx);
    {
      std::lock_guard lock(mu_);
      auto it = calls_.find(key);
      if (it != calls_.end() && !it->second->ctx.Done()) {
        joined = it->second;
      } else {
        calls_.insert_or_assign(key, mine);
      }
    }
    if (joined) {
      T result = joined->result.get();
      // Stopped after this caller joined: a cancellation it did not ask for.
      if (joined->cancelled && !ctx.Done()) return Do(key, ctx, fn);
      return result;
    }
    T result = fn();
    mine->cancelled = ctx.Done();
    {
      std::lock_guard lock(mu_);
      auto it = calls_.find(key);
      if (it != calls_.end() && it->second == mine) calls_.erase(it);
    }
    mine->done.set_value(result);
    return result;
  }

 private:
  struct Call {
    explicit Call(util::Context c) : ctx(std::move(c)), result(done.get_future().share()) {}
    util::Context ctx;
    bool cancelled = false;  // written before done is set
    std::promise<T> done;
    std::shared_future<T> result;
  };

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
};

}  // namespace app
