/*
 * Tests the bridge between the backend and the page: a loopback server that serves bundled assets
 * and a token-guarded WebSocket path, over which a page sends ready, call and emit messages and
 * gets results and events back. The fixture binds three operations on a dispatcher built from the
 * contract and collects log lines. It also builds a bridge that each test starts itself, so a test
 * can register hooks or emit events before Start. Tests act as pages through the Client helper and
 * check ordering, per-connection answers, handshake refusal, size and depth limits, and shutdown.
 */
#include "host/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "host/dispatcher.hpp"
#include "host/logger.hpp"
#include "host/ws_client.hpp"
#include "support/wait.hpp"
#include "util/format.hpp"

namespace {

using namespace hosttest;
using host::Asset;
using host::Bridge;

// The page is served at / and at any unknown page route, the script at its own path; the tests
// compare response bodies against these texts.
constexpr Asset kAssets[] = {
    {"index.html", "<!doctype html><title>page</title>"},
    {"assets/app.js", "console.log(1)"},
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bind works on a dispatcher made from the contract text, and each Bind is expected to return
    // no error, hence ASSERT_FALSE around it.
    auto contract = host::Contract::Parse(ContractText());
    ASSERT_TRUE(contract) << contract.error().Message();
    dispatcher_ = std::make_unique<host::Dispatcher>(std::move(*contract));
    ASSERT_FALSE(dispatcher_->Bind("GetVersion", [] { return std::string("v9.9.9"); }));
    // Fails only for the exact text "bad(" and accepts anything else, so a test can tell the
    // operation's own error from a decoding error.
    ASSERT_FALSE(dispatcher_->Bind("TestFormula", [](std::string formula) -> util::Result<bool> {
      if (formula == "bad(") return util::Fail(util::Errorf("formula %q does not parse", formula));
      return true;
    }));
    // Blocks inside the call until the gate is open; with the gate open by default it returns at
    // once with an empty error.
    ASSERT_FALSE(dispatcher_->Bind("RecalculateAllData", [this]() -> util::Error {
      std::unique_lock lock(gate_mu_);
      gate_cv_.wait(lock, [&] { return gate_open_; });
      return {};
    }));
    // The sink may be called from the bridge's threads, so appends take log_mu_, which Log() and
    // TearDown also take.
    logger_.SetSink([this](host::LogLevel, std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += std::string(line) + "\n";
    });
    // Built on port 0 but not started, so tests can hook OnFirstReady or OnReplay and emit events
    // before Start; Port() is read only after Start.
    bridge_ = std::make_unique<Bridge>(host::BridgeOptions{0, kAssets, 8}, *dispatcher_, logger_);
  }
  void TearDown() override {
    // Stopping first lets the token check run on the log once the bridge is done.
    if (bridge_) bridge_->Stop();
    // The token never reaches the log.
    std::lock_guard lock(log_mu_);
    if (bridge_) {
      EXPECT_EQ(log_.find(bridge_->Token()), std::string::npos) << log_;
    }
  }
  // Start is expected to return no error.
  void Start() { ASSERT_FALSE(bridge_->Start()); }
  // RecalculateAllData waits while the gate is closed.
  void SetGate(bool open) {
    {
      // The flag changes under the mutex and the notify follows, so the waiting predicate in
      // RecalculateAllData sees the new value.
      std::lock_guard lock(gate_mu_);
      gate_open_ = open;
    }
    gate_cv_.notify_all();
  }
  // Connects with the real token and sends ready at once, since events are held back from a
  // connection until it says ready.
  std::unique_ptr<Client> Ready() {
    auto c = Client::Connect(bridge_->Port(), bridge_->Token());
    EXPECT_TRUE(c);
    if (c) c->Send({{"type", "ready"}});
    return c;
  }
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  host::Logger logger_;
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  // Open by default so RecalculateAllData answers at once except where a test closes the gate.
  bool gate_open_ = true;
  std::mutex log_mu_;
  std::string log_;
  std::unique_ptr<host::Dispatcher> dispatcher_;
  // Declared last, so it is destroyed before the dispatcher and logger it was built with.
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, CallGetsItsResultOrItsErrorText) {
  Start();
  auto c = Ready();
  ASSERT_TRUE(c);
  // A whole answer: type result, the call's id, and the operation's return value.
  EXPECT_EQ(c->Call(1, "GetVersion"), (json{{"type", "result"}, {"id", 1}, {"result", "v9.9.9"}}));
  EXPECT_EQ(c->Call(2, "TestFormula", {"a+b"})["result"], true);

  struct Case {
    std::string method;
    json args;
    std::string error;
  };
  // An empty expected error marks the wrong-type case, which is checked only by its prefix.
  // Startup gets the same unknown-operation answer as a made-up name. A missing argument is
  // reported with the expected count.
  const Case cases[] = {
      {"TestFormula", {"bad("}, "formula \"bad(\" does not parse"},
      {"TestFormula", {42}, ""},  // wrong argument type: some decoding error
      {"TestFormula", json::array(), "TestFormula takes 1 arguments, got 0"},
      {"Startup", json::array(), "unknown operation Startup"},
      {"Nope", json::array(), "unknown operation Nope"},
  };
  // Ids from 10 keep these answers apart from the calls 1 and 2 above.
  int id = 10;
  for (const auto& tc : cases) {
    json r = c->Call(id, tc.method, tc.args);
    // Each failing call carries its own id and an error, and never a result.
    ASSERT_TRUE(r.contains("error")) << tc.method << " " << r.dump();
    EXPECT_FALSE(r.contains("result"));
    EXPECT_EQ(r["id"], id);
    if (!tc.error.empty()) {
      EXPECT_EQ(r["error"], tc.error);
    } else {
      EXPECT_TRUE(r["error"].get<std::string>().starts_with("invalid argument 1 of TestFormula")) << r.dump();
    }
    ++id;
  }
  // An error-only operation that succeeds answers null.
  EXPECT_EQ(c->Call(30, "RecalculateAllData"), (json{{"type", "result"}, {"id", 30}, {"result", nullptr}}));
}

TEST_F(BridgeTest, FastCallIsNotHeldBackBySlowOne) {
  Start();
  auto c = Ready();
  ASSERT_TRUE(c);
  // The slow call runs until the gate opens, which happens only after the fast one answered.
  SetGate(false);
  // Both calls go on one connection back to back. If calls ran one after another, id 1 would have
  // to answer first, and it can only answer after the gate opens below.
  c->Send({{"type", "call"}, {"id", 1}, {"method", "RecalculateAllData"}, {"args", json::array()}});
  c->Send({{"type", "call"}, {"id", 2}, {"method", "GetVersion"}, {"args", json::array()}});
  auto first = c->Next();
  // Opened right after the first answer, whatever it is, so the blocked call can still finish if
  // the check below fails.
  SetGate(true);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], 2);
  auto second = c->Next();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["id"], 1);
}

TEST_F(BridgeTest, ResultsGoBackOnTheAskingConnection) {
  Start();
  auto a = Ready();
  auto b = Ready();
  ASSERT_TRUE(a && b);
  a->Send({{"type", "call"}, {"id", 7}, {"method", "GetVersion"}, {"args", json::array()}});
  auto got = a->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["id"], 7);
  // b said ready too but gets nothing within 300 ms, so answers are not broadcast to other pages.
  EXPECT_FALSE(b->Next(300ms));
}

TEST_F(BridgeTest, EventsBeforeReadyAreQueuedAndDeliveredInOrder) {
  std::atomic<int> started = 0;
  bridge_->OnFirstReady([&] { started++; });
  // add_load is emitted before Start, set_load_text before any connection, and load_done after
  // connecting but before ready. All three must arrive in emit order once the page says ready.
  bridge_->Emit("add_load", json::array());
  Start();
  bridge_->Emit("set_load_text", json::array({"Starting up"}));
  auto c = Client::Connect(bridge_->Port(), bridge_->Token());
  ASSERT_TRUE(c);
  bridge_->Emit("load_done", json::array());
  // Nothing arrives before the page says ready.
  EXPECT_FALSE(c->Next(300ms));
  c->Send({{"type", "ready"}});
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto m = c->Next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["type"], "event");
    names.push_back((*m)["name"]);
    if ((*m)["name"] == "set_load_text") {
      EXPECT_EQ((*m)["data"], json::array({"Starting up"}));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"add_load", "set_load_text", "load_done"}));
  // Later events go straight to the ready page.
  bridge_->Emit("datasource_updated", json::array());
  auto m = c->NextEvent("datasource_updated");
  ASSERT_TRUE(m);
  // The first-ready hook may run after the events arrive, so the test waits for it and then checks
  // that it ran exactly once.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return started > 0; }));
  EXPECT_EQ(started, 1);
}

TEST_F(BridgeTest, ReloadedPageGetsTheCurrentStateNotTheQueue) {
  std::atomic<int> started = 0;
  bridge_->OnFirstReady([&] { started++; });
  // The replay hook gives the current state; a page that says ready after the first one must get
  // only these events.
  bridge_->OnReplay([] { return std::vector<host::Event>{{"load_project", json::array({"/data/stock.tulx"})}}; });
  Start();
  bridge_->Emit("startup_complete", json::array());
  {
    // The first client is destroyed at the end of this block, standing for a page that went away.
    auto first = Ready();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->NextEvent("startup_complete"));
  }
  // The first page went away; the reloaded one connects.
  auto second = Ready();
  ASSERT_TRUE(second);
  auto m = second->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (json{{"type", "event"}, {"name", "load_project"}, {"data", {"/data/stock.tulx"}}}));
  EXPECT_FALSE(second->Next(300ms));  // no replay of the start-up queue
  // Still 1: a later page's ready does not run the first-ready hook again.
  EXPECT_EQ(started, 1);
  // Both the new page and later events work as usual.
  bridge_->Emit("saved_project", json::array());
  EXPECT_TRUE(second->NextEvent("saved_project"));
}

TEST_F(BridgeTest, EventsReachEveryReadyPageAndPageEmitsReachBackendListeners) {
  Start();
  auto a = Ready();
  auto b = Ready();
  ASSERT_TRUE(a && b);
  // A connection handles its messages in order: once a call is answered, its ready was taken.
  EXPECT_EQ(a->Call(90, "GetVersion")["result"], "v9.9.9");
  EXPECT_EQ(b->Call(91, "GetVersion")["result"], "v9.9.9");
  // Both pages are known to be ready, so the event must reach each of them.
  bridge_->Emit("unload_project", json::array());
  EXPECT_TRUE(a->NextEvent("unload_project"));
  EXPECT_TRUE(b->NextEvent("unload_project"));

  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> got;
  // On returns a function that removes the listener; each emit's data array is handed over
  // unchanged.
  auto cancel = bridge_->On("close_response", [&](const json& data) {
    std::lock_guard lock(mu);
    got.push_back(data);
    cv.notify_all();
  });
  a->Send({{"type", "emit"}, {"name", "close_response"}, {"data", json::array()}});
  a->Send({{"type", "emit"}, {"name", "close_response"}, {"data", {1, "x"}}});
  {
    std::unique_lock lock(mu);
    // A bounded wait for both emits, which are expected in send order.
    ASSERT_TRUE(cv.wait_for(lock, testsupport::kHangBound, [&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], json::array());
    EXPECT_EQ(got[1], json::array({1, "x"}));
  }
  cancel();
  // Sent after cancel; the fixed sleep gives it time to arrive, so an unchanged count shows the
  // listener is gone.
  a->Send({{"type", "emit"}, {"name", "close_response"}, {"data", json::array()}});
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(BridgeTest, RefusesWrongTokenForeignHostAndForeignOrigin) {
  Start();
  const std::uint16_t port = bridge_->Port();
  const std::string p = std::to_string(port);
  const std::string good_host = "127.0.0.1:" + p;
  const std::string target = "/bridge?token=" + bridge_->Token();
  std::string wrong = bridge_->Token();
  // Only the first character changes, so the wrong token has the right length and differs only in
  // content.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';

  struct Case {
    const char* what;
    Handshake hs;
  };
  const Case refused[] = {
      {"wrong token", {"/bridge?token=" + wrong, good_host, std::nullopt}},
      {"short token", {"/bridge?token=" + bridge_->Token().substr(0, 32), good_host, std::nullopt}},
      {"no token", {"/bridge", good_host, std::nullopt}},
      {"token on another path", {"/other?token=" + bridge_->Token(), good_host, std::nullopt}},
      {"foreign host", {target, "evil.example:" + p, std::nullopt}},
      {"loopback host on another port", {target, "127.0.0.1:1", std::nullopt}},
      {"host without port", {target, "localhost", std::nullopt}},
      {"foreign origin", {target, good_host, "http://evil.example"}},
      {"origin on another port", {target, good_host, "http://127.0.0.1:1"}},
      {"null origin", {target, good_host, "null"}},
      {"https origin", {target, good_host, "https://127.0.0.1:" + p}},
  };
  // Each refused handshake is tried twice: Connect must fail and a raw upgrade must get 403.
  // Together with the accepted cases this gives the rule. The Host must name a loopback address
  // with the bridge's port. An Origin is optional, but if present it must be http on a loopback
  // name with that same port.
  for (const auto& tc : refused) {
    EXPECT_FALSE(Client::Connect(port, tc.hs)) << tc.what;
    EXPECT_EQ(UpgradeStatus(port, tc.hs), 403) << tc.what;
  }
  const Case accepted[] = {
      {"127.0.0.1", {target, good_host, std::nullopt}},
      {"localhost with origin", {target, "localhost:" + p, "http://localhost:" + p}},
      {"loopback origin", {target, good_host, "http://127.0.0.1:" + p}},
  };
  for (const auto& tc : accepted) {
    EXPECT_EQ(UpgradeStatus(port, tc.hs), 101) << tc.what;
    auto c = Client::Connect(port, tc.hs);
    ASSERT_TRUE(c) << tc.what;
    // A refused connection ran nothing; an accepted one calls.
    c->Send({{"type", "ready"}});
    EXPECT_EQ(c->Call(1, "GetVersion")["result"], "v9.9.9") << tc.what;
  }
  // Only the token failures are checked in the log, by this exact wording.
  EXPECT_NE(Log().find("refused a request with a wrong or missing token"), std::string::npos);
}

TEST_F(BridgeTest, ServesThePageOnlyToLoopbackHosts) {
  Start();
  const std::uint16_t port = bridge_->Port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(HttpGet(port, "/", host), (std::pair<int, std::string>{200, std::string(kAssets[0].data)}));
  EXPECT_EQ(HttpGet(port, "/assets/app.js", host).second, "console.log(1)");
  EXPECT_EQ(HttpGet(port, "/categorizations", host).first, 200);  // page routes fall back to index.html
  EXPECT_EQ(HttpGet(port, "/missing.js", host).first, 404);
  // The Host and Origin checks apply to plain page requests as well as to the bridge upgrade.
  EXPECT_EQ(HttpGet(port, "/", "attacker.example:" + std::to_string(port)).first, 403);
  EXPECT_EQ(HttpGet(port, "/", host, "http://attacker.example").first, 403);
  // The bridge path without an upgrade is refused even with the token.
  EXPECT_EQ(HttpGet(port, "/bridge?token=" + bridge_->Token(), host).first, 403);
}

TEST_F(BridgeTest, NonFiniteNumbersReachThePageAsZero) {
  Start();
  auto c = Ready();
  ASSERT_TRUE(c);
  bridge_->Emit("update_progress", json::array({std::numeric_limits<double>::quiet_NaN(), 2.5}));
  auto m = c->NextEvent("update_progress");
  ASSERT_TRUE(m);
  // NaN in event data reaches the page as 0, while a finite number passes unchanged.
  EXPECT_EQ((*m)["data"], json::array({0, 2.5}));
}

}  // namespace

namespace {

// text nested depth levels deep: n opening brackets, inner, n closing ones.
std::string Nested(std::size_t n, char open, char close, const std::string& inner = "") {
  // Nested(3, '[', ']') gives "[[[]]]"; with inner "x" it gives "[[[x]]]".
  return std::string(n, open) + inner + std::string(n, close);
}

// DeepObject(2) builds "{"a":" twice, then "1", then two closing braces, giving {"a":{"a":1}}.
std::string DeepObject(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(n, '}');
  return s;
}

}  // namespace

TEST_F(BridgeTest, DeeplyNestedMessagesAreRefusedAndTheBridgeKeepsAnswering) {
  Start();
  auto c = Ready();
  ASSERT_TRUE(c);
  // The message object is one level; its args array and the arrays inside it the others.
  struct Case {
    std::string name;
    std::string text;
    json id;       // the id the answer carries
    bool refused;  // refused for its depth (else answered by the operation)
  };
  // Counting the message object as one level, case 4 is 1 + 256 arrays = 257, over the limit. Case
  // 5 is 1 + 255 = 256, which is allowed, so TestFormula itself rejects the array argument. An id
  // that cannot be echoed is answered with a null id.
  const std::vector<Case> cases = {
      {"100,000 levels of arrays in an argument",
       R"({"type":"call","id":1,"method":"TestFormula","args":[)" + Nested(100000, '[', ']') + "]}", 1, true},
      {"100,000 levels of objects in an argument",
       R"({"type":"call","id":2,"method":"TestFormula","args":[)" + DeepObject(100000) + "]}", 2, true},
      {"an id nested 100,000 levels",
       R"({"type":"call","id":)" + Nested(100000, '[', ']') + R"(,"method":"GetVersion","args":[]})", nullptr, true},
      {"a shallow but nested id", R"({"type":"call","id":{"n":[3]},"method":"GetVersion","args":[]})", nullptr, true},
      {"257 levels", R"({"type":"call","id":4,"method":"TestFormula","args":)" + Nested(256, '[', ']') + "}", 4, true},
      {"256 levels", R"({"type":"call","id":5,"method":"TestFormula","args":)" + Nested(255, '[', ']') + "}", 5, false},
  };
  int probe = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c->SendText(k.text);
    // Waits for the answer that carries this id.
    json r = c->Result(k.id);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    const std::string error = r["error"].get<std::string>();
    if (k.refused) {
      // Either wording is accepted, since for a deep id it is not fixed here which check refuses
      // first.
      EXPECT_TRUE(error.find("nests deeper than 256 levels") != std::string::npos ||
                  error.find("id is not a number or a text") != std::string::npos)
          << error;
    } else {
      EXPECT_TRUE(error.starts_with("invalid argument 1 of TestFormula")) << error;
    }
    // Still answering.
    EXPECT_EQ(c->Call(++probe, "GetVersion")["result"], "v9.9.9");
  }
  // A deep event from the page is dropped without harm.
  c->SendText(R"({"type":"emit","name":"close_response","data":[)" + DeepObject(100000) + "]}");
  // The dropped event sends nothing back, so the next answer must be the probe's.
  EXPECT_EQ(c->Call(++probe, "GetVersion")["result"], "v9.9.9");
}

TEST_F(BridgeTest, CallsWithNumbersTooLargeForADoubleAreAnsweredWithAnError) {
  Start();
  auto c = Ready();
  ASSERT_TRUE(c);
  struct Case {
    std::string name;
    std::string text;
    json id;             // the id the answer carries
    std::string answer;  // "refused", or the operation's result
  };
  // The limit is a double's range. 1e400, -2.5E+999 and 1 followed by 400 zeros overflow. The
  // 1.7e308 in an unknown field fits, and 1e400 inside a JSON string is text, not a number.
  const std::vector<Case> cases = {
      {"an argument of 1e400", R"({"type":"call","id":1,"method":"GetVersion","args":[1e400]})", 1, "refused"},
      {"a negative one inside an object, the id last",
       R"({"type":"call","method":"GetVersion","args":[{"n":[-2.5E+999]}],"id":2})", 2, "refused"},
      {"400 digits without an exponent",
       R"({"type":"call","id":3,"method":"GetVersion","args":[1)" + std::string(400, '0') + "]}", 3, "refused"},
      {"an id of 1e400", R"({"type":"call","id":1e400,"method":"GetVersion","args":[]})", nullptr, "refused"},
      {"1e400 inside a text, and a large number that fits",
       R"({"type":"call","id":5,"method":"TestFormula","args":["1e400 \" 1e400"],"x":1.7e308})", 5, "true"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c->SendText(k.text);
    json r = c->Result(k.id);
    if (k.answer == "refused") {
      ASSERT_TRUE(r.contains("error")) << r.dump();
      EXPECT_NE(r["error"].get<std::string>().find("holds a number too large for a double"), std::string::npos);
    } else {
      // The dumped result is compared, so "true" means the boolean true and not a text.
      EXPECT_EQ(r["result"].dump(), k.answer) << r.dump();
    }
  }
  // Text that is no JSON, number or not, stays unanswered; refusals are sent before the
  // next message is read, so none can arrive after the probe's answer.
  c->SendText(R"({"type":"call","id":6,"method":"GetVersion","args":[1e400],})");
  EXPECT_EQ(c->Call(7, "GetVersion")["result"], "v9.9.9");
  // A zero timeout looks only at answers already received, and none with id 6 may be among them.
  EXPECT_TRUE(c->Result(6, std::chrono::milliseconds(0)).is_null());
  // An event with such a number is dropped without harm.
  c->SendText(R"({"type":"emit","name":"close_response","data":[1e400]})");
  EXPECT_EQ(c->Call(8, "GetVersion")["result"], "v9.9.9");
}

TEST_F(BridgeTest, StopClosesEveryPageAsGoingAwayAfterItsMessages) {
  Start();
  auto first = Ready();
  auto second = Ready();
  ASSERT_TRUE(first && second);
  // Waits until the bridge counts both pages as ready, so the event goes straight to them rather
  // than into the start-up queue.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return bridge_->ReadyPages() == 2; }));
  bridge_->Emit("saved_project", json::array());
  // Stop comes right after Emit, and each page must still get the event before its close frame.
  bridge_->Stop();
  for (auto* c : {first.get(), second.get()}) {
    EXPECT_TRUE(c->NextEvent("saved_project"));
    ASSERT_TRUE(c->Closed(testsupport::kHangBound));
    EXPECT_EQ(c->CloseCode(), 1001);  // going away: the program ends, nothing was lost
  }
}

TEST_F(BridgeTest, MessagesOverTheLimitCloseOnlyTheirConnection) {
  Start();
  auto other = Ready();
  ASSERT_TRUE(other);
  struct Case {
    std::string name;
    std::size_t bytes;
    bool answered;
  };
  // 4u << 20 is 4,194,304 bytes, which the bridge must still answer. kMaxPageMessage + 1024 goes
  // over the limit and closes just that connection, while the other one keeps answering.
  const std::vector<Case> cases = {
      {"a few MiB", 4u << 20, true},
      {"over the limit", host::kMaxPageMessage + 1024, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Ready();
    ASSERT_TRUE(c);
    json call = {{"type", "call"}, {"id", 1}, {"method", "TestFormula"}, {"args", {std::string(k.bytes, 'x')}}};
    c->Send(call);
    if (k.answered) {
      EXPECT_EQ(c->Result(1)["result"], true);
    } else {
      EXPECT_TRUE(c->Closed(testsupport::kHangBound));
    }
    EXPECT_EQ(other->Call(2, "GetVersion")["result"], "v9.9.9");
  }
}

TEST_F(BridgeTest, PageThatDoesNotReadIsBoundedAndOthersAreStillAnswered) {
  // Shared with the binding: the slow page's calls are still served after the test's body
  // has returned, until the bridge stops.
  auto served = std::make_shared<std::atomic<int>>(0);
  // Answers of about 220 KB.
  ASSERT_FALSE(dispatcher_->Bind("GetCurrentProjectFilePath", [served] {
    ++*served;
    return std::string(220 * 1024, 'p');
  }));
  Start();
  // This client does not read, so answers to it pile up unsent on the bridge side.
  auto slow = Client::Connect(bridge_->Port(), bridge_->Token(), /*read=*/false);
  ASSERT_TRUE(slow);
  // 3000 answers of 220 KiB each come to 675,840 KiB, which is 660 MiB in all.
  constexpr int kCalls = 3000;  // about 660 MB of answers
  for (int i = 0; i < kCalls; ++i) {
    slow->Send({{"type", "call"}, {"id", i}, {"method", "GetCurrentProjectFilePath"}, {"args", json::array()}});
  }
  // Give the bridge the slow page's calls to work through first.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return served->load() >= 50; }));

  auto good = Ready();
  ASSERT_TRUE(good);
  EXPECT_EQ(good->Call(1, "GetVersion")["result"], "v9.9.9");
  // The good page was not queued behind the slow page's calls.
  EXPECT_LT(served->load(), kCalls / 4);
  EXPECT_GT(bridge_->PeakQueuedBytes(), 0u);
  // The peak of queued bytes stays within kMaxUnsentBytes however much the slow page asks for.
  EXPECT_LE(bridge_->PeakQueuedBytes(), host::kMaxUnsentBytes);
}

TEST_F(BridgeTest, AnswersOfCallsRunningAtStopStillReachThePage) {
  std::atomic<bool> started{false};
  ASSERT_FALSE(dispatcher_->Bind("SaveProjectFile", [&started]() -> util::Error {
    started = true;
    std::this_thread::sleep_for(400ms);
    return {};
  }));
  Start();
  auto c = Ready();
  ASSERT_TRUE(c);
  c->Send({{"type", "call"}, {"id", 9}, {"method", "SaveProjectFile"}, {"args", json::array()}});
  while (!started.load()) std::this_thread::sleep_for(2ms);
  bridge_->Stop();
  // SaveProjectFile returns an empty error, so its answer carries a null result.
  EXPECT_EQ(c->Result(9), (json{{"type", "result"}, {"id", 9}, {"result", nullptr}}));
}
