// Starts the desktop window with the embedded page under a virtual display,
// waits for the page's ready, checks the title and the menu bar, and closes.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/app_menu.hpp"
#include "host/desktop/desktop_host.hpp"
#include "host/embedded.hpp"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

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

  host::AppMenuState state;
  state.version = "v1.1.1";
  host::AppMenuActions actions;
  actions.emit = [window](std::string_view e) { window->Emit(e); };
  actions.quit = [window] { window->Quit(); };
  actions.open = [] {};
  actions.import = [] {};
  window->SetMenu(host::BuildAppMenu(state, actions));

  std::mutex mu;
  std::condition_variable cv;
  bool ready = false, finished = false;
  window->OnStartup([&] {
    std::lock_guard lock(mu);
    ready = true;
    cv.notify_all();
  });

  // Checks run off the main loop, as the application's calls do.
  std::thread checker([&] {
    std::unique_lock lock(mu);
    bool got = cv.wait_for(lock, std::chrono::seconds(60), [&] { return ready || finished; });
    lock.unlock();
    Check(got && ready, "the page said ready");
    if (ready) {
      Check(window->WindowTitle() == "Ombrel Vexlor", "window title is \"Ombrel Vexlor\" (" + window->WindowTitle() + ")");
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
    }
    window->Quit();
  });

  auto err = window->Run();
  {
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
  }
  checker.join();
  Check(!err, "the window host ran");
  std::printf("%s\n", failures == 0 ? "smoke test passed" : "smoke test failed");
  return failures == 0 ? 0 : 1;
}
