/*
 * Parses the bridge contract from JSON and dispatches calls against it. Contract keeps one map of
 * operations, each with argument names and types, a result type and flags, plus a list of event
 * names. Dispatcher lets handlers be bound only to operations in the contract with a matching
 * argument count, and Call checks the name and the argument list before running the handler.
 * Unbound and BoundButPending compare the bound handlers with the contract.
 */
#include "host/dispatcher.hpp"

#include <cmath>
#include <mutex>

namespace host {

namespace {

// name and result must be strings; args and pending may be left out, in which case op keeps its
// defaults; the first bad field ends the parse with an error naming the operation.
util::Result<OperationSpec> ParseOperation(const nlohmann::json& j, bool host_op) {
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
    return util::Fail(util::Error("contract: an operation without a name"));
  OperationSpec op;
  op.name = j["name"].get<std::string>();
  op.host = host_op;
  if (j.contains("args")) {
    if (!j["args"].is_array()) return util::Fail(util::Errorf("contract: args of %s is not a list", op.name));
    for (const auto& a : j["args"]) {
      if (!a.is_object() || !a.contains("name") || !a.contains("type") || !a["name"].is_string() ||
          !a["type"].is_string())
        return util::Fail(util::Errorf("contract: an argument of %s needs a name and a type", op.name));
      op.args.emplace_back(a["name"].get<std::string>(), a["type"].get<std::string>());
    }
  }
  if (!j.contains("result") || !j["result"].is_string())
    return util::Fail(util::Errorf("contract: %s has no result type", op.name));
  op.result = j["result"].get<std::string>();
  if (j.contains("pending")) {
    if (!j["pending"].is_boolean())
      return util::Fail(util::Errorf("contract: pending of %s is not true or false", op.name));
    op.pending = j["pending"].get<bool>();
  }
  return op;
}

}  // namespace

util::Result<Contract> Contract::Parse(std::string_view json_text) {
  // Parsing without exceptions: malformed text gives a discarded value, which is reported as an
  // error like any non-object.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return util::Fail(util::Error("contract: not a JSON object"));
  Contract c;
  // Both lists fill one map, so a name that appears in both lists, or twice in one, is rejected.
  for (const char* key : {"operations", "host_operations"}) {
    if (!doc.contains(key)) continue;
    if (!doc[key].is_array()) return util::Fail(util::Errorf("contract: %s is not a list", key));
    for (const auto& j : doc[key]) {
      auto op = ParseOperation(j, std::string_view(key) == "host_operations");
      if (!op) return util::Fail(op.error());
      std::string name = op->name;
      if (!c.operations_.emplace(name, std::move(*op)).second)
        return util::Fail(util::Errorf("contract: %s is listed twice", name));
    }
  }
  // Unlike operations, the event lists are read leniently: a non-list is ignored and entries
  // without a string name are skipped.
  for (const char* key : {"events", "host_events"}) {
    if (!doc.contains(key) || !doc[key].is_array()) continue;
    for (const auto& e : doc[key])
      if (e.is_object() && e.contains("name") && e["name"].is_string())
        c.events_.push_back(e["name"].get<std::string>());
  }
  return c;
}

const OperationSpec* Contract::Find(std::string_view name) const {
  auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> Contract::Names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : operations_) out.push_back(name);
  return out;
}

// NaN and infinities, which JSON cannot hold, become 0 at any depth; for example [1.5, NaN, {"a":
// inf}] becomes [1.5, 0, {"a": 0}].
void ZeroNonFinite(Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) value = 0;
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      for (auto& v : value) ZeroNonFinite(v);
      break;
    default:
      break;
  }
}

Dispatcher::Dispatcher(Contract contract) : contract_(std::move(contract)) {}

// Binding the same name again replaces the earlier handler.
util::Error Dispatcher::BindRaw(std::string name, size_t arity, Handler handler) {
  const OperationSpec* spec = contract_.Find(name);
  if (!spec) return util::Errorf("operation %s is not in the bridge contract", name);
  if (spec->args.size() != arity)
    return util::Errorf("operation %s takes %d arguments in the bridge contract, not %d", name, spec->args.size(),
                        arity);
  std::unique_lock lock(mu_);
  handlers_[std::move(name)] = Entry{arity, std::move(handler)};
  return {};
}

// The handler is copied under the shared lock and run after the lock is released, so a long
// handler does not hold up binding.
util::Result<Json> Dispatcher::Call(std::string_view name, const Json& args) const {
  Handler handler;
  size_t arity = 0;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return util::Fail(util::Errorf("unknown operation %s", name));
    handler = it->second.handler;
    arity = it->second.arity;
  }
  if (!args.is_array()) return util::Fail(util::Errorf("arguments of %s must be a list", name));
  if (args.size() != arity) return util::Fail(util::Errorf("%s takes %d arguments, got %d", name, arity, args.size()));
  // Exceptions from the handler come back as error results; only a successful result has its
  // non-finite numbers zeroed.
  try {
    auto result = handler(args);
    if (result) ZeroNonFinite(*result);
    return result;
  } catch (const std::exception& e) {
    return util::Fail(util::Errorf("internal error in %s: %s", name, e.what()));
  } catch (...) {
    return util::Fail(util::Errorf("internal error in %s", name));
  }
}

bool Dispatcher::IsBound(std::string_view name) const {
  std::shared_lock lock(mu_);
  return handlers_.contains(name);
}

// Lists the contract's operations that still need a handler: those that are neither host
// operations nor pending and have none bound.
std::vector<std::string> Dispatcher::Unbound() const {
  std::vector<std::string> out;
  std::shared_lock lock(mu_);
  for (const auto& name : contract_.Names()) {
    const OperationSpec* spec = contract_.Find(name);
    if (!spec->host && !spec->pending && !handlers_.contains(name)) out.push_back(name);
  }
  return out;
}

// Lists handlers bound to operations that the contract marks as pending.
std::vector<std::string> Dispatcher::BoundButPending() const {
  std::vector<std::string> out;
  std::shared_lock lock(mu_);
  for (const auto& [name, entry] : handlers_) {
    const OperationSpec* spec = contract_.Find(name);
    if (spec && spec->pending) out.push_back(name);
  }
  return out;
}

}  // namespace host
