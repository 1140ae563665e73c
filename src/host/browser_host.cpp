/*
 * Runs the window host through a browser page: the Bridge serves the page, and menus, title and
 * open file dialogs are published to it as host state. Run binds the host operations, starts the
 * bridge, prints the page URL and then blocks on a one-thread io_context until a signal or Quit
 * gets RunBeforeClose's approval. WaitUntilServing lets another thread wait for that point. Ask
 * blocks its caller until the page answers through HostDialogResult or the host closes, so
 * closing_ is set under dialogs_mu_ before the bridge stops.
 */
#include "host/browser_host.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "util/format.hpp"

namespace host {

namespace net = boost::asio;
namespace fs = std::filesystem;

struct BrowserHost::Loop {
  net::io_context ioc{1};
  // Keeps ioc.run() from returning while nothing is queued; Run ends only when this guard is reset
  // and the context is stopped.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
  std::optional<net::signal_set> signals;
};

BrowserHost::BrowserHost(HostOptions options, Dispatcher& dispatcher, std::ostream& out)
    : HostBase(options, dispatcher), out_(out), loop_(std::make_unique<Loop>()) {}

// Setting closing_ first wakes threads blocked in Ask, so they return an error instead of waiting
// for answers the stopped bridge can no longer deliver.
BrowserHost::~BrowserHost() {
  {
    std::lock_guard lock(dialogs_mu_);
    closing_ = true;
  }
  dialogs_cv_.notify_all();
  bridge_.Stop();
}

util::Error BrowserHost::BindOperations() {
  if (auto err = BindCommonOperations("browser")) return err;
  // Copies the shared_ptr under the lock and runs click after releasing it, so click works on a
  // menu that InstallMenu cannot free meanwhile and can itself install a menu without locking
  // menu_mu_ twice.
  if (auto err = dispatcher_.Bind("HostMenuClick", [this](std::string id) -> util::Error {
        std::shared_ptr<const Menu> menu;
        {
          std::lock_guard lock(menu_mu_);
          menu = menu_;
        }
        const MenuItem* item = menu ? FindItem(*menu, id) : nullptr;
        if (!item || item->type != MenuItemType::Text) return util::Errorf("unknown menu item %s", id);
        if (item->disabled) return util::Errorf("menu item %s is disabled", id);
        if (item->click) item->click();
        return {};
      }))
    return err;
  // Each dialog takes one answer: an unknown id or a second answer is an error. Every Ask waits on
  // the same condition variable and checks its own id, hence notify_all.
  if (auto err = dispatcher_.Bind("HostDialogResult", [this](std::uint64_t id, std::string path) -> util::Error {
        std::lock_guard lock(dialogs_mu_);
        auto it = dialogs_.find(id);
        if (it == dialogs_.end() || it->second.answer) return util::Errorf("no open dialog %d", id);
        it->second.answer = std::move(path);
        dialogs_cv_.notify_all();
        return {};
      }))
    return err;
  return dispatcher_.Bind("HostListFolder", [](std::string path) { return ListFolder(path); });
}

util::Error BrowserHost::Run() {
  // serving_ = -1 lets WaitUntilServing return false at once instead of waiting out its timeout.
  auto fail = [this](util::Error err) {
    {
      std::lock_guard lock(serving_mu_);
      serving_ = -1;
    }
    serving_cv_.notify_all();
    return err;
  };
  if (auto err = BindOperations()) return fail(err);
  SetTitle(options_.title);
  if (auto err = bridge_.Start()) return fail(err);
  out_ << "Ombrel Vexlor is running at " << bridge_.PageUrl() << std::endl;

  if (options_.handle_signals) {
    loop_->signals.emplace(loop_->ioc, SIGINT, SIGTERM);
    // A signal that RunBeforeClose refuses re-arms the wait, so the next SIGINT or SIGTERM asks
    // again.
    std::function<void()> arm;
    arm = [this, &arm] {
      loop_->signals->async_wait([this, &arm](const boost::system::error_code& ec, int) {
        if (ec) return;
        if (RunBeforeClose()) {
          loop_->work.reset();
          loop_->ioc.stop();
          return;
        }
        arm();
      });
    };
    arm();
    {
      std::lock_guard lock(serving_mu_);
      serving_ = 1;
    }
    serving_cv_.notify_all();
    loop_->ioc.run();
  } else {
    {
      std::lock_guard lock(serving_mu_);
      serving_ = 1;
    }
    serving_cv_.notify_all();
    loop_->ioc.run();
  }
  loop_->signals.reset();

  {
    // After the loop ends, waiting dialogs are released before RunShutdown and the bridge stop.
    std::lock_guard lock(dialogs_mu_);
    closing_ = true;
  }
  dialogs_cv_.notify_all();
  RunShutdown();
  bridge_.Stop();
  return {};
}

bool BrowserHost::WaitUntilServing(std::chrono::milliseconds timeout) {
  std::unique_lock lock(serving_mu_);
  // serving_ is 0 while starting, 1 once the loop is about to run, -1 after a failed start; a
  // timeout or a failure both give false.
  serving_cv_.wait_for(lock, timeout, [this] { return serving_ != 0; });
  return serving_ == 1;
}

void BrowserHost::Quit() {
  // Runs the close check on the loop thread, like a signal; when RunBeforeClose refuses, the loop
  // keeps running.
  net::post(loop_->ioc, [this] {
    if (RunBeforeClose()) {
      loop_->work.reset();
      loop_->ioc.stop();
    }
  });
}

util::Error BrowserHost::InstallMenu(const Menu& menu) {
  // An immutable shared copy lets a click handler holding the old menu keep using it after a
  // replacement.
  auto copy = std::make_shared<const Menu>(menu);
  Json j = MenuToJson(*copy);
  {
    std::lock_guard lock(menu_mu_);
    menu_ = copy;
  }
  bridge_.SetHostState("menu", "host:menu", Json::array({std::move(j)}));
  return {};
}

void BrowserHost::SetTitle(std::string_view title) {
  bridge_.SetHostState("title", "host:title", Json::array({std::string(title)}));
}

// Needs dialogs_mu_ held; only unanswered dialogs are listed, and as host state the list also
// reaches a page that says ready later.
void BrowserHost::PublishDialogsLocked() {
  Json list = Json::array();
  for (const auto& [id, p] : dialogs_)
    if (!p.answer) list.push_back(p.request);
  bridge_.SetHostState("dialogs", "host:dialogs", Json::array({std::move(list)}));
}

util::Result<std::string> BrowserHost::Ask(std::string_view kind, const DialogOptions& options) {
  Json filters = Json::array();
  for (const auto& f : options.filters) filters.push_back({{"display_name", f.display_name}, {"pattern", f.pattern}});
  std::unique_lock lock(dialogs_mu_);
  if (closing_) return util::Fail(util::Error("the window host is closing"));
  // Ids only grow, so a late answer for an erased dialog finds no entry.
  std::uint64_t id = next_dialog_++;
  dialogs_[id].request = {{"id", id},
                          {"kind", kind},
                          {"title", options.title},
                          {"default_directory", options.default_directory},
                          {"default_filename", options.default_filename},
                          {"filters", filters}};
  PublishDialogsLocked();
  // An answer already given wins even if closing_ is also set; only an unanswered dialog fails on
  // close.
  dialogs_cv_.wait(lock, [&] { return closing_ || dialogs_[id].answer.has_value(); });
  std::optional<std::string> answer = dialogs_[id].answer;
  dialogs_.erase(id);
  PublishDialogsLocked();
  if (!answer) return util::Fail(util::Error("the window host is closing"));
  return *answer;
}

util::Result<std::string> BrowserHost::OpenFileDialog(const DialogOptions& options) { return Ask("open", options); }
util::Result<std::string> BrowserHost::SaveFileDialog(const DialogOptions& options) { return Ask("save", options); }

// An empty path lists HOME. Directories come first, then names in byte order; "modified" is
// seconds since the Unix epoch, 0 when unreadable, and a directory's size is 0. For "/",
// parent_path() is "/" again, so "parent" is "", which marks the root.
util::Result<Json> ListFolder(const std::string& path) {
  std::error_code ec;
  fs::path dir;
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return util::Fail(util::Error("cannot find the home folder"));
    dir = home;
  } else {
    dir = path;
  }
  dir = fs::weakly_canonical(dir, ec);
  if (ec) return util::Fail(util::Errorf("cannot list folder (%s): %s", path, ec.message()));
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return util::Fail(util::Errorf("cannot list folder (%s): %s", dir.string(), ec.message()));
  struct Entry {
    std::string name;
    bool is_dir;
    std::uintmax_t size;
    std::int64_t modified;
  };
  std::vector<Entry> entries;
  // An iteration error ends the listing and returns the entries gathered so far; an entry whose
  // status fails is skipped.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    auto status = it->status(e2);
    if (e2) continue;
    bool is_dir = fs::is_directory(status);
    std::uintmax_t size = is_dir ? 0 : it->file_size(e2);
    if (e2) size = 0;
    auto mtime = it->last_write_time(e2);
    std::int64_t modified = 0;
    if (!e2) {
      auto sys = std::chrono::file_clock::to_sys(mtime);
      modified = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    }
    entries.push_back({it->path().filename().string(), is_dir, size, modified});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  Json list = Json::array();
  for (const auto& e : entries)
    list.push_back({{"name", e.name}, {"dir", e.is_dir}, {"size", e.size}, {"modified", e.modified}});
  std::string parent = dir.has_parent_path() && dir.parent_path() != dir ? dir.parent_path().string() : "";
  return Json{{"path", dir.string()}, {"parent", parent}, {"entries", std::move(list)}};
}

}  // namespace host
