#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_base.hpp"

namespace desktop {

// The desktop window: GTK 3 with a WebKitGTK view of the page, a native menu
// bar with accelerators, native file dialogs, the window title, the close
// check on the window's delete event and native file drops (sent to the page
// as host:file_drop [x, y, paths]). Every GTK call runs on the GTK main loop;
// Run must be called on the thread that made the host.
class DesktopHost : public host::HostBase {
 public:
  DesktopHost(host::HostOptions options, host::Dispatcher& dispatcher);
  ~DesktopHost() override;

  util::Error Run() override;
  util::Result<std::string> OpenFileDialog(const host::DialogOptions& options) override;
  util::Result<std::string> SaveFileDialog(const host::DialogOptions& options) override;
  void SetTitle(std::string_view title) override;
  void Quit() override;

  // What the window shows now (read on the main loop): the title, and the
  // menu bar as "Label" per top-level menu with its items under it
  // ("File/Save [disabled] <Primary>s").
  std::string WindowTitle();
  bool WindowOpen();
  // Asks the window to close as its close button does (the close check applies).
  void CloseWindow();
  std::vector<std::string> MenuBarDescription();
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The window's outer frame on the screen, and the work area of its monitor.
  Rect WindowFrame();
  Rect MonitorWorkArea();

  struct Gui;
  // Used by the GTK signal handlers.
  bool AllowCloseFromWindow();
  bool TakePendingDrop();

 protected:
  util::Error InstallMenu(const host::Menu& menu) override;

 private:
  util::Result<std::string> Dialog(bool save, const host::DialogOptions& options);
  std::unique_ptr<Gui> gui_;
};

// A desktop host when GTK can open the display; an error otherwise.
util::Result<std::unique_ptr<host::HostBase>> MakeDesktopHost(host::HostOptions options, host::Dispatcher& dispatcher,
                                                              int* argc, char*** argv);

// Runs a function on the GTK main loop and waits for it (at once when called
// on the main loop).
void RunOnMainSync(std::function<void()> fn);
void RunOnMain(std::function<void()> fn);

}  // namespace desktop
