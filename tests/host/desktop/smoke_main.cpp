// Starts the desktop window with the embedded page under a virtual display,
// waits for the page's ready, checks the title and the menu bar, runs the
// close check through the window's close request, and closes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/app_menu.hpp"
#include "host/application.hpp"
#include "host/desktop/desktop_host.hpp"
#include "host/embedded.hpp"
#include "util/format.hpp"

namespace {

using namespace std::chrono_literals;

// Bounds a hang only.
constexpr std::chrono::milliseconds kHangBound = 120s;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Waits for a flag set by another thread.
class Signal {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

class SmokeApp : public host::Application {
 public:
  explicit SmokeApp(desktop::DesktopHost& window) : window_(window) {}
  util::Error BindOperations(host::Dispatcher&) override { return {}; }
  host::Menu InitialMenu() override {
    host::AppMenuState state;
    state.version = "v1.1.1";
    host::AppMenuActions actions;
    actions.emit = [this](std::string_view e) { window_.Emit(e); };
    actions.quit = [this] { window_.Quit(); };
    actions.open = [] {};
    actions.import = [] {};
    return host::BuildAppMenu(state, actions);
  }
  void Startup(host::WindowHost&) override { ready.Set(); }
  void Shutdown() override { shut_down = true; }
  bool HasUnsavedChanges() override { return unsaved; }
  void ClearUnsavedChanges() override { unsaved = false; }
  std::vector<host::Event> CurrentState() override { return {}; }

  Signal ready;
  std::atomic<bool> unsaved = false, shut_down = false;

 private:
  desktop::DesktopHost& window_;
};

}  // namespace

int main(int argc, char** argv) {
  auto contract = host::Contract::Parse(host::embedded::ContractJson());
  if (!contract) {
    std::printf("FAILED: contract: %s\n", contract.error().Message().c_str());
    return 1;
  }
  host::Dispatcher dispatcher(std::move(*contract));
  host::HostOptions options;
  options.assets = host::embedded::PageAssets();
  options.handle_signals = false;
  auto made = desktop::MakeDesktopHost(options, dispatcher, &argc, &argv);
  if (!made) {
    std::printf("FAILED: %s\n", made.error().Message().c_str());
    return 1;
  }
  auto* window = static_cast<desktop::DesktopHost*>(made->get());
  SmokeApp app(*window);

  Signal asked, answered, ended;
  window->On("show_close_app_confirmation", [&](const host::EventData&) { asked.Set(); });
  window->On("close_response", [&](const host::EventData&) { answered.Set(); });

  // Checks run off the main loop, as the application's calls do.
  std::thread checker([&] {
    bool ready = app.ready.Wait(kHangBound);
    Check(ready, "the page said ready");
    if (!ready) {
      window->Quit();
      return;
    }
    Check(window->WindowTitle() == "Ombrel Vexlor",
          "window title is \"Ombrel Vexlor\" (" + window->WindowTitle() + ")");
    // The window lies wholly within its monitor's work area, whatever the screen's size.
    auto area = window->MonitorWorkArea();
    auto frame = window->WindowFrame();
    Check(area.width > 0 && frame.width > 0 && frame.x >= area.x && frame.y >= area.y &&
              frame.x + frame.width <= area.x + area.width && frame.y + frame.height <= area.y + area.height,
          util::Format("window %dx%d at %d,%d lies within the work area %dx%d at %d,%d", frame.width, frame.height,
                       frame.x, frame.y, area.width, area.height, area.x, area.y));
    window->SetTitle("Ombrel Vexlor - stock.tulx");
    Check(window->WindowTitle() == "Ombrel Vexlor - stock.tulx", "title changes");
    auto menu = window->MenuBarDescription();
    for (const auto& line : menu) std::printf("  menu: %s\n", line.c_str());
    std::vector<std::string> top;
    for (const auto& l : menu)
      if (l.find('/') == std::string::npos) top.push_back(l);
    Check(top == std::vector<std::string>{"File", "Help"}, "menu bar holds File and Help");
    Check(Contains(menu, "File/Open <Primary>o"), "Open with Ctrl+O");
    Check(Contains(menu, "File/New/Import <Primary>i"), "Import with Ctrl+I");
    Check(Contains(menu, "File/Save [disabled] <Primary>s"), "Save disabled without a project");
    Check(Contains(menu, "File/Save As [disabled]"), "Save As disabled without a project");
    Check(Contains(menu, "File/Quit <Primary>q"), "Quit with Ctrl+Q");
    Check(Contains(menu, "Help/v1.1.1"), "Help shows the version");

    // With unsaved changes the close is refused and the page is asked.
    app.unsaved = true;
    window->CloseWindow();
    Check(asked.Wait(kHangBound), "the close asks the page (show_close_app_confirmation)");
    Check(answered.Wait(kHangBound), "the page answers close_response");
    Check(window->WindowOpen(), "the window stays open");
    // The user agrees: the flag is cleared and the window closes.
    app.unsaved = false;
    window->CloseWindow();
    if (!ended.Wait(kHangBound)) {
      Check(false, "the window closes");
      window->Quit();
    }
  });

  // The page's answer to the close question is awaited without the five-second limit,
  // which a slow machine could pass.
  auto err = host::RunApplication(*window, app, kHangBound);
  ended.Set();
  checker.join();
  Check(!err, "the window host ran");
  Check(app.shut_down, "shutdown ran");
  std::printf("%s\n", failures == 0 ? "smoke test passed" : "smoke test failed");
  return failures == 0 ? 0 : 1;
}
