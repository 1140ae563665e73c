/*
 * Loads the desktop host from a shared module next to the executable and calls its entry point
 * through dlsym. The entry reports failure as a null pointer plus a message, which is turned into
 * an error result here.
 */
#include "host/desktop_module.hpp"

#include <dlfcn.h>

#include <filesystem>

#include "util/format.hpp"

namespace host {

util::Result<std::unique_ptr<HostBase>> LoadDesktopHost(const std::string& file, HostOptions options,
                                                        Dispatcher& dispatcher, int* argc, char*** argv) {
  std::error_code ec;
  // Reading /proc/self/exe gives the executable's real location, so the module is found beside it
  // whatever the working folder is.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::Fail(util::Errorf("cannot find the program's folder: %s", ec.message()));
  const std::string path = (exe.parent_path() / file).string();
  // Kept loaded for the life of the process: the host's code lives in it.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return util::Fail(util::Errorf("cannot load %s: %s", path, std::string(dlerror())));
  using Make = HostBase* (*)(const HostOptions*, Dispatcher*, int*, char***, std::string*);
  auto make = reinterpret_cast<Make>(dlsym(module, "ov_make_desktop_host"));
  if (make == nullptr) return util::Fail(util::Errorf("cannot load %s: no entry", path));
  std::string error;
  HostBase* made = make(&options, &dispatcher, argc, argv, &error);
  // The entry's message, for example that GTK cannot open the display, is passed on unchanged.
  if (made == nullptr) return util::Fail(util::Error(error));
  return std::unique_ptr<HostBase>(made);
}

}  // namespace host
