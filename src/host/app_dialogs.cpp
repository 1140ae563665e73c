/*
 * Builds the option sets for the application's open, import, save and export dialogs from a start
 * folder and the open project's path. It also works out which extension a dialog filter stands for
 * and adds it to an answer typed without one. The project filter constants are shared by the open,
 * new and save dialogs.
 */
#include "host/app_dialogs.hpp"

#include <cstdlib>
#include <filesystem>

namespace host {

util::Result<std::string> DialogStartFolder(const std::string& saved_folder) {
  std::error_code ec;
  // Passing the error code keeps a missing or unreadable folder from throwing. Such a folder falls
  // back to $HOME.
  if (!saved_folder.empty() && std::filesystem::is_directory(saved_folder, ec)) return saved_folder;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return util::Fail(util::Error("$HOME is not defined"));
  return std::string(home);
}

// Only one separator kind is used. "C:\p\a.tulx" splits into "C:\p" and "a.tulx". "C:\p/a.tulx"
// holds a backslash, so its "/" is ignored. A path with no separator gives an empty folder.
std::pair<std::string, std::string> SplitProjectPath(const std::string& path) {
  char sep = path.find('\\') != std::string::npos ? '\\' : '/';
  size_t last = path.rfind(sep);
  if (last == std::string::npos) return {"", path};
  return {path.substr(0, last), path.substr(last + 1)};
}

namespace {

const FileFilter kProjectFilter{"Project File", "*.tulx"};
const FileFilter kAllFiles{"All files", "*"};

std::string ExportName(const std::string& project_path) {
  std::string name = SplitProjectPath(project_path).second;
  // Only one trailing ".tulx" is removed: "x.tulx.tulx" becomes "x.tulx". A name without it stays
  // as it is.
  if (name.ends_with(".tulx")) name.resize(name.size() - 5);
  return name;
}

}  // namespace

DialogOptions ProjectOpenDialog(std::string start_folder) {
  return {"Select a project file", std::move(start_folder), "", {kProjectFilter, kAllFiles}};
}

DialogOptions ImportFileDialog(std::string start_folder) {
  return {"Select a file to import", std::move(start_folder), "", {{"Excel/CSV", "*.xlsx;*.csv"}}};
}

DialogOptions NewProjectSaveDialog(std::string start_folder, std::string default_name) {
  return {"Save", std::move(start_folder), std::move(default_name), {kProjectFilter}};
}

DialogOptions SaveAsDialog(const std::string& project_path) {
  auto [folder, name] = SplitProjectPath(project_path);
  return {"Save as", folder, "copy - " + name, {kProjectFilter}};
}

DialogOptions ExportExcelDialog(std::string start_folder, const std::string& project_path) {
  return {"Export as", std::move(start_folder), ExportName(project_path), {{"Excel", "*.xlsx"}}};
}

DialogOptions ExportCsvDialog(std::string start_folder, const std::string& project_path) {
  return {"Export as", std::move(start_folder), ExportName(project_path), {{"CSV", "*.csv"}}};
}

std::string FilterExtension(const FileFilter& filter) {
  std::string_view first = filter.pattern;
  // Only the first pattern counts: "*.xlsx;*.csv" gives ".xlsx". "*." and "*" give nothing, and so
  // does "*.t?x" because of its wildcard.
  first = first.substr(0, first.find(';'));
  if (!first.starts_with("*.") || first.size() == 2) return {};
  std::string_view ext = first.substr(1);
  if (ext.find_first_of("*?[") != std::string_view::npos) return {};
  return std::string(ext);
}

std::string WithFilterExtension(const std::string& path, const FileFilter& filter) {
  std::string ext = FilterExtension(filter);
  if (ext.empty()) return path;
  auto sep = path.find_last_of("/\\");
  // Only the part after the last "/" or "\" is checked. "/d.v/report" becomes "/d.v/report.csv",
  // "report.v2" stays, and a path ending in a separator stays as it is.
  std::string_view name = std::string_view(path).substr(sep == std::string::npos ? 0 : sep + 1);
  if (name.empty() || name.find('.') != std::string_view::npos) return path;
  return path + ext;
}

}  // namespace host
