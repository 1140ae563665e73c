#pragma once

#include <string>

#include "host/window_host.hpp"

namespace host {

// The application's file dialogs: title, filter, start folder and default name.

// The saved folder when it is set and exists, else the user's home folder;
// an error when there is no home folder.
util::Result<std::string> DialogStartFolder(const std::string& saved_folder);

DialogOptions ProjectOpenDialog(std::string start_folder);
DialogOptions ImportFileDialog(std::string start_folder);
DialogOptions NewProjectSaveDialog(std::string start_folder, std::string default_name);
// Starts in the open project's folder with "copy - <file name>".
DialogOptions SaveAsDialog(const std::string& project_path);
// Default name: the project's file name without one trailing ".tulx".
DialogOptions ExportExcelDialog(std::string start_folder, const std::string& project_path);
DialogOptions ExportCsvDialog(std::string start_folder, const std::string& project_path);

// The extension a filter stands for (".tulx" for "*.tulx", the first pattern
// counts); empty for "*" and for patterns with further wildcards.
std::string FilterExtension(const FileFilter& filter);
// A save dialog's answer with the filter's extension added when the typed
// file name has no extension at all.
std::string WithFilterExtension(const std::string& path, const FileFilter& filter);

// A project path split into its folder and file name: at each backslash when
// it holds one, else at each "/".
std::pair<std::string, std::string> SplitProjectPath(const std::string& path);

}  // namespace host
