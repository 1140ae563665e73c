/*
 * Tests the browser host, which runs an Application behind the bridge. It prints the page address
 * with its token, sends the menu and title as host: events, relays file dialogs to the page, and
 * handles closing with and without unsaved changes. FakeApp records its life-cycle calls in
 * atomics and lets a page set its unsaved flag through a bound operation. Each test calls Run to
 * start RunApplication on its own thread, waits until the host serves, and then acts as a page.
 */
#include "host/browser_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <optional>
#include <regex>
#include <sstream>

#include "host/application.hpp"
#include "host/ws_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace hosttest;

constexpr host::Asset kAssets[] = {{"index.html", "<!doctype html>"}};

// An application with an unsaved-changes flag that the page can set, and a
// record of the life-cycle calls.
class FakeApp : public host::Application {
 public:
  // Lets a page drive the close check, since HasUnsavedChanges reads the same flag.
  util::Error BindOperations(host::Dispatcher& d) override {
    return d.Bind("SetUnsavedChanges", [this](bool v) { unsaved = v; });
  }
  // One Help submenu with a version label and an item with an action; the page addresses that item
  // as "0.1", for top menu 0, entry 1.
  host::Menu InitialMenu() override {
    host::Menu help;
    help.Text("1.0.0").Text("Get latest version", [this] { clicked++; });
    host::Menu bar;
    bar.Sub("Help", std::move(help));
    return bar;
  }
  // Emits startup_complete, which tests wait for to know the application has started.
  void Startup(host::WindowHost& h) override {
    started++;
    h.Emit("startup_complete");
  }
  void Shutdown() override { shut_down++; }
  bool HasUnsavedChanges() override { return unsaved; }
  void ClearUnsavedChanges() override {
    unsaved = false;
    cleared++;
  }
  std::vector<host::Event> CurrentState() override { return {}; }

  std::atomic<bool> unsaved = false;
  // The run thread writes these while the test thread reads them, hence atomics.
  std::atomic<int> started = 0, shut_down = 0, cleared = 0, clicked = 0;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto contract = host::Contract::Parse(ContractText());
    ASSERT_TRUE(contract);
    dispatcher_ = std::make_unique<host::Dispatcher>(std::move(*contract));
    host::HostOptions options;
    options.assets = kAssets;
    // The signal subclass sets this flag in its constructor, which runs before SetUp reads it.
    options.handle_signals = handle_signals_;
    host_ = std::make_unique<host::BrowserHost>(options, *dispatcher_, out_);
    host_->logger().SetSink([this](host::LogLevel, std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += std::string(line) + "\n";
    });
  }
  void TearDown() override {
    if (run_.valid()) {
      // Quits and waits with a bound so a failed test does not leave RunApplication running when
      // the host is destroyed.
      host_->Quit();
      run_.wait_for(10s);
    }
  }
  void Run() {
    // RunApplication blocks until quit, so it runs on its own thread and its returned error is
    // kept in run_.
    run_ = std::async(std::launch::async, [this] { return host::RunApplication(*host_, app_); });
    ASSERT_TRUE(host_->WaitUntilServing(testsupport::kHangBound));
  }
  std::unique_ptr<Client> Page() {
    auto c = Client::Connect(host_->bridge().Port(), host_->bridge().Token());
    EXPECT_TRUE(c);
    if (c) c->Send({{"type", "ready"}});
    return c;
  }
  // True once RunApplication has returned within the given time.
  bool Ended(std::chrono::milliseconds within) { return run_.wait_for(within) == std::future_status::ready; }
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  bool handle_signals_ = false;
  FakeApp app_;
  std::ostringstream out_;
  std::unique_ptr<host::Dispatcher> dispatcher_;
  std::unique_ptr<host::BrowserHost> host_;
  std::future<util::Error> run_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(BrowserHostTest, PrintsOneAddressLineAndSendsMenuAndTitleToThePage) {
  Run();
  std::string line = out_.str();
  std::smatch m;
  // Exactly one line: the loopback address with the port, and a 64-hex-digit token in the
  // fragment.
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex("Ombrel Vexlor is running at http://127\\.0\\.0\\.1:(\\d+)/#token=([0-9a-f]{64})\n")))
      << line;
  EXPECT_EQ(std::stoi(m[1]), host_->bridge().Port());
  EXPECT_EQ(m[2], host_->bridge().Token());

  auto page = Page();
  ASSERT_TRUE(page);
  auto menu = page->NextEvent("host:menu");
  ASSERT_TRUE(menu);
  const json& items = (*menu)["data"][0]["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["label"], "Help");
  EXPECT_EQ(items[0]["items"][0]["label"], "1.0.0");
  EXPECT_EQ(items[0]["items"][1]["id"], "0.1");
  auto title = page->NextEvent("host:title");
  ASSERT_TRUE(title);
  EXPECT_EQ((*title)["data"], json::array({"Ombrel Vexlor"}));
  EXPECT_TRUE(page->NextEvent("startup_complete"));
  EXPECT_EQ(app_.started, 1);

  // A click on the page's menu runs the item's action.
  EXPECT_EQ(page->Call(1, "HostMenuClick", {"0.1"})["result"], nullptr);
  EXPECT_EQ(app_.clicked, 1);
  // An id that names no item is an error.
  EXPECT_EQ(page->Call(2, "HostMenuClick", {"0.7"})["error"], "unknown menu item 0.7");
  EXPECT_EQ(page->Call(3, "HostInfo")["result"], (json{{"kind", "browser"}}));

  host_->SetTitle("Ombrel Vexlor - stock.tulx");
  title = page->NextEvent("host:title");
  ASSERT_TRUE(title);
  EXPECT_EQ((*title)["data"], json::array({"Ombrel Vexlor - stock.tulx"}));
}

TEST_F(BrowserHostTest, MenuItemsThePageCannotServeAreDisabledNowAndInLaterMenus) {
  Run();
  auto page = Page();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->NextEvent("host:menu"));
  // Reads the next menu event and returns the disabled flag of Help's second item, or nothing if
  // no menu event came.
  const auto latest_disabled = [&]() -> std::optional<bool> {
    auto menu = page->NextEvent("host:menu");
    if (!menu) return std::nullopt;
    return (*menu)["data"][0]["items"][0]["items"][1]["disabled"].get<bool>();
  };

  // The page lists labels it cannot serve; a label that is not in the menu is accepted as well.
  const json unavailable =
      page->Call(1, "HostMenuUnavailable", json::array({json::array({"Get latest version", "Elsewhere"})}));
  EXPECT_TRUE(unavailable.contains("result")) << unavailable.dump();
  EXPECT_EQ(latest_disabled(), true);
  EXPECT_EQ(page->Call(2, "HostMenuClick", {"0.1"})["error"], "menu item 0.1 is disabled");
  EXPECT_EQ(app_.clicked, 0);

  // A menu installed later (another project state) keeps the page's rule.
  host::Menu help;
  help.Text("2.0.0").Text("Get latest version", [this] { app_.clicked++; });
  host::Menu bar;
  bar.Sub("Help", std::move(help));
  // SetMenu returns no error, and the page's list of unavailable labels applies to the new menu
  // too.
  ASSERT_FALSE(host_->SetMenu(bar));
  EXPECT_EQ(latest_disabled(), true);

  // An empty list enables the item again.
  const json none = page->Call(3, "HostMenuUnavailable", json::array({json::array()}));
  EXPECT_TRUE(none.contains("result")) << none.dump();
  EXPECT_EQ(latest_disabled(), false);
  EXPECT_EQ(page->Call(4, "HostMenuClick", {"0.1"})["result"], nullptr);
  EXPECT_EQ(app_.clicked, 1);
}

TEST_F(BrowserHostTest, FileDialogIsAskedOfThePageAndAnswered) {
  Run();
  auto page = Page();
  ASSERT_TRUE(page);
  // SaveFileDialog blocks until the page answers, so it runs on another thread.
  auto answer = std::async(std::launch::async, [this] {
    return host_->SaveFileDialog(
        host::DialogOptions{"Save as", "/data", "copy - stock.tulx", {{"Project File", "*.tulx"}}});
  });
  json request;
  // Reads up to five host:dialogs events, skipping those with an empty list, until one carries the
  // request.
  for (int i = 0; i < 5 && request.is_null(); ++i) {
    auto ev = page->NextEvent("host:dialogs");
    ASSERT_TRUE(ev);
    if (!(*ev)["data"][0].empty()) request = (*ev)["data"][0][0];
  }
  EXPECT_EQ(request["kind"], "save");
  EXPECT_EQ(request["title"], "Save as");
  EXPECT_EQ(request["default_directory"], "/data");
  EXPECT_EQ(request["default_filename"], "copy - stock.tulx");
  EXPECT_EQ(request["filters"], json::parse(R"([{"display_name":"Project File","pattern":"*.tulx"}])"));
  // A reloaded page sees the waiting dialog too.
  auto reloaded = Page();
  auto again = reloaded->NextEvent("host:dialogs");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["data"][0][0]["id"], request["id"]);

  // Still pending 200 ms later, so the dialog waits for the page's answer.
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(page->Call(1, "HostDialogResult", {request["id"], "/data/new.tulx"})["result"], nullptr);
  ASSERT_EQ(answer.wait_for(testsupport::kHangBound), std::future_status::ready);
  auto path = answer.get();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/data/new.tulx");
  // A second answer for the same id is an error, because that request is already answered.
  EXPECT_TRUE(page->Call(2, "HostDialogResult", {request["id"], "/x"}).contains("error"));
}

TEST_F(BrowserHostTest, ListsFoldersForThePageDialog) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  testsupport::WriteFile(dir / "b.tulx", "12345");
  testsupport::WriteFile(dir / "a.csv", "x");
  auto listing = host::ListFolder(dir.path().string());
  ASSERT_TRUE(listing) << listing.error().Message();
  EXPECT_EQ((*listing)["path"], std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ((*listing)["parent"], std::filesystem::canonical(dir.path()).parent_path().string());
  const json& e = (*listing)["entries"];
  // Folders come first, then files by name: sub, then a.csv, then b.tulx.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0]["name"], "sub");
  EXPECT_EQ(e[0]["dir"], true);
  EXPECT_EQ(e[1]["name"], "a.csv");
  EXPECT_EQ(e[2]["name"], "b.tulx");
  EXPECT_EQ(e[2]["size"], 5);
  EXPECT_GT(e[2]["modified"].get<std::int64_t>(), 1600000000);
  // A missing folder gives an error.
  EXPECT_FALSE(host::ListFolder((dir / "missing").string()));
}

TEST_F(BrowserHostTest, CloseWithoutUnsavedChangesQuitsAtOnce) {
  Run();
  auto page = Page();
  ASSERT_TRUE(page->NextEvent("startup_complete"));
  host_->Quit();
  ASSERT_TRUE(Ended(testsupport::kHangBound));
  // The run returned no error; run_ is reset so TearDown does not quit again.
  EXPECT_FALSE(run_.get());
  run_ = {};
  EXPECT_EQ(app_.shut_down, 1);
  EXPECT_FALSE(page->NextEvent("show_close_app_confirmation", 200ms));
}

TEST_F(BrowserHostTest, CloseWithUnsavedChangesAsksThePageWhichAnswersAndQuits) {
  Run();
  auto page = Page();
  ASSERT_TRUE(page->NextEvent("startup_complete"));
  EXPECT_EQ(page->Call(1, "SetUnsavedChanges", {true})["result"], nullptr);
  page->Call(2, "HostQuit");
  // HostQuit with unsaved changes asks the page instead of ending the run.
  ASSERT_TRUE(page->NextEvent("show_close_app_confirmation"));
  EXPECT_FALSE(Ended(300ms));
  // The page answers at once, asks the user, who agrees: flag cleared, quit again.
  page->Send({{"type", "emit"}, {"name", "close_response"}, {"data", json::array()}});
  page->Call(3, "SetUnsavedChanges", {false});
  page->Call(4, "HostQuit");
  ASSERT_TRUE(Ended(testsupport::kHangBound));
  run_ = {};
  EXPECT_EQ(app_.cleared, 0);
  // The timeout message must be absent, since the page answered.
  EXPECT_EQ(Log().find("No response from frontend"), std::string::npos);
  EXPECT_EQ(app_.shut_down, 1);
}

TEST_F(BrowserHostTest, CloseWithUnsavedChangesAndNoAnswerForcesQuitAfterFiveSeconds) {
  Run();
  auto page = Page();
  ASSERT_TRUE(page->NextEvent("startup_complete"));
  app_.unsaved = true;
  auto t0 = std::chrono::steady_clock::now();
  host_->Quit();
  ASSERT_TRUE(page->NextEvent("show_close_app_confirmation"));
  ASSERT_TRUE(Ended(testsupport::kHangBound));
  // Never before the five seconds; how much later depends on the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5s);
  run_ = {};
  EXPECT_NE(Log().find("ERR | No response from frontend. Forcing quit.\n"), std::string::npos) << Log();
  EXPECT_FALSE(app_.unsaved);
  // Without an answer the host clears the unsaved flag once and then shuts down.
  EXPECT_EQ(app_.cleared, 1);
  EXPECT_EQ(app_.shut_down, 1);
}

class BrowserHostSignalTest : public BrowserHostTest {
 protected:
  // The same fixture with signal handling on; the flag is set before SetUp builds the host.
  BrowserHostSignalTest() { handle_signals_ = true; }
};

TEST_F(BrowserHostSignalTest, CtrlCRunsTheCloseCheck) {
  Run();
  auto page = Page();
  ASSERT_TRUE(page->NextEvent("startup_complete"));
  app_.unsaved = true;
  // SIGINT goes through the same close check: with unsaved changes it asks the page, and without
  // them it ends the run.
  std::raise(SIGINT);
  ASSERT_TRUE(page->NextEvent("show_close_app_confirmation"));
  EXPECT_FALSE(Ended(300ms));
  app_.unsaved = false;
  std::raise(SIGINT);
  ASSERT_TRUE(Ended(testsupport::kHangBound));
  run_ = {};
}

}  // namespace
