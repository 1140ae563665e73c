#pragma once

// Identical requests in flight share one computation: the first caller under a key runs
// it, later callers under the same key wait for its result.

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

namespace app {

template <typename T>
class SingleFlight {
 public:
  T Do(const std::string& key, const std::function<T()>& fn) {
    std::shared_future<T> waiting;
    std::promise<T> mine;
    {
      std::lock_guard lock(mu_);
      auto it = calls_.find(key);
      if (it != calls_.end()) {
        waiting = it->second;
      } else {
        calls_.emplace(key, mine.get_future().share());
      }
    }
    if (waiting.valid()) return waiting.get();
    T result = fn();
    {
      std::lock_guard lock(mu_);
      calls_.erase(key);
    }
    mine.set_value(result);
    return result;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_future<T>> calls_;
};

}  // namespace app
