/*
 * Tests the bridge contract and the dispatcher that binds C++ callables to the contract's
 * operations. Contract::Parse turns JSON text into operation specs, each with a name, typed
 * arguments, a result type and host or pending flags. A Dispatcher takes a contract by value. Bind
 * returns an empty error on success and checks the name and the arity against the contract. Call
 * then decodes a JSON argument list positionally into the callable's parameter types, encodes the
 * result back to JSON, and turns every failure into an error message. FakeApp, Criterion and Page
 * stand in for the application object and its user types.
 */
#include "host/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "host/ws_client.hpp"

namespace {

using json = host::Json;

// Decoded from each element of the criteria list through from_json. at() requires both keys, so an
// element with only Column is refused as invalid argument 8 of GetData.
struct Criterion {
  std::string LogicOperator;
  std::string Column;
  friend void from_json(const json& j, Criterion& c) {
    j.at("LogicOperator").get_to(c.LogicOperator);
    j.at("Column").get_to(c.Column);
  }
};

// Encoded through to_json. Its values include NaN and negative infinity, so the test can see how
// the dispatcher encodes non-finite numbers.
struct Page {
  std::int64_t count = 0;
  std::vector<double> values;
  friend void to_json(json& j, const Page& p) { j = json{{"count", p.count}, {"values", p.values}}; }
};

// An object bound by member functions, as the application object is.
class FakeApp {
 public:
  // Eight parameters, matching the contract's arity for GetData. The four unnamed strings only
  // hold their positions.
  util::Result<Page> GetData(std::int64_t limit, std::int64_t offset, std::string, std::string, std::string,
                             std::string, std::vector<std::string> columns, std::vector<Criterion> criteria) {
    // A negative limit fails from inside the method, and Call passes this message through
    // unchanged.
    if (limit < 0) return util::Fail(util::Error("bad limit"));
    last_columns = columns;
    last_criteria = criteria;
    // The count is limit plus offset, so the call with 200 and 400 gives 600 and proves both
    // positions were decoded in order.
    return Page{limit + offset, {1.5, std::numeric_limits<double>::quiet_NaN(), -INFINITY}};
  }
  // An empty util::Error means success, which Call reports as JSON null.
  util::Error LoadProjectFile(const std::string& path) {
    if (path.empty()) return util::Error("no path");
    loaded = path;
    return {};
  }
  void SetUnsavedChanges(bool v) { unsaved = v; }
  std::string GetVersion() const { return "v1"; }

  std::vector<std::string> last_columns;
  std::vector<Criterion> last_criteria;
  std::string loaded;
  bool unsaved = false;
};

// Parses the contract text supplied by the test support code, and reports a parse failure with its
// message.
host::Contract LoadContract() {
  auto c = host::Contract::Parse(hosttest::ContractText());
  EXPECT_TRUE(c) << c.error().Message();
  return *c;
}

// The host flag separates host operations such as HostListFolder from the application's own.
// Life-cycle names such as Startup must not be in the contract at all.
TEST(ContractTest, ListsThePageOperationsAndNoLifeCycleOnes) {
  host::Contract c = LoadContract();
  // A sample of the operations the page calls, each an application operation.
  for (const char* name : {"CancelGetSimulationData", "GetData", "GetVersion", "LoadProjectFile", "SetUnsavedChanges",
                           "UpdateSetting", "ValidateNodeDependencies", "FileDropHandler"}) {
    ASSERT_NE(c.Find(name), nullptr) << name;
    EXPECT_FALSE(c.Find(name)->host) << name;
  }
  for (const char* name : {"Startup", "Shutdown", "InitialMenu", "refreshMenu", "IsProjectLoaded"})
    EXPECT_EQ(c.Find(name), nullptr) << name;
  const host::OperationSpec* get_data = c.Find("GetData");
  ASSERT_NE(get_data, nullptr);
  EXPECT_EQ(get_data->args.size(), 8u);
  // Each argument is a name and type pair, and the eighth argument of GetData carries the criteria
  // list type.
  EXPECT_EQ(get_data->args[7].second, "legacy.XmlCriterion[]");
  EXPECT_EQ(get_data->result, "app.DataHolder");
  ASSERT_NE(c.Find("HostListFolder"), nullptr);
  EXPECT_TRUE(c.Find("HostListFolder")->host);
  // Every event of the page's enumeration is listed.
  for (const char* e : {"show_close_app_confirmation", "close_response", "load_project", "update_failed"})
    EXPECT_NE(std::find(c.Events().begin(), c.Events().end(), e), c.Events().end()) << e;
}

// In order, these are refused: a top-level array, operations given as an object, an operation
// without a name, an argument without a type, an operation without a result, and a duplicated
// name.
TEST(ContractTest, RefusesMalformedDocuments) {
  const char* bad[] = {
      "[]",
      "{\"operations\": {}}",
      "{\"operations\": [{\"args\": [], \"result\": \"null\"}]}",
      "{\"operations\": [{\"name\": \"A\", \"args\": [{\"name\": \"x\"}], \"result\": \"null\"}]}",
      "{\"operations\": [{\"name\": \"A\", \"args\": []}]}",
      "{\"operations\": [{\"name\": \"A\", \"result\": \"null\"}, {\"name\": \"A\", \"result\": \"null\"}]}",
  };
  for (const char* doc : bad) EXPECT_FALSE(host::Contract::Parse(doc)) << doc;
}

// Unbound lists only application operations that still lack a binding. So after binding, GetData
// is gone, GetVersion remains, and host operations such as HostInfo never appear.
TEST(DispatcherTest, BindsOnlyContractOperationsWithTheContractArity) {
  host::Dispatcher d(LoadContract());
  FakeApp app;
  EXPECT_FALSE(d.Bind("GetData", &app, &FakeApp::GetData));
  EXPECT_FALSE(d.Bind("LoadProjectFile", &app, &FakeApp::LoadProjectFile));
  EXPECT_EQ(d.Bind("Startup", [] {}).Message(), "operation Startup is not in the bridge contract");
  EXPECT_EQ(d.Bind("GetVersion", [](int) { return 1; }).Message(),
            "operation GetVersion takes 0 arguments in the bridge contract, not 1");
  EXPECT_FALSE(d.IsBound("Startup"));
  auto unbound = d.Unbound();
  EXPECT_FALSE(unbound.empty());
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), "GetData"), 0);
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), "GetVersion"), 1);
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), "HostInfo"), 0);  // host operations are the host's
}

// A pending operation is left out of Unbound. Binding it returns no error, but it is then listed
// by BoundButPending. The pending flag must be a boolean, so 1 is refused.
TEST(DispatcherTest, PendingOperationsAreNeitherUnboundNorBindable) {
  auto contract = host::Contract::Parse(R"({"operations": [
      {"name": "Ready", "args": [], "result": "null"},
      {"name": "Later", "args": [], "result": "null", "pending": true}]})");
  ASSERT_TRUE(contract) << contract.error().Message();
  host::Dispatcher d(std::move(*contract));
  EXPECT_EQ(d.Unbound(), std::vector<std::string>{"Ready"});
  ASSERT_FALSE(d.Bind("Later", [] {}));
  EXPECT_EQ(d.BoundButPending(), std::vector<std::string>{"Later"});
  EXPECT_FALSE(host::Contract::Parse(R"({"operations": [{"name": "X", "args": [], "result": "null", "pending": 1}]})"));
}

// One rule per JSON type for every operation's arguments.
TEST(DispatcherTest, ArgumentsDecodeOneWayForEveryType) {
  auto contract = host::Contract::Parse(R"({"operations": [
      {"name": "Int", "args": [{"name": "n", "type": "int"}], "result": "int"},
      {"name": "Text", "args": [{"name": "s", "type": "string"}], "result": "string"},
      {"name": "Flag", "args": [{"name": "b", "type": "bool"}], "result": "bool"},
      {"name": "List", "args": [{"name": "l", "type": "string[]"}], "result": "int"}]})");
  ASSERT_TRUE(contract);
  host::Dispatcher d(std::move(*contract));
  ASSERT_FALSE(d.Bind("Int", [](std::int64_t n) { return n; }));
  ASSERT_FALSE(d.Bind("Text", [](std::string s) { return s; }));
  ASSERT_FALSE(d.Bind("Flag", [](bool b) { return b; }));
  ASSERT_FALSE(d.Bind("List", [](std::vector<std::string> l) { return static_cast<std::int64_t>(l.size()); }));
  // Each case wraps one argument in a one-element list. An expected result means the call must
  // succeed with that JSON; no result means it must fail with exactly the given message.
  struct Case {
    const char* op;
    json arg;
    std::optional<json> result;  // none: refused
    const char* error = "";
  };
  // 7.0 counts as a whole number, but 7.5 does not. 1e30 and 2 to the 63rd, one past the largest
  // int64, are out of range. A string or null is never coerced to an int or a bool. Null decodes
  // as an empty text and as an empty list, and list elements are counted from 1, so the 3 is
  // element 2.
  const Case cases[] = {
      {"Int", 7, json(7)},
      {"Int", 7.0, json(7)},
      {"Int", 7.5, std::nullopt, "invalid argument 1 of Int: 7.5 is not a whole number"},
      {"Int", 1e30, std::nullopt, "invalid argument 1 of Int: 1e+30 is out of range"},
      {"Int", 9223372036854775808.0, std::nullopt, "invalid argument 1 of Int: 9.223372036854776e+18 is out of range"},
      {"Int", "7", std::nullopt, "invalid argument 1 of Int: expected a whole number"},
      {"Int", nullptr, std::nullopt, "invalid argument 1 of Int: expected a whole number"},
      {"Text", "a", json("a")},
      {"Text", nullptr, json("")},
      {"Text", 1, std::nullopt, "invalid argument 1 of Text: expected a text"},
      {"Flag", true, json(true)},
      {"Flag", 1, std::nullopt, "invalid argument 1 of Flag: expected true or false"},
      {"List", json::array({"a", "b"}), json(2)},
      {"List", nullptr, json(0)},
      {"List", json::array({"a", 3}), std::nullopt, "invalid argument 1 of List: element 2: expected a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.arg.dump());
    auto r = d.Call(c.op, json::array({c.arg}));
    if (c.result) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(DispatcherTest, DecodesPositionalArgumentsAndEncodesResults) {
  host::Dispatcher d(LoadContract());
  FakeApp app;
  ASSERT_FALSE(d.Bind("GetData", &app, &FakeApp::GetData));
  ASSERT_FALSE(d.Bind("LoadProjectFile", &app, &FakeApp::LoadProjectFile));
  ASSERT_FALSE(d.Bind("SetUnsavedChanges", &app, &FakeApp::SetUnsavedChanges));
  ASSERT_FALSE(d.Bind("GetVersion", &app, &FakeApp::GetVersion));

  // Positions follow the GetData parameters: limit 200, offset 400, four strings, the columns list
  // and the criteria list.
  json args = json::parse(R"([200, 400, "A", "asc", "", "", ["ID", "Sales"],
                              [{"LogicOperator": "AND", "Column": "Sales"}]])");
  auto r = d.Call("GetData", args);
  ASSERT_TRUE(r) << r.error().Message();
  // NaN and infinities reach the page as 0.
  EXPECT_EQ(*r, json::parse(R"({"count": 600, "values": [1.5, 0, 0]})"));
  EXPECT_EQ(app.last_columns, (std::vector<std::string>{"ID", "Sales"}));
  ASSERT_EQ(app.last_criteria.size(), 1u);
  EXPECT_EQ(app.last_criteria[0].Column, "Sales");

  // The negative limit decodes fine, and the error comes from the method itself.
  args[0] = -1;
  EXPECT_EQ(d.Call("GetData", args).error().Message(), "bad limit");

  // Operations returning util::Error or void answer JSON null on success.
  EXPECT_EQ(*d.Call("LoadProjectFile", json::array({"/p.tulx"})), json(nullptr));
  EXPECT_EQ(app.loaded, "/p.tulx");
  EXPECT_EQ(d.Call("LoadProjectFile", json::array({""})).error().Message(), "no path");
  EXPECT_EQ(*d.Call("SetUnsavedChanges", json::array({true})), json(nullptr));
  EXPECT_TRUE(app.unsaved);
  EXPECT_EQ(*d.Call("GetVersion", json::array()), json("v1"));

  struct Case {
    const char* name;
    json args;
    const char* error_prefix;
  };
  // Only prefixes are compared, because the detail after an invalid argument message comes from
  // the decoder. The cases cover arguments not given as a list, too few and too many arguments, a
  // type mismatch, a nested object missing a key, and an unknown name.
  const Case errors[] = {
      {"GetVersion", json::object(), "arguments of GetVersion must be a list"},
      {"LoadProjectFile", json::array(), "LoadProjectFile takes 1 arguments, got 0"},
      {"LoadProjectFile", json::array({"a", "b"}), "LoadProjectFile takes 1 arguments, got 2"},
      {"LoadProjectFile", json::array({7}), "invalid argument 1 of LoadProjectFile: "},
      {"SetUnsavedChanges", json::array({"yes"}), "invalid argument 1 of SetUnsavedChanges: "},
      {"GetData", json::parse(R"([1, 2, "", "", "", "", ["x"], [{"Column": "x"}]])"),
       "invalid argument 8 of GetData: "},
      {"Missing", json::array(), "unknown operation Missing"},
  };
  for (const auto& tc : errors) {
    auto res = d.Call(tc.name, tc.args);
    ASSERT_FALSE(res) << tc.name;
    EXPECT_TRUE(res.error().Message().starts_with(tc.error_prefix)) << res.error().Message();
  }
}

// An exception thrown by a bound callable is caught, and its text is reported after "internal
// error in" and the operation name.
TEST(DispatcherTest, AnExceptionInAnOperationBecomesAnError) {
  host::Dispatcher d(LoadContract());
  ASSERT_FALSE(d.Bind("GetVersion", []() -> std::string { throw std::runtime_error("boom"); }));
  EXPECT_EQ(d.Call("GetVersion", json::array()).error().Message(), "internal error in GetVersion: boom");
}

}  // namespace
