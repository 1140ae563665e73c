#pragma once

#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/host_base.hpp"

namespace host {

// The host without a window: the page runs in a browser. The menu bar, the
// file dialogs and the title are sent to the page as host events, which it
// draws itself:
//   host:menu    [menu]      the menu bar (MenuToJson); clicks come back as HostMenuClick(id)
//   host:title   [title]     the window title
//   host:dialogs [requests]  the file dialogs waiting for an answer; answered by HostDialogResult(id, path)
// HostListFolder(path) lists a folder for the page's file dialog.
class BrowserHost : public HostBase {
 public:
  // The address line goes to out (standard output in the program).
  BrowserHost(HostOptions options, Dispatcher& dispatcher, std::ostream& out);
  ~BrowserHost() override;

  util::Error Run() override;
  util::Result<std::string> OpenFileDialog(const DialogOptions& options) override;
  util::Result<std::string> SaveFileDialog(const DialogOptions& options) override;
  void SetTitle(std::string_view title) override;
  void Quit() override;

  // Blocks until Run has started serving (or failed); the port then is known.
  bool WaitUntilServing(std::chrono::milliseconds timeout);

 protected:
  util::Error InstallMenu(const Menu& menu) override;

 private:
  struct Loop;
  util::Result<std::string> Ask(std::string_view kind, const DialogOptions& options);
  void PublishDialogsLocked();
  util::Error BindOperations();

  std::ostream& out_;
  std::unique_ptr<Loop> loop_;

  std::mutex menu_mu_;
  std::shared_ptr<const Menu> menu_;

  std::mutex dialogs_mu_;
  std::condition_variable dialogs_cv_;
  std::uint64_t next_dialog_ = 1;
  bool closing_ = false;
  struct Pending {
    Json request;
    std::optional<std::string> answer;
  };
  std::map<std::uint64_t, Pending> dialogs_;

  std::mutex serving_mu_;
  std::condition_variable serving_cv_;
  int serving_ = 0;  // 0 not yet, 1 serving, -1 failed
};

// Lists a folder for the page's file dialog: {"path","parent","entries":[
// {"name","dir","size","modified"}]}, folders first, then by name. An empty
// path lists the home folder.
util::Result<Json> ListFolder(const std::string& path);

}  // namespace host
