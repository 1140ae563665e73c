/*
 * Stores the per-user session as JSON in session.json under $HOME/.config: recent projects,
 * working folders, and slicer criteria per project path. EncodeSession and DecodeSession convert
 * between Session and ordered JSON, and keep absent lists and maps as null. SaveSessionFile writes
 * through a synced temp file that is renamed over the old one. SessionManager holds one decoded
 * Session behind a shared mutex. Getters copy under a shared lock. Setters change the in-memory
 * copy and save the whole session while holding the exclusive lock.
 */
#include "app/session/session.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "legacy/model_json.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/json_write.hpp"
#include "util/temp_file.hpp"

namespace session {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFolderName = "ombrel-vexlor";
constexpr std::string_view kFileName = "session.json";

// An absent map becomes null. Inside a map, a null list stays null rather than becoming [], so
// decoding can tell the two apart.
Json CriteriaMapJson(const std::optional<CriteriaMap>& map) {
  if (!map) return nullptr;
  Json o = Json::object();
  for (const auto& [path, list] : *map) {
    if (!list) {
      o[path] = nullptr;
      continue;
    }
    Json a = Json::array();
    for (const auto& c : *list) a.push_back(c);
    o[path] = std::move(a);
  }
  return o;
}

// The inverse of CriteriaMapJson. Any malformed entry fails the whole session decode, and key
// appears only in error texts.
util::Result<std::optional<CriteriaMap>> DecodeCriteriaMap(const Json& j, std::string_view key) {
  if (j.is_null()) return std::optional<CriteriaMap>();
  if (!j.is_object()) return util::Fail(util::Errorf("session member %s is not an object", key));
  CriteriaMap map;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_null()) {
      map[it.key()] = std::nullopt;
      continue;
    }
    if (!it.value().is_array())
      return util::Fail(util::Errorf("session member %s holds a value that is not a list", key));
    std::vector<legacy::XmlCriterion> list;
    for (const auto& item : it.value()) {
      auto c = legacy::FromJson<legacy::XmlCriterion>(item);
      if (!c) return util::Fail(c.error());
      list.push_back(std::move(*c));
    }
    map[it.key()] = std::move(list);
  }
  return std::optional<CriteriaMap>(std::move(map));
}

// A missing or null member leaves out unchanged; only a non-string value fails.
util::Error DecodeText(const Json& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) return util::Errorf("session member %s is not text", key);
  out = it->get<std::string>();
  return {};
}

// Creates dir and its missing parents with mode 0700.
util::Error MakeFolders(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    // Walks the path from the root down, one component at a time. For
    // /home/u/.config/ombrel-vexlor it tries /, /home, /home/u and so on. Existing folders keep
    // their mode; 0700 applies only to folders created here.
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    const int errnum = errno;
    struct stat st {};
    if (errnum == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // An existing non-directory is reported as ENOTDIR rather than EEXIST.
    return util::PathError("mkdir", built, errnum == EEXIST ? ENOTDIR : errnum);
  }
  return {};
}

// Reads in 64 KiB chunks and stops at a zero-length or short read, which is taken as the end of
// the file.
util::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  auto file = util::File::Open(path);
  if (!file) return util::Fail(file.error());
  std::string bytes;
  char buf[65536];
  for (;;) {
    auto n = file->ReadFull(buf);
    if (!n) return util::Fail(n.error());
    if (*n == 0) break;
    bytes.append(buf, *n);
    if (*n < sizeof buf) break;
  }
  return bytes;
}

}  // namespace

// RecentProjects is an empty list, so a new file stores [] rather than null.
Session NewSession() {
  Session s;
  s.RecentProjects = std::vector<std::string>();
  return s;
}

std::string EncodeSession(const Session& s) {
  Json doc = Json::object();
  doc["recent_projects"] = s.RecentProjects ? Json(*s.RecentProjects) : Json(nullptr);
  doc["project_working_directory"] = s.ProjectWorkingDirectory;
  doc["import_working_directory"] = s.ImportWorkingDirectory;
  doc["export_working_directory"] = s.ExportWorkingDirectory;
  doc["fixed_slicer_criteria"] = CriteriaMapJson(s.FixedSlicerCriteria);
  doc["other_criteria"] = CriteriaMapJson(s.OtherCriteria);
  return util::MarshalJson(doc);
}

util::Result<Session> DecodeSession(std::string_view bytes) {
  // Parses without exceptions; invalid input yields a discarded value. A document that is
  // literally null decodes to a default Session.
  Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) return util::Fail(util::Error("session file is not valid JSON"));
  Session s;
  if (doc.is_null()) return s;
  if (!doc.is_object()) return util::Fail(util::Error("session file does not hold a JSON object"));
  if (auto it = doc.find("recent_projects"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return util::Fail(util::Error("session member recent_projects is not a list"));
    std::vector<std::string> paths;
    for (const auto& p : *it) {
      if (!p.is_string())
        return util::Fail(util::Error("session member recent_projects holds a value that is not text"));
      paths.push_back(p.get<std::string>());
    }
    s.RecentProjects = std::move(paths);
  }
  if (util::Error e = DecodeText(doc, "project_working_directory", s.ProjectWorkingDirectory)) return util::Fail(e);
  if (util::Error e = DecodeText(doc, "import_working_directory", s.ImportWorkingDirectory)) return util::Fail(e);
  if (util::Error e = DecodeText(doc, "export_working_directory", s.ExportWorkingDirectory)) return util::Fail(e);
  // Both criteria members are filled through pointers to member. A missing key leaves the member
  // unset. A null value sets it to an empty optional through DecodeCriteriaMap.
  for (auto [key, member] : {std::pair{"fixed_slicer_criteria", &Session::FixedSlicerCriteria},
                             std::pair{"other_criteria", &Session::OtherCriteria}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    auto map = DecodeCriteriaMap(*it, key);
    if (!map) return util::Fail(map.error());
    s.*member = std::move(*map);
  }
  return s;
}

// Creates the folder on every call, so each read and save first makes sure it exists.
util::Result<std::filesystem::path> GetSessionFilePath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return util::Fail(util::Error("$HOME is not defined"));
  std::filesystem::path dir = std::filesystem::path(home) / ".config" / std::string(kFolderName);
  if (util::Error e = MakeFolders(dir)) return util::Fail(e);
  return dir / std::string(kFileName);
}

util::Error SaveSessionFile(const Session& s) {
  auto path = GetSessionFilePath();
  if (!path) return path.error();
  const std::string bytes = EncodeSession(s);
  // The temp file is made in the same folder, so the rename replaces session.json in one step on
  // the same file system.
  auto tmp = util::CreateTemp(path->parent_path(), std::string(kFileName) + ".tmp");
  if (!tmp) return tmp.error();
  const std::filesystem::path tmpPath = tmp->Path();
  util::Error err = tmp->Write(bytes);
  if (!err) err = tmp->Sync();
  if (util::Error closeErr = tmp->Close(); !err) err = closeErr;
  if (!err && std::rename(tmpPath.c_str(), path->c_str()) != 0) err = util::PathError("rename", tmpPath, errno);
  // On failure the temp file is removed; the earlier session.json stays.
  if (err) {
    std::error_code ignored;
    std::filesystem::remove(tmpPath, ignored);
  }
  return err;
}

// out defaults to std::cout. A missing file is replaced by a fresh session and read back. A file
// that cannot be decoded is overwritten with a fresh session, so its old contents are lost. Any
// other read error fails.
util::Result<std::unique_ptr<SessionManager>> SessionManager::Create(std::ostream* out) {
  std::ostream& os = out ? *out : std::cout;
  auto path = GetSessionFilePath();
  if (!path) return util::Fail(path.error());
  os << "Session filepath:  " << path->string() << "\n";

  auto bytes = ReadWholeFile(*path);
  if (!bytes) {
    if (!bytes.error().Is(util::ErrNotExist())) return util::Fail(bytes.error());
    os << "Session file not found. Creating a new one\n";
    if (util::Error e = SaveSessionFile(NewSession())) return util::Fail(e);
    bytes = ReadWholeFile(*path);
    if (!bytes) return util::Fail(bytes.error());
  }
  auto decoded = DecodeSession(*bytes);
  if (!decoded) {
    os << "Session file couldn't be parsed. Creating a new one\n";
    if (util::Error e = SaveSessionFile(NewSession())) return util::Fail(e);
    bytes = ReadWholeFile(*path);
    if (!bytes) return util::Fail(bytes.error());
    decoded = DecodeSession(*bytes);
    if (!decoded) return util::Fail(decoded.error());
  }
  os.flush();
  return std::unique_ptr<SessionManager>(new SessionManager(std::move(*decoded)));
}

// Drops paths that stat cannot reach and saves the pruned list, even when nothing was removed. If
// the save fails, it returns the unpruned copy. Otherwise it reads the list again under a shared
// lock.
std::vector<std::string> SessionManager::GetRecentProjectPaths() {
  std::vector<std::string> current;
  {
    std::shared_lock lock(mu_);
    if (session_.RecentProjects) current = *session_.RecentProjects;
  }
  std::vector<std::string> kept;
  kept.reserve(current.size());
  for (const auto& p : current) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) kept.push_back(p);
  }
  // A non-empty util::Error from the save means failure here.
  if (SetRecentFilePaths(kept)) return current;
  std::shared_lock lock(mu_);
  return session_.RecentProjects.value_or(std::vector<std::string>());
}

// Moves the path to the end, with the most recent last, and removes earlier copies by exact string
// compare. It then trims from the front to kMaxRecentProjects. With a limit of 3, [a,b,c] plus b
// gives [a,c,b], and then plus d gives [c,b,d].
util::Error SessionManager::AddRecentFilePath(const std::string& path) {
  std::unique_lock lock(mu_);
  std::vector<std::string> list;
  if (session_.RecentProjects) {
    for (const auto& p : *session_.RecentProjects) {
      if (p != path) list.push_back(p);
    }
  }
  list.push_back(path);
  if (list.size() > kMaxRecentProjects) list.erase(list.begin(), list.end() - kMaxRecentProjects);
  session_.RecentProjects = std::move(list);
  // Saving while holding the exclusive lock keeps file writes in order. The in-memory change stays
  // even when the save fails.
  return SaveSessionFile(session_);
}

// nullopt is written to the file as null.
util::Error SessionManager::SetRecentFilePaths(std::optional<std::vector<std::string>> paths) {
  std::unique_lock lock(mu_);
  session_.RecentProjects = std::move(paths);
  return SaveSessionFile(session_);
}

util::Error SessionManager::RemoveRecentFilePath(const std::string& path) {
  std::unique_lock lock(mu_);
  // std::erase removes every entry equal to path.
  if (session_.RecentProjects) std::erase(*session_.RecentProjects, path);
  return SaveSessionFile(session_);
}

util::Error SessionManager::ClearRecentFiles() {
  std::unique_lock lock(mu_);
  session_.RecentProjects = std::vector<std::string>();
  return SaveSessionFile(session_);
}

// The pointer to member picks one of the two criteria maps. A missing map, a missing project or a
// null list all give an empty vector.
std::vector<legacy::XmlCriterion> SessionManager::GetCriteria(const std::optional<CriteriaMap> Session::*map,
                                                              const std::string& projectPath) const {
  std::shared_lock lock(mu_);
  const auto& m = session_.*map;
  if (!m) return {};
  auto it = m->find(projectPath);
  if (it == m->end() || !it->second) return {};
  return *it->second;
}

// Creates the map when it is absent, then replaces this project's entry.
util::Error SessionManager::SetCriteria(std::optional<CriteriaMap> Session::*map, CriteriaList criteria,
                                        const std::string& projectPath) {
  std::unique_lock lock(mu_);
  auto& m = session_.*map;
  if (!m) m = CriteriaMap();
  (*m)[projectPath] = std::move(criteria);
  return SaveSessionFile(session_);
}

std::vector<legacy::XmlCriterion> SessionManager::GetFixedSlicerCriteria(const std::string& projectPath) const {
  return GetCriteria(&Session::FixedSlicerCriteria, projectPath);
}
util::Error SessionManager::SetFixedSlicerCriteria(CriteriaList criteria, const std::string& projectPath) {
  return SetCriteria(&Session::FixedSlicerCriteria, std::move(criteria), projectPath);
}
std::vector<legacy::XmlCriterion> SessionManager::GetOtherSlicerCriteria(const std::string& projectPath) const {
  return GetCriteria(&Session::OtherCriteria, projectPath);
}
util::Error SessionManager::SetOtherSlicerCriteria(CriteriaList criteria, const std::string& projectPath) {
  return SetCriteria(&Session::OtherCriteria, std::move(criteria), projectPath);
}

std::string SessionManager::GetProjectFileDirectoryFromSession() const {
  std::shared_lock lock(mu_);
  return session_.ProjectWorkingDirectory;
}
util::Error SessionManager::SetProjectFileDirectory(const std::string& folder) {
  std::unique_lock lock(mu_);
  session_.ProjectWorkingDirectory = folder;
  return SaveSessionFile(session_);
}
std::string SessionManager::GetImportFileDirectoryFromSession() const {
  std::shared_lock lock(mu_);
  return session_.ImportWorkingDirectory;
}
util::Error SessionManager::SetImportFileDirectory(const std::string& folder) {
  std::unique_lock lock(mu_);
  session_.ImportWorkingDirectory = folder;
  return SaveSessionFile(session_);
}
std::string SessionManager::GetExportFileDirectoryFromSession() const {
  std::shared_lock lock(mu_);
  return session_.ExportWorkingDirectory;
}
util::Error SessionManager::SetExportFileDirectory(const std::string& folder) {
  std::unique_lock lock(mu_);
  session_.ExportWorkingDirectory = folder;
  return SaveSessionFile(session_);
}

// Reads the file again under the exclusive lock. Unlike Create, it does not recover from a missing
// or undecodable file. On any failure the in-memory session stays as it was.
util::Error SessionManager::LoadSession() {
  std::unique_lock lock(mu_);
  auto path = GetSessionFilePath();
  if (!path) return path.error();
  auto bytes = ReadWholeFile(*path);
  if (!bytes) return bytes.error();
  auto decoded = DecodeSession(*bytes);
  if (!decoded) return decoded.error();
  session_ = std::move(*decoded);
  return {};
}

// Returns a copy taken under the shared lock, so later changes do not affect it.
Session SessionManager::Snapshot() const {
  std::shared_lock lock(mu_);
  return session_;
}

}  // namespace session
