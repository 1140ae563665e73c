// The data menu's commands that pick a new data file for the open project: change the
// data file in the import wizard, or update the project from it in the background.

#include <filesystem>

#include "app/features/io/data_update.hpp"
#include "app/features/io/io.hpp"
#include "app/logger/logger.hpp"
#include "app/session/session.hpp"
#include "dates/dates.hpp"
#include "host/app_dialogs.hpp"
#include "util/file.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

struct ChoiceTexts {
  const char* dialog;
  const char* file_info;
  const char* session;
};

struct ChosenFile {
  std::string path;
  std::string modified;  // "01/02/2006 15:04:05", local time
};

// Asks for a data file; nullopt when cancelled or failed (failures are logged).
std::optional<ChosenFile> ChooseDataFile(App& app, const ChoiceTexts& texts) {
  const AppContext actx = app.Ctx();
  std::string saved;
  if (auto s = app.Sessions()) saved = s->GetImportFileDirectoryFromSession();
  util::Result<std::string> chosen = util::Fail(util::Error("app not initialized"));
  if (auto start = host::DialogStartFolder(saved); !start) {
    logger::LogErrorf(actx.ctx, "error getting user home directory in openImportFileDialog: %v", start.error());
    chosen = util::Fail(start.error());
  } else if (actx.host) {
    chosen = actx.host->OpenFileDialog(host::ImportFileDialog(*start));
  }
  if (!chosen) {
    logger::LogWarnf(actx.ctx, texts.dialog, chosen.error());
    return std::nullopt;
  }
  if (chosen->empty()) return std::nullopt;
  std::error_code ec;
  const auto modified = fs::last_write_time(*chosen, ec);
  if (ec) {
    logger::LogErrorf(actx.ctx, texts.file_info, *chosen, util::PathError("stat", *chosen, ec.value()));
    return std::nullopt;
  }
  if (!app.IsOpenedFromConfigurator()) {
    const std::string folder = fs::path(*chosen).parent_path().string();
    app.Tasks().Post([&app, ctx = actx.ctx, folder, text = texts.session] {
      auto s = app.Sessions();
      util::Error err = s ? s->SetImportFileDirectory(folder) : util::Error("app not initialized");
      if (err) logger::LogErrorf(ctx, text, folder, err);
    });
  }
  ChosenFile out{*chosen, dates::FormatSettingsDateTime(dates::ToLocal(modified))};
  app.EmitEvent("show_change_data_file", host::EventData::array({out.path, out.modified}));
  return out;
}

}  // namespace

util::Error ChangeDataFileMenuHandler(App& app) {
  (void)ChooseDataFile(
      app, {"error getting import filename in change data file addCurrentProjectMenu: %v",
            "error getting file info for file (%s) in change data file in addCurrentProjectMenu: %v",
            "error saving import file directory (%s) in session in Change data file in addCurrentProjectMenu: %v"});
  return {};
}

util::Error UpdateDataFromFileMenuHandler(App& app) {
  auto chosen = ChooseDataFile(
      app, {"error getting import filename in update data from file in addCurrentProjectMenu: %v",
            "error getting file info for file (%s) in update data from file in addCurrentProjectMenu: %v",
            "error saving import file directory (%s) in session in update data from file in addCurrentProjectMenu: %v"});
  if (!chosen) return {};
  app.Tasks().Post([&app, file = *chosen] {
    util::Error err = updateDataFromFile(app, file.path, file.modified);
    if (!err) return;
    logger::LogWarnf(app.Ctx().ctx, "error updating data from file in addCurrentProjectMenu: %v", err);
    if (err.Message() != kMissingColumnsRefusal) {
      app.EmitEvent("update_data_from_file_failed", host::EventData::array({err.Message()}));
    }
  });
  return {};
}

}  // namespace app
