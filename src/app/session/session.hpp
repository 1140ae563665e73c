#pragma once

// The per-user session file ~/.config/ombrel-vexlor/session.json: recent projects,
// the working folders of the file dialogs and the slicer criteria of each project.

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace session {

inline constexpr std::size_t kMaxRecentProjects = 15;

using CriteriaList = std::optional<std::vector<legacy::XmlCriterion>>;  // nullopt is written as null
using CriteriaMap = std::map<std::string, CriteriaList>;

// The document. Absent lists and maps are written as null, empty ones as [] and {}.
struct Session {
  std::optional<std::vector<std::string>> RecentProjects;  // recent_projects, oldest first
  std::string ProjectWorkingDirectory;                     // project_working_directory
  std::string ImportWorkingDirectory;                      // import_working_directory
  std::string ExportWorkingDirectory;                      // export_working_directory
  std::optional<CriteriaMap> FixedSlicerCriteria;          // fixed_slicer_criteria
  std::optional<CriteriaMap> OtherCriteria;                // other_criteria

  friend bool operator==(const Session&, const Session&) = default;
};

// A new document: an empty recent list, empty folders, both criteria maps absent.
Session NewSession();

// The stored bytes: compact JSON, keys in the order above, no final line break.
std::string EncodeSession(const Session& s);
// Unknown keys are ignored and missing keys leave their member empty; invalid JSON or
// a member of the wrong kind is an error.
util::Result<Session> DecodeSession(std::string_view bytes);

// The path of the session file in the user's home folder; creates the folder (mode
// 0700) with any missing parent.
util::Result<std::filesystem::path> GetSessionFilePath();

// Replaces the session file with the encoded document: written to a new file beside
// it (mode 0600), flushed, then renamed over it.
util::Error SaveSessionFile(const Session& s);

class SessionManager {
 public:
  // Reads the session file, creating it when it is missing and replacing it when it
  // cannot be parsed. The notices go to out (standard output by default).
  static util::Result<std::unique_ptr<SessionManager>> Create(std::ostream* out = nullptr);

  // The recent projects whose files still exist, oldest first; the file is rewritten
  // with the kept list.
  std::vector<std::string> GetRecentProjectPaths();
  util::Error AddRecentFilePath(const std::string& path);
  util::Error SetRecentFilePaths(std::optional<std::vector<std::string>> paths);
  util::Error RemoveRecentFilePath(const std::string& path);
  util::Error ClearRecentFiles();

  std::vector<legacy::XmlCriterion> GetFixedSlicerCriteria(const std::string& projectPath) const;
  util::Error SetFixedSlicerCriteria(CriteriaList criteria, const std::string& projectPath);
  std::vector<legacy::XmlCriterion> GetOtherSlicerCriteria(const std::string& projectPath) const;
  util::Error SetOtherSlicerCriteria(CriteriaList criteria, const std::string& projectPath);

  std::string GetProjectFileDirectoryFromSession() const;
  util::Error SetProjectFileDirectory(const std::string& folder);
  std::string GetImportFileDirectoryFromSession() const;
  util::Error SetImportFileDirectory(const std::string& folder);
  std::string GetExportFileDirectoryFromSession() const;
  util::Error SetExportFileDirectory(const std::string& folder);

  // Reads the file again; on any failure the document in memory stays.
  util::Error LoadSession();

  // A copy of the document in memory.
  Session Snapshot() const;

 private:
  explicit SessionManager(Session s) : session_(std::move(s)) {}
  util::Error SetCriteria(std::optional<CriteriaMap> Session::*map, CriteriaList criteria,
                          const std::string& projectPath);
  std::vector<legacy::XmlCriterion> GetCriteria(const std::optional<CriteriaMap> Session::*map,
                                                const std::string& projectPath) const;

  mutable std::shared_mutex mu_;
  Session session_;
};

// The one way to create the manager.
inline util::Result<std::unique_ptr<SessionManager>> NewSessionManager(std::ostream* out = nullptr) {
  return SessionManager::Create(out);
}

}  // namespace session
