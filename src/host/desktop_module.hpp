#pragma once

// The desktop window, loaded on demand from the shared module built beside the
// executable: a program that serves the page to a browser never loads GTK or WebKit.

#include <memory>
#include <string>

#include "host/dispatcher.hpp"
#include "host/host_base.hpp"
#include "util/error.hpp"

namespace host {

// A desktop host from the module `file` in the executable's folder; an error when the
// module cannot be loaded or GTK cannot open the display.
util::Result<std::unique_ptr<HostBase>> LoadDesktopHost(const std::string& file, HostOptions options,
                                                        Dispatcher& dispatcher, int* argc, char*** argv);

}  // namespace host
