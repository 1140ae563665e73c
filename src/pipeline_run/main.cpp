// pipeline-run: runs one pipeline setup and reports its outcome by exit code and a
// statistics file.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "dataset/bucket_upload_node.hpp"
#include "dates/dates.hpp"
#include "dbtools/pool.hpp"
#include "pipeline_run/metrics_publisher.hpp"
#include "pipeline_run/options.hpp"
#include "processing/manager.hpp"
#include "processing/pipeline/runner.hpp"
#include "processing/pipeline/stats.hpp"
#include "processing/pipeline/transfers.hpp"
#include "setup/document.hpp"
#include "setup/names.hpp"
#include "setup/storage.hpp"
#include "util/context.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/heap.hpp"
#include "util/huge_pages.hpp"
#include "util/json_write.hpp"
#include "util/replace_file.hpp"

namespace {

using pipeline_run::Config;
using pipeline_run::Options;

// Prints the message and a pointer to --help on stderr, and yields the usage exit code. It is used
// for a bad command line, an unreadable configuration and bad dates.
int Usage(const std::string& message) {
  std::fprintf(stderr, "pipeline-run: %s\nTry pipeline-run --help.\n", message.c_str());
  return pipeline_run::kExitUsage;
}

// Prints the message on stderr and yields the failed exit code. It is used for errors after the
// command line was accepted, such as an unreadable setup or unreadable previous statistics.
int Fail(const std::string& message) {
  std::fprintf(stderr, "pipeline-run: %s\n", message.c_str());
  return pipeline_run::kExitFailed;
}

// Cancels the run on SIGINT or SIGTERM; the signals are taken by a thread of its own.
class SignalWatcher {
 public:
  // The mask is set in the calling thread before any other thread starts, and threads started
  // later inherit it. SIGINT and SIGTERM then stay pending for sigtimedwait instead of ending the
  // process by default.
  explicit SignalWatcher(util::Context::CancelFunc cancel) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, cancel = std::move(cancel)] {
      // The 100 ms limit lets the loop see stop_ at least that often, so the destructor's join
      // returns within about one wait.
      const timespec wait{0, 100 * 1000 * 1000};
      while (!stop_) {
        // sigtimedwait returns the signal number when a signal arrives and -1 on a time-out or
        // interruption, so only a real signal cancels the context. A second signal just calls
        // cancel again.
        if (sigtimedwait(&set_, nullptr, &wait) > 0) {
          got_ = true;
          cancel();
        }
      }
    });
  }
  ~SignalWatcher() {
    // Setting stop_ ends the loop after the current wait, so join can block for up to 100 ms.
    stop_ = true;
    thread_.join();
  }
  bool Got() const { return got_; }

 private:
  sigset_t set_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> got_{false};
  std::thread thread_;
};

// Only logs the setup's schedules; nothing here waits for them.
void ReportSchedules(processing::ProcessingManager& m, const setup::Setup& s) {
  for (const setup::Schedule& sc : s.Schedules) {
    m.Logf("Schedule: data available %s, deadline %s", sc.DataAvailable.String(), sc.Deadline.String());
  }
}

// Builds the statistics JSON from the outcome, using empty statistics when the run produced none.
// It adds the exit code, failure flag, error text, organisations, input errors and metrics, then
// writes the result tab-indented with a trailing newline.
util::Error WriteStats(const std::string& path, const processing::RunOutcome& out, int exit_code,
                       const processing::MetricValues& metrics) {
  nlohmann::ordered_json j = processing::StatsToJson(out.stats.value_or(processing::SetupRunStatistics{}));
  j["ExitCode"] = exit_code;
  j["Failed"] = out.failed;
  j["Error"] = out.err ? out.err.Message() : std::string();
  j["Organizations"] = out.organizations;
  nlohmann::ordered_json input_errors = nlohmann::ordered_json::array();
  for (const util::Error& e : out.input_errors) input_errors.push_back(e.Message());
  j["InputErrors"] = input_errors;
  j["Metrics"] = processing::MetricsJson(metrics);
  // Readable by the user alone: the statistics name the setup's inputs.
  if (auto f = util::File::CreateNew(path, 0600); !f && !f.error().Is(util::ErrExist())) return f.error();
  // CreateNew above sets the mode only when the file is new; an existing file is accepted as it
  // is. A failed Write returns before Commit, so Commit is reached only after the whole text has
  // been written.
  auto file = util::ReplacingFile::Create(path);
  if (!file) return file.error();
  if (util::Error e = file->file().Write(util::MarshalJsonIndent(j, "\t") + "\n")) return e;
  return file->Commit();
}

// The order matters. Cancellation counts only when the context is done and the error is a
// cancellation. Next, no error and no failure is success; any failure is failed, even with an
// error. An error without a failure means nothing new. Example: err set, failed false and no
// cancellation give kExitNothingNew.
int ExitCode(const processing::RunOutcome& out, const util::Context& ctx) {
  if (ctx.Done() && out.err && out.err.Is(util::Canceled())) return pipeline_run::kExitCancelled;
  if (!out.err && !out.failed) return pipeline_run::kExitSuccess;
  if (out.failed) return pipeline_run::kExitFailed;
  return pipeline_run::kExitNothingNew;
}

}  // namespace

int main(int argc, char** argv) {
  util::RestartWithHugePages(argv);
  util::KeepFreedMemory();
  // argv[0] is dropped, so ParseArgs sees only the arguments.
  auto options = pipeline_run::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return Usage(options.error().Message());
  // Help is printed even when the required options are missing, because ParseArgs returns before
  // checking them.
  if (options->help) {
    std::fputs(pipeline_run::HelpText().c_str(), stdout);
    return pipeline_run::kExitSuccess;
  }
  // getenv yields null when the variable is unset, and LoadConfig then keeps the key from the
  // file.
  auto config = pipeline_run::LoadConfig(options->config, std::getenv(pipeline_run::kApiKeyVariable));
  if (!config) return Usage(config.error().Message());
  // Children (the scripts of executable nodes) must not inherit the key; no thread runs yet.
  unsetenv(pipeline_run::kApiKeyVariable);
  auto dates_list = pipeline_run::ProcessingDates(options->dates, std::chrono::system_clock::now());
  if (!dates_list) return Usage(dates_list.error().Message());

  auto s = setup::Load(options->setup);
  if (!s) return Fail(util::Format("error reading setup (%s): %s", options->setup, s.error().Message()));
  // Names are checked before any previous setup or previous statistics are read.
  if (util::Error e = setup::CheckSetupNames(*s)) return Fail(e.Message());
  std::optional<setup::Setup> previous;
  if (!options->previous_setup.empty()) {
    auto p = setup::Load(options->previous_setup);
    if (!p)
      return Fail(util::Format("error reading previous setup (%s): %s", options->previous_setup, p.error().Message()));
    previous = std::move(*p);
  }
  // This stays default-constructed when --previous-stats is not given.
  processing::SetupRunStatistics previous_stats;
  if (!options->previous_stats.empty()) {
    auto f = util::File::Open(options->previous_stats);
    if (!f) return Fail(f.error().Message());
    std::string text;
    // The file is read in 64 KiB chunks (1 << 16 = 65536 bytes) until ReadFull reports 0 bytes;
    // any read error fails the program.
    std::string buf(1 << 16, '\0');
    for (;;) {
      auto n = f->ReadFull(buf);
      if (!n) return Fail(n.error().Message());
      if (*n == 0) break;
      text.append(buf.data(), *n);
    }
    // Parsed with the same depth limit as setup documents.
    auto doc = setup::ParseDocument(text, setup::kMaxDocumentDepth);
    if (!doc) {
      return Fail(
          util::Format("error reading previous statistics (%s): %s", options->previous_stats, doc.error().Message()));
    }
    auto st = processing::StatsFromJson(*doc);
    if (!st) return Fail(st.error().Message());
    previous_stats = std::move(*st);
  }

  // Set before the manager and the runner are created.
  dbtools::SetPageCacheBytes(processing::kRunPageCacheBytes);
  // One cancellable context is shared by the signal watcher, the transfer options and the run, so
  // a signal stops transfers and processing together.
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  // Created before the manager and runner, so any thread started later in main inherits the
  // blocked signals. Because it is declared before runner and metrics, it is destroyed after them.
  SignalWatcher signals(cancel);

  auto manager = processing::New({processing::WithLogger(std::make_shared<processing::StdLogger>()),
                                  processing::WithUploadsEnabled(config->uploads)});
  manager->endpoint = config->endpoint;
  manager->skyloAPIKey = config->api_key;
  manager->maxProcessingErrors = config->max_errors;
  manager->nowDates = *dates_list;
  ReportSchedules(*manager, *s);

  processing::PipelineRunner runner(*manager);
  runner.SetRetryPause(config->retry_pause);
  ftp::Options transfer;
  transfer.ctx = ctx;
  transfer.connect_timeout = config->connect_timeout;
  transfer.low_speed_time = config->stall_timeout;
  transfer.sftp_hosts = config->sftp_hosts;
  transfer.known_hosts = config->known_hosts;
  transfer.ssh_key_file = config->ssh_key;
  // The directory holding known_hosts is created so the file can be written on first use. A
  // failure here is ignored through ec.
  if (!transfer.known_hosts.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(transfer.known_hosts).parent_path(), ec);
  }
  runner.SetFetcher(processing::TransferFetcher(transfer));
  runner.SetLocalFolders(config->local_folders);
  runner.SetUploadSender(processing::TransferSender(transfer));
  runner.SetProcessor("bucketupload", dataset::BucketUploadProcessor(transfer));
  // When the configured interpreter is the plain name "python" and FindProgram did not resolve it
  // to an absolute path, "python3" is tried instead. Any other configured name is used as
  // resolved.
  std::string python = processing::FindProgram(config->python);
  if (!std::filesystem::path(python).is_absolute() && config->python == "python")
    python = processing::FindProgram("python3");
  runner.SetExecutableSettings({python, processing::FindProgram(config->rscript),
                                std::chrono::duration_cast<std::chrono::milliseconds>(config->executable_timeout)});

  processing::RunArgs args;
  args.run_id = options->run_id;
  args.setup_name = options->name;
  args.base_folder = options->base;
  args.limit_rows = options->limit_rows;
  args.previous_stats = std::move(previous_stats);
  // This points into previous, which lives until main returns, so the pointer stays valid for the
  // whole run.
  args.previous_setup = previous ? &*previous : nullptr;
  args.previous_run_id = options->previous_run_id;
  args.selection = options->select;
  args.skip_monitor = options->skip_monitor;

  // Empty means no metrics file and no publisher thread. The source lambda reads the runner's live
  // metrics, which works because metrics is declared after runner and so is destroyed first.
  std::optional<pipeline_run::MetricsPublisher> metrics;
  if (!options->metrics.empty()) {
    metrics.emplace(
        options->metrics, [&runner] { return runner.Metrics().Values(); },
        std::make_unique<pipeline_run::IntervalTicker>(pipeline_run::kMetricsRefresh),
        [](const util::Error& e) {
          std::fprintf(stderr, "pipeline-run: error writing metrics: %s\n", e.Message().c_str());
        });
  }
  // ProcessWithNowDate is used only in quick mode, meaning a previous setup is given, and only
  // with exactly one date. Every other case goes to Process.
  processing::RunOutcome out = manager->nowDates.size() == 1 && previous
                                   ? runner.ProcessWithNowDate(ctx, *s, args, manager->nowDates.front())
                                   : runner.Process(ctx, *s, args);
  // The code is fixed before the metrics and statistics are written; those writes can only turn
  // success into failure.
  int code = ExitCode(out, ctx);
  if (out.err) std::fprintf(stderr, "pipeline-run: %s\n", out.err.Message().c_str());
  if (metrics) {
    if (util::Error e = metrics->Finish()) {
      std::fprintf(stderr, "pipeline-run: error writing metrics (%s): %s\n", options->metrics.c_str(),
                   e.Message().c_str());
      // A metrics write error changes only a success code; failed, nothing-new and cancelled codes
      // stay as they are.
      if (code == pipeline_run::kExitSuccess) code = pipeline_run::kExitFailed;
    }
  }
  // Example: base /runs, name daily and run id 7 give /runs/daily_7.stats.json.
  const std::string stats_path = util::Format("%s/%s_%s.stats.json", options->base, options->name, options->run_id);
  if (util::Error e = WriteStats(stats_path, out, code, runner.Metrics().Values())) {
    std::fprintf(stderr, "pipeline-run: error writing statistics (%s): %s\n", stats_path.c_str(), e.Message().c_str());
    // The same rule as for metrics: only a success code becomes failed.
    return code == pipeline_run::kExitSuccess ? pipeline_run::kExitFailed : code;
  }
  return code;
}
