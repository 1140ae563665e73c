// Program entry: configuration, the application object, and the window host
// (a desktop window when there is a display, else the browser host).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/core/bindings.hpp"
#include "app/core/config.hpp"
#include "host/application.hpp"
#include "host/browser_host.hpp"
#include "host/embedded.hpp"
#include "util/format.hpp"
#include "util/heap.hpp"
#include "util/huge_pages.hpp"
#include "util/numbers.hpp"

#ifdef OV_HAVE_DESKTOP
#include "host/desktop_module.hpp"
#endif

namespace {

// Command-line settings, read before the configuration is loaded.
struct Options {
  std::string config_file;
  bool serve = false;
  std::uint16_t port = 0;
  std::vector<std::string> app_args;  // the rest: a project file, --from-configurator-temp
};

// --serve is a flag; --config and --port take the next argument; every other argument passes on to
// the application in order, including unknown dashed ones. For example, "--port 8080 a.ov" gives
// port 8080 and app_args {"a.ov"}.
util::Result<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--config" || a == "--port") {
      if (i + 1 >= argc) return util::Fail(util::Errorf("%s needs a value", a));
      std::string v = argv[++i];
      if (a == "--config") {
        o.config_file = v;
      } else {
        auto n = util::ParseInt(v);
        // A port outside 1–65535 is rejected. Without --port the field stays 0.
        if (!n || *n < 1 || *n > 65535) return util::Fail(util::Errorf("invalid port %q", v));
        o.port = static_cast<std::uint16_t>(*n);
      }
    } else {
      o.app_args.push_back(a);
    }
  }
  return o;
}

// The seam where the application object is made.
std::unique_ptr<host::Application> MakeApplication(const app::Config& config, const std::vector<std::string>& args) {
  return std::make_unique<app::HostApplication>(config, args);
}

// A display counts as present only when DISPLAY or WAYLAND_DISPLAY is set and non-empty.
bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  util::RestartWithHugePages(argv);
  util::KeepFreedMemory();
  auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().Message().c_str());
    // Exit code 2 marks a command-line error; the later failures exit with 1.
    return 2;
  }

  // The embedded configuration is used unless --config names a file, whose bytes replace it
  // entirely.
  std::string config_bytes(host::embedded::ConfigJson());
  if (!options->config_file.empty()) {
    std::ifstream in(options->config_file, std::ios::binary);
    if (!in) {
      std::cout << util::Format("error reading config file (%s) in main: %v", options->config_file,
                                "cannot open the file")
                << std::endl;
      return 1;
    }
    config_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto config = app::ParseConfig(config_bytes);
  if (!config) {
    std::cout << util::Format("error unmarshaling bytes from config.json in main: %v", config.error()) << std::endl;
    return 1;
  }

  auto contract = host::Contract::Parse(host::embedded::ContractJson());
  if (!contract) {
    std::cout << util::Format("error : %v", contract.error()) << std::endl;
    return 1;
  }
  host::Dispatcher dispatcher(std::move(*contract));
  std::unique_ptr<host::Application> app = MakeApplication(*config, options->app_args);

  host::HostOptions host_options;
  host_options.port = options->port;
  host_options.assets = host::embedded::PageAssets();
#ifdef NDEBUG
  host_options.log_level = host::LogLevel::Error;
#else
  host_options.log_level = host::LogLevel::Info;
#endif

  std::unique_ptr<host::HostBase> window;
#ifdef OV_HAVE_DESKTOP
  // A desktop window is tried only without --serve and with a display. If it fails to load, a
  // warning goes to stderr and the browser host takes over.
  if (!options->serve && HasDisplay()) {
    auto desktop = host::LoadDesktopHost(OV_DESKTOP_MODULE, host_options, dispatcher, &argc, &argv);
    if (desktop)
      window = std::move(*desktop);
    else
      std::fprintf(stderr, "WRN | no desktop window (%s); serving the page to a browser\n",
                   desktop.error().Message().c_str());
  }
#else
  (void)HasDisplay;
#endif
  // Reached both when no desktop window was attempted and when loading it failed.
  if (!window) window = std::make_unique<host::BrowserHost>(host_options, dispatcher, std::cout);

  // A failure of the running application is printed to stdout and ends the program with exit code
  // 1.
  if (auto err = host::RunApplication(*window, *app)) {
    std::cout << util::Format("error : %v", err) << std::endl;
    return 1;
  }
  return 0;
}
