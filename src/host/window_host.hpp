#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.hpp"
#include "host/menu.hpp"
#include "util/error.hpp"
#include "util/log_level.hpp"

namespace host {

using LogLevel = util::LogLevel;

// The level named by text ("trace", "debug", "info", "warning", "error", any
// letter case); anything else is Info.
LogLevel ParseLogLevel(std::string_view name);
// The tag written in front of a log line ("TRA", "DEB", "INF", "WRN", "ERR").
std::string_view LogLevelTag(LogLevel level);

// Payload of an event: a JSON array of values (empty for no payload).
using EventData = Json;
using Listener = std::function<void(const EventData& data)>;
// Removes a listener; calling it more than once is harmless.
using CancelFunc = std::function<void()>;

// One file-type filter of a dialog: a display name and patterns separated by
// ";" ("*.xlsx;*.csv").
struct FileFilter {
  std::string display_name;
  std::string pattern;
};

struct DialogOptions {
  std::string title;
  std::string default_directory;
  std::string default_filename;
  std::vector<FileFilter> filters;
};

// The window host as the application sees it: events both ways, a levelled
// logger, the menu bar, file dialogs, the window title and quitting. Every
// member may be called from any thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Sends an event to every ready page and to the backend's own listeners.
  virtual void Emit(std::string_view name, EventData data = EventData::array()) = 0;
  // Listens for an event (from the page or the backend) until cancelled.
  virtual CancelFunc On(std::string name, Listener listener) = 0;

  // Writes one line at the level, when the level is at or above the set level.
  virtual void Log(LogLevel level, std::string_view line) = 0;
  virtual void SetLogLevel(LogLevel level) = 0;
  virtual LogLevel GetLogLevel() const = 0;

  // Installs a menu bar; the menu's click actions run on a worker thread.
  virtual util::Error SetMenu(const Menu& menu) = 0;

  // Open and save dialogs: the chosen path, empty when cancelled. They block
  // the calling thread until the user answers.
  virtual util::Result<std::string> OpenFileDialog(const DialogOptions& options) = 0;
  virtual util::Result<std::string> SaveFileDialog(const DialogOptions& options) = 0;

  virtual void SetTitle(std::string_view title) = 0;

  // Asks the host to quit; the before-close check decides whether it does.
  virtual void Quit() = 0;
};

}  // namespace host
