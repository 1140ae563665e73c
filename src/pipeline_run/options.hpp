#pragma once
// The command line and the configuration file of pipeline-run.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace pipeline_run {

// Exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNothingNew = 2;
inline constexpr int kExitCancelled = 3;
inline constexpr int kExitUsage = 64;

// The environment variable that may carry the cloud API key.
inline constexpr const char* kApiKeyVariable = "OV_PIPELINE_API_KEY";

struct Options {
  std::string setup;
  std::string base;
  std::string name;
  std::string run_id;
  std::vector<std::string> dates;  // YYYY-MM-DD
  bool limit_rows = false;
  std::vector<std::string> select;
  bool skip_monitor = false;
  std::string previous_run_id;
  std::string previous_setup;
  std::string previous_stats;
  std::string config;
  std::string metrics;  // file of the run's metrics (Prometheus text format)
  bool help = false;
};

struct Config {
  std::string endpoint;
  std::string api_key;
  bool uploads = true;
  int max_errors = 10;
  std::chrono::milliseconds retry_pause{30000};
  std::string python = "python";
  std::string rscript = "rscript";
  std::chrono::seconds executable_timeout{900};
  // Transfers: the SFTP host gate ("host:port" entries matched on "." boundaries; empty:
  // only locations that pin their host key), the program's SSH known-hosts file (trust on
  // first use), an SSH key, and the time-outs.
  std::vector<std::string> sftp_hosts;
  std::string known_hosts;
  std::string ssh_key;
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{120};
  // Locations whose files are read from a local folder instead (name -> folder).
  std::map<std::string, std::string> local_folders;
};

util::Result<Options> ParseArgs(const std::vector<std::string>& args);
// The processing days of a run: the days named by --date, else the local day of now (in
// the process's time zone). Each is held as midnight UTC of its date.
util::Result<std::vector<std::chrono::system_clock::time_point>> ProcessingDates(
    const std::vector<std::string>& texts, std::chrono::system_clock::time_point now);
// The configuration file (missing keys keep their defaults, numbers outside their range
// are refused); the API key from the environment wins over the file.
util::Result<Config> LoadConfig(const std::string& path, const char* env_api_key);

std::string HelpText();

}  // namespace pipeline_run
