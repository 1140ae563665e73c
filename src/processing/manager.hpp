#pragma once

// The engine's context object: log and progress sinks, the working folder and
// input database of a pipeline run, and the error stack of such a run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/pool.hpp"
#include "tmpfiles/tmpfiles.hpp"
#include "util/error.hpp"
#include "util/format.hpp"

namespace legacy {
struct ProjectFile;
struct XmlModel;
struct XmlNode;
}  // namespace legacy

namespace processing {

// A log sink. Log writes the default texts of the values separated by blanks;
// Logf formats the values into a printf-style format first.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void LogValues(std::span<const util::FormatArg> values) = 0;
  virtual void LogfValues(std::string_view format, std::span<const util::FormatArg> values) = 0;

  template <typename... Args>
  void Log(const Args&... values) {
    const util::FormatArg args[] = {util::FormatArg(values)..., util::FormatArg(nullptr)};
    LogValues(std::span<const util::FormatArg>(args, sizeof...(Args)));
  }
  template <typename... Args>
  void Logf(std::string_view format, const Args&... values) {
    const util::FormatArg args[] = {util::FormatArg(values)..., util::FormatArg(nullptr)};
    LogfValues(format, std::span<const util::FormatArg>(args, sizeof...(Args)));
  }
};

// A progress sink.
class ProgressNotifier {
 public:
  virtual ~ProgressNotifier() = default;
  virtual void Notify(std::int64_t current, std::int64_t total) = 0;
};

// Writes each record to standard error as "YYYY/MM/DD hh:mm:ss " (local time),
// the values and a line end, in one piece.
class StdLogger : public Logger {
 public:
  void LogValues(std::span<const util::FormatArg> values) override;
  void LogfValues(std::string_view format, std::span<const util::FormatArg> values) override;
};

// The default texts of the values joined by single blanks.
std::string JoinLogValues(std::span<const util::FormatArg> values);

// A node of a pipeline run, as the runner describes it to the engine.
struct PipelineNode {
  virtual ~PipelineNode() = default;
  std::string Name;
};

class ProcessingManager;
using Option = std::function<void(ProcessingManager&)>;

Option WithLogger(std::shared_ptr<Logger> logger);
Option WithUploadsEnabled(bool on);

class ProcessingManager {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  ProcessingManager(const ProcessingManager&) = delete;
  ProcessingManager& operator=(const ProcessingManager&) = delete;

  // Calls every logger's Log with the same values.
  template <typename... Args>
  void Log(const Args&... values) {
    const util::FormatArg args[] = {util::FormatArg(values)..., util::FormatArg(nullptr)};
    LogArgs(std::span<const util::FormatArg>(args, sizeof...(Args)));
  }
  // Formats the message, then hands the finished text to every logger.
  template <typename... Args>
  void Logf(std::string_view format, const Args&... values) {
    LogfText(util::Format(format, values...));
  }
  void LogArgs(std::span<const util::FormatArg> values);
  void LogfText(const std::string& text);

  // Logs "Processing <current> of <total>", then tells every notifier.
  void Notify(std::int64_t current, std::int64_t total);
  // Output of external programs: one log record per chunk; always succeeds.
  util::Result<std::size_t> Write(std::string_view bytes);

  // Creates "<base>/<name>_<runId>" (one level, mode 0700) and makes it the
  // working folder.
  util::Error setupDirectory(const std::string& base, const std::string& runId, const std::string& name);
  const std::string& Directory() const { return directory_; }
  std::string FileInDirectory(std::string_view name) const;
  // The run's input database in the working folder (created 0600), opened once. Its
  // connections refuse ATTACH and extension loading.
  util::Result<dbtools::Pool> GetInputDB();
  // Closes the input database when it is open and forgets it.
  util::Error CloseInputDB();

  // Node runs (evaluate a stored model into the project database).
  util::Error ExecuteNodes(legacy::ProjectFile& project);
  util::Error ExecuteNodesAndDependentNodes(const std::vector<legacy::XmlNode>& changed, legacy::ProjectFile& project);
  util::Error ExecuteNodesAndDependentNodesFromModel(const legacy::XmlModel& model,
                                                     const std::vector<legacy::XmlNode>& changed,
                                                     legacy::ProjectFile& project);

  // Fields, in the documented order.
  std::shared_ptr<tmpfiles::TempLocationProvider> tmpProvider;
  std::vector<std::shared_ptr<PipelineNode>> allNodes;
  std::string tulEngineLocations = ".";
  std::vector<std::shared_ptr<Logger>> Loggers;
  std::vector<std::shared_ptr<ProgressNotifier>> Notifiers;
  bool doUploads = true;
  std::string endpoint;
  std::vector<TimePoint> nowDates;
  TimePoint startTime;
  int maxProcessingErrors = 10;
  std::string skyloAPIKey;

 private:
  friend std::shared_ptr<ProcessingManager> New(std::initializer_list<Option> options);
  ProcessingManager() = default;

  std::mutex mutex_;
  std::string directory_;
  std::optional<dbtools::Pool> inputDB_;
};

// A manager with the defaults, changed by the options in order.
std::shared_ptr<ProcessingManager> New(std::initializer_list<Option> options = {});

// One failed pipeline node.
struct processingError {
  bool retryable = false;
  util::Error err;
  std::shared_ptr<PipelineNode> node;

  std::string Error() const { return err ? err.Message() : std::string(); }
};

// The failures of a pipeline run and whether the run may go on.
class processingErrorStack {
 public:
  std::vector<std::shared_ptr<processingError>> errors;
  int maxErrors = 0;

  void Add(const util::Error& err, bool retryable, std::shared_ptr<PipelineNode> node);
  bool Continue() const;
  // Entries whose node is this very node record.
  int ErrorCount(const PipelineNode* node) const;
  std::string String() const;
  std::string Error() const { return String(); }
};

}  // namespace processing
