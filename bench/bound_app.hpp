#pragma once

// The application with one project open and its operations bound to a dispatcher, called
// as the page calls them (so that each passes the change gate), and the packing of a
// generated working database into a project file.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/core/app.hpp"
#include "app/core/bindings.hpp"
#include "bench_support.hpp"
#include "host/dispatcher.hpp"
#include "legacy/container.hpp"
#include "quiet_host.hpp"
#include "util/file.hpp"

namespace bench {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("read", util::Error("cannot read " + path.string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packs the database at db into a new project file at path, then removes db.
inline void PackProject(const std::string& db, const std::string& path) {
  auto out = util::File::Create(path, 0600);
  if (!out) Die("project file", out.error());
  if (util::Error e = legacy::PackDatabase(db, *out)) Die("pack", e);
  if (util::Error e = out->Close()) Die("pack", e);
  std::filesystem::remove(db);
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
