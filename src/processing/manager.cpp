/*
 * Provides the processing manager's logging to registered loggers and to stderr, functional
 * options applied at construction, a per-run working directory, a lazily opened input database,
 * and a stack of node errors that decides whether processing may go on. New applies the options
 * before it creates the temp provider, so the provider sees directory_ as the options left it.
 * Connections to the input database run a hook that turns off extension loading and denies ATTACH
 * and load_extension.
 */
#include "processing/manager.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dates/dates.hpp"
#include "dbtools/driver.hpp"
#include "util/file.hpp"

namespace processing {

// Each value is formatted with "%v" and separated by one space, so ("Processing", 3, "of", 10)
// gives "Processing 3 of 10".
std::string JoinLogValues(std::span<const util::FormatArg> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += util::FormatArgs("%v", {values[i]});
  }
  return out;
}

namespace {

std::mutex& StdLoggerMutex() {
  // A single function-local mutex serves every StdLogger, so records from different threads are
  // not interleaved.
  static std::mutex mu;
  return mu;
}

void WriteStdRecord(const std::string& text) {
  // The record is built before the lock is taken, and it is flushed as soon as it is written.
  std::string record = dates::Format(dates::LocalNow(), "2006/01/02 15:04:05");
  record += ' ';
  record += text;
  record += '\n';
  std::lock_guard lock(StdLoggerMutex());
  std::fwrite(record.data(), 1, record.size(), stderr);
  std::fflush(stderr);
}

// Queries of a setup are code by design, but may not reach other files.
int DenyOtherFiles(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  // For SQLITE_FUNCTION, arg2 is the function's name; returning SQLITE_DENY makes SQLite reject
  // the whole statement with an error.
  if (action == SQLITE_ATTACH) return SQLITE_DENY;
  if (action == SQLITE_FUNCTION && arg2 && sqlite3_stricmp(arg2, "load_extension") == 0) return SQLITE_DENY;
  (void)arg1;
  return SQLITE_OK;
}

util::Error InputDbHook(sqlite3* db) {
  if (util::Error e = dbtools::ConnectHook(db)) return e;
  // Extension loading is also switched off at the C API level, next to the authorizer's refusal of
  // the SQL function.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (sqlite3_set_authorizer(db, DenyOtherFiles, nullptr) != SQLITE_OK) return util::Error(sqlite3_errmsg(db));
  return {};
}

}  // namespace

void StdLogger::LogValues(std::span<const util::FormatArg> values) { WriteStdRecord(JoinLogValues(values)); }

void StdLogger::LogfValues(std::string_view format, std::span<const util::FormatArg> values) {
  WriteStdRecord(util::FormatArgs(format, values));
}

Option WithLogger(std::shared_ptr<Logger> logger) {
  // Null loggers are ignored, and loggers are kept in the order the options give them.
  return [logger = std::move(logger)](ProcessingManager& m) {
    if (logger) m.Loggers.push_back(logger);
  };
}

Option WithUploadsEnabled(bool on) {
  return [on](ProcessingManager& m) { m.doUploads = on; };
}

std::shared_ptr<ProcessingManager> New(std::initializer_list<Option> options) {
  std::shared_ptr<ProcessingManager> m(new ProcessingManager());
  // nowDates starts with the construction time as its first entry.
  m->nowDates.push_back(std::chrono::system_clock::now());
  m->startTime = std::chrono::system_clock::now();
  for (const Option& option : options) {
    if (option) option(*m);
  }
  m->tmpProvider = tmpfiles::NewTempProvider(m->directory_);
  return m;
}

void ProcessingManager::LogArgs(std::span<const util::FormatArg> values) {
  for (const auto& logger : Loggers) logger->LogValues(values);
}

void ProcessingManager::LogfText(const std::string& text) {
  // The finished text goes through "%s" so that a "%" in it stays as it is.
  for (const auto& logger : Loggers) logger->Logf("%s", text);
}

void ProcessingManager::Notify(std::int64_t current, std::int64_t total) {
  Log("Processing", current, "of", total);
  for (const auto& notifier : Notifiers) notifier->Notify(current, total);
}

// Makes the manager usable as a text sink: every chunk becomes one log record, and the whole size
// is reported as written.
util::Result<std::size_t> ProcessingManager::Write(std::string_view bytes) {
  const std::string text(bytes);
  Log(text);
  return bytes.size();
}

util::Error ProcessingManager::setupDirectory(const std::string& base, const std::string& runId,
                                              const std::string& name) {
  Log("Setting working directory...");
  const std::string path = util::Format("%s/%s_%s", base, name, runId);
  // mkdir fails when the path exists, so each run id gets a fresh directory, readable only by its
  // owner.
  if (::mkdir(path.c_str(), 0700) != 0) return util::PathError("mkdir", path, errno);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return util::Error(ec.message());
  abs = abs.lexically_normal();
  std::string clean = abs.string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  directory_ = clean;
  Logf("Created directory: %s", directory_);
  return {};
}

std::string ProcessingManager::FileInDirectory(std::string_view name) const {
  // The platform's separator: a backslash would name a file beside the folder.
  return directory_ + "/" + std::string(name);
}

// The first call creates the file when it is absent, where an existing file is fine, then opens
// and pings a pool. On failure inputDB_ stays empty, so the next call tries again.
util::Result<dbtools::Pool> ProcessingManager::GetInputDB() {
  std::lock_guard lock(mutex_);
  if (!inputDB_) {
    const std::string path = FileInDirectory("input.db");
    if (auto created = util::File::CreateNew(path, 0600); !created && !created.error().Is(util::ErrExist())) {
      return util::Fail(created.error());
    }
    auto pool = dbtools::Pool::OpenWithHook(path, InputDbHook);
    if (!pool) return util::Fail(pool.error());
    if (util::Error e = pool->Ping(util::Context::Background())) {
      pool->Close();
      return util::Fail(e);
    }
    inputDB_ = *pool;
  }
  return *inputDB_;
}

// The handle is forgotten even when Close fails, so a later GetInputDB reopens the database.
util::Error ProcessingManager::CloseInputDB() {
  std::lock_guard lock(mutex_);
  if (!inputDB_) return {};
  util::Error e = inputDB_->Close();
  inputDB_.reset();
  return e;
}

// ---- error stack ----

void processingErrorStack::Add(const util::Error& err, bool retryable, std::shared_ptr<PipelineNode> node) {
  auto entry = std::make_shared<processingError>();
  entry->retryable = retryable;
  entry->err = err;
  entry->node = std::move(node);
  errors.push_back(std::move(entry));
}

// With no errors this gives true, and with any non-retryable error false; otherwise the count must
// stay below maxErrors, or below 10 when that is not positive. With maxErrors 0, nine retryable
// errors give true and ten give false.
bool processingErrorStack::Continue() const {
  if (errors.empty()) return true;
  for (const auto& e : errors) {
    if (!e->retryable) return false;
  }
  const int limit = maxErrors > 0 ? maxErrors : 10;
  return static_cast<int>(errors.size()) < limit;
}

int processingErrorStack::ErrorCount(const PipelineNode* node) const {
  int n = 0;
  for (const auto& e : errors) {
    // Matches by pointer identity, so a null node counts the errors added without a node.
    if (e->node.get() == node) ++n;
  }
  return n;
}

std::string processingErrorStack::String() const {
  if (errors.empty()) return {};
  std::string text = util::Format("Can continue: %s\nErrors occured: %d\nError stack:", Continue() ? "yes" : "no",
                                  static_cast<std::int64_t>(errors.size()));
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const auto& e = errors[i];
    const std::string name = e->node ? e->node->Name : std::string();
    // Each pass puts its heading before the text so far and its error after it. With errors A then
    // B this gives the headings B, A, then the summary, then "-- 0 --" with A's error and "-- 1
    // --" with B's error.
    text = util::Format("Error calculating node: %s\n%s\n-- %d --\n%s", name, text, static_cast<std::int64_t>(i),
                        e->Error());
  }
  return text;
}

}  // namespace processing
