// Choosing a data file for a new project: the import dialog, then open_import for the page's wizard.

#include <filesystem>

#include "app/features/io/io.hpp"
#include "app/logger/logger.hpp"
#include "app/session/session.hpp"
#include "dates/dates.hpp"
#include "host/app_dialogs.hpp"
#include "util/file.hpp"

namespace app {

namespace fs = std::filesystem;

void OpenImportHandler(App& app) {
  const AppContext actx = app.Ctx();
  const util::Context ctx = actx.ctx;
  std::string saved;
  if (auto s = app.Sessions()) saved = s->GetImportFileDirectoryFromSession();
  auto start = host::DialogStartFolder(saved);
  util::Result<std::string> chosen = util::Fail(util::Error("app not initialized"));
  if (!start) {
    logger::LogErrorf(ctx, "error getting user home directory in openImportFileDialog: %v", start.error());
    chosen = util::Fail(start.error());
  } else if (actx.host) {
    chosen = actx.host->OpenFileDialog(host::ImportFileDialog(*start));
  }
  if (!chosen) {
    logger::LogWarnf(ctx, "error getting import filename in OpenImportHandler: %v", chosen.error());
    return;
  }
  if (chosen->empty()) return;
  const std::string path = *chosen;

  std::error_code ec;
  auto modified = fs::last_write_time(path, ec);
  if (ec) {
    logger::LogErrorf(ctx, "error getting file info for file (%s) in OpenImportHandler: %v", path,
                      util::PathError("stat", path, ec.value()));
    return;
  }
  if (!app.IsOpenedFromConfigurator()) {
    app.Tasks().Post([&app, ctx, folder = fs::path(path).parent_path().string()] {
      auto s = app.Sessions();
      util::Error err = s ? s->SetImportFileDirectory(folder) : util::Error("app not initialized");
      if (err) {
        logger::LogErrorf(ctx, "error saving import file directory (%s) in session in OpenImportHandler: %v",
                          folder, err);
      }
    });
  }
  app.EmitEvent("open_import",
                host::EventData::array({path, dates::FormatSettingsDateTime(dates::ToLocal(modified))}));
}

}  // namespace app
