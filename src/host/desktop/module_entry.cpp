// The entry the program looks up after loading the desktop host as a shared module, so
// that browser mode never loads GTK or WebKit.

#include <memory>
#include <string>

#include "host/desktop/desktop_host.hpp"

// A new desktop host, or null with *error set.
extern "C" host::HostBase* ov_make_desktop_host(const host::HostOptions* options, host::Dispatcher* dispatcher,
                                                int* argc, char*** argv, std::string* error) {
  auto made = desktop::MakeDesktopHost(*options, *dispatcher, argc, argv);
  if (!made) {
    *error = made.error().Message();
    return nullptr;
  }
  return made->release();
}
