#pragma once
// Runs one pipeline setup: the run folder, the node graph, the node selection and the
// pass loop that processes one ready node at a time, with retries after a pause.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "processing/manager.hpp"
#include "processing/pipeline/executable.hpp"
#include "processing/pipeline/metrics.hpp"
#include "processing/pipeline/stats.hpp"
#include "setup/graph.hpp"
#include "setup/records.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace processing {

using TimePoint = std::chrono::system_clock::time_point;

struct RunArgs {
  std::string run_id;
  std::string setup_name;
  std::string base_folder;
  bool limit_rows = false;
  SetupRunStatistics previous_stats;
  const setup::Setup* previous_setup = nullptr;
  std::string previous_run_id;
  std::vector<std::string> selection;
  bool skip_monitor = false;
};

struct RunOutcome {
  std::optional<SetupRunStatistics> stats;
  util::Error err;
  bool failed = false;
  std::vector<std::int64_t> organizations;
  std::vector<util::Error> input_errors;
};

// What a node processor sees of the run.
struct RunState {
  ProcessingManager& manager;
  const setup::Setup& setup;
  const RunArgs& args;
  SetupRunStatistics& stats;
  util::Context ctx;
  TimePoint date;
  RunMetrics* metrics = nullptr;  // the runner's published figures, when there are any
};

// A node of the current run as the manager lists it (allNodes) and the error stack records it.
struct RunNode : PipelineNode {
  setup::Node* node = nullptr;
};

// A node's failure and its failure flag; no error is success.
struct NodeResult {
  util::Error err;
  bool flag = true;
};
using NodeProcessor = std::function<NodeResult(RunState&, setup::Node&)>;

// Writes a location's remote file into out. Transfers over FTP, FTPS, SFTP and HTTP plug
// in here; the default knows none and fails.
using LocationFetcher = std::function<util::Error(const setup::Location&, const setup::LocationImpl&,
                                                  const std::string& remote, util::File& out)>;

// Sends a file of the run folder to a location (used only while uploads are on).
using UploadSender = std::function<util::Error(RunState&, setup::Node&)>;

inline constexpr std::chrono::seconds kDefaultRetryPause{30};

// The page cache of a run's database connections: loads of any size stream through a
// small cache (faster than filling a large one, and memory stays flat).
inline constexpr std::int64_t kRunPageCacheBytes = std::int64_t{16} << 20;

class PipelineRunner {
 public:
  explicit PipelineRunner(ProcessingManager& manager);

  // Replaces the processor of a node kind.
  void SetProcessor(const std::string& kind, NodeProcessor p) { processors_[kind] = std::move(p); }
  void SetFetcher(LocationFetcher f) { fetcher_ = std::move(f); }
  // Locations whose files sit in local folders (location name -> folder): their files are
  // copied from there instead of fetched, and count as no request. The remote path must
  // be relative and stay inside the folder.
  void SetLocalFolders(std::map<std::string, std::string> folders) { local_folders_ = std::move(folders); }
  void SetUploadSender(UploadSender s) { sender_ = std::move(s); }
  void SetRetryPause(std::chrono::milliseconds pause) { pause_ = pause; }
  void SetExecutableSettings(ExecutableSettings s) { executables_ = std::move(s); }
  const LocationFetcher& Fetcher() const { return fetcher_; }
  const UploadSender& Sender() const { return sender_; }
  // The figures published for monitoring; they add up over the runs of this runner.
  RunMetrics& Metrics() { return metrics_; }

  // One run for one processing date.
  RunOutcome ProcessWithNowDate(const util::Context& ctx, const setup::Setup& s, const RunArgs& args, TimePoint date);
  // One run per date of the manager's processing dates (no quick mode). With two or more
  // dates each run gets its own folder: the run id followed by "_" and the date.
  RunOutcome Process(const util::Context& ctx, const setup::Setup& s, const RunArgs& args);

 private:
  RunOutcome Run(const util::Context& ctx, const setup::Setup& s, const RunArgs& args, TimePoint date,
                 SetupRunStatistics& stats);
  // The fetcher and sender with each request counted and timed.
  LocationFetcher TimedFetcher();
  UploadSender TimedSender();

  ProcessingManager& m_;
  std::map<std::string, NodeProcessor> processors_;
  LocationFetcher fetcher_;
  std::map<std::string, std::string> local_folders_;
  UploadSender sender_;
  std::chrono::milliseconds pause_ = kDefaultRetryPause;
  ExecutableSettings executables_;
  RunMetrics metrics_;
};

}  // namespace processing
