#pragma once

// The application with one project open and its operations bound to a dispatcher, called
// as the page calls them (so that each passes the change gate).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/core/app.hpp"
#include "app/core/bindings.hpp"
#include "bench_support.hpp"
#include "host/dispatcher.hpp"
#include "quiet_host.hpp"

namespace bench {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("read", util::Error("cannot read " + path.string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline host::Contract BridgeContract() {
  auto contract = host::Contract::Parse(ReadText(std::filesystem::path(OV_BENCH_SOURCE_DIR) / "../contract/bridge.json"));
  if (!contract) Die("contract", contract.error());
  return std::move(*contract);
}

struct BoundApp {
  explicit BoundApp(const std::string& project_path) : page(BridgeContract()) {
    application.Startup(app::NewAppContext(host), app::Config{});
    if (util::Error e = application.LoadProjectFile(project_path)) Die("load", e);
    if (util::Error e = app::BindApplicationOperations(page, application)) Die("bind", e);
  }

  QuietHost host;
  app::App application;
  host::Dispatcher page;
};

}  // namespace bench
