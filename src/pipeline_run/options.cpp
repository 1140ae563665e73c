/*
 * Turns the command line into Options, the --date texts into processing days and an optional JSON
 * configuration file into a Config, and supplies the help text. ParseArgs rejects unknown
 * arguments and any API key given on the command line, then checks the required options and the
 * ids used in file names. LoadConfig starts from Config's defaults, lays the file's keys over them
 * through ReadConfigObject, lets a non-empty environment key win over the file's, and fills in a
 * known_hosts path under HOME when none is set. Numeric keys pass through ReadNumber, so their
 * ranges are checked in one place.
 */
#include "pipeline_run/options.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <type_traits>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "dates/dates.hpp"
#include "processing/pipeline/run_day.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace pipeline_run {

// Reads the arguments left to right, and later values overwrite earlier ones for single-valued
// options. The first error ends the parse, and the required-option checks run only after the whole
// list has been read.
util::Result<Options> ParseArgs(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and advances the shared index i past it, so the value
    // is never read as an option itself. Example: ["--name", "--base"] stores "--base" as the
    // name, and the required check then fails because base is still empty.
    auto value = [&](std::string& out) -> util::Error {
      if (i + 1 >= args.size()) return util::Errorf("%s needs a value", a);
      out = args[++i];
      return {};
    };
    // Repeatable options such as --date and --select collect one value per occurrence, in
    // command-line order.
    auto add = [&](std::vector<std::string>& out) -> util::Error {
      std::string v;
      if (util::Error e = value(v)) return e;
      out.push_back(std::move(v));
      return {};
    };
    util::Error e;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--setup") {
      e = value(o.setup);
    } else if (a == "--base") {
      e = value(o.base);
    } else if (a == "--name") {
      e = value(o.name);
    } else if (a == "--run-id") {
      e = value(o.run_id);
    } else if (a == "--date") {
      e = add(o.dates);
    } else if (a == "--limit-rows") {
      o.limit_rows = true;
    } else if (a == "--select") {
      e = add(o.select);
    } else if (a == "--skip-monitor") {
      o.skip_monitor = true;
    } else if (a == "--previous-run-id") {
      e = value(o.previous_run_id);
    } else if (a == "--previous-setup") {
      e = value(o.previous_setup);
    } else if (a == "--previous-stats") {
      e = value(o.previous_stats);
    } else if (a == "--config") {
      e = value(o.config);
    } else if (a == "--metrics") {
      e = value(o.metrics);
    } else if (a == "--api-key") {
      // This is an error, not a warning, so a key typed on the command line always stops the
      // program before anything runs.
      e = util::Error(
          "the API key is read from the environment or the configuration file, never from the command line");
    } else {
      e = util::Errorf("unknown argument: %s", a);
    }
    if (e) return util::Fail(e);
  }
  // Help returns before the required checks, so --help alone is accepted. Arguments after it are
  // still parsed, and any bad one among them still fails.
  if (o.help) return o;
  if (o.setup.empty() || o.base.empty() || o.name.empty() || o.run_id.empty()) {
    return util::Fail(util::Error("--setup, --base, --name and --run-id are required"));
  }
  // The setup name and the run ids become parts of the run folder's name and the statistics file's
  // name, so they are checked as path components.
  if (util::Error e = setup::CheckPathComponent("setup name", o.name)) return util::Fail(e);
  if (util::Error e = setup::CheckPathComponent("run id", o.run_id)) return util::Fail(e);
  if (!o.previous_run_id.empty()) {
    if (util::Error e = setup::CheckPathComponent("previous run id", o.previous_run_id)) return util::Fail(e);
  }
  // Quick mode needs both options; giving exactly one of them is an error, and giving neither is
  // normal mode.
  if (o.previous_run_id.empty() != o.previous_setup.empty()) {
    return util::Fail(util::Error("--previous-run-id and --previous-setup go together"));
  }
  return o;
}

// Each text must be an ISO calendar date, and a single bad one fails the whole list. Given no
// texts, the list holds one entry: the local day of now, as computed by LocalDay.
util::Result<std::vector<std::chrono::system_clock::time_point>> ProcessingDates(
    const std::vector<std::string>& texts, std::chrono::system_clock::time_point now) {
  std::vector<std::chrono::system_clock::time_point> out;
  for (const std::string& t : texts) {
    auto day = dates::ParseIsoDate(t);
    if (!day) return util::Fail(util::Errorf("invalid --date %s (want YYYY-MM-DD)", t));
    out.emplace_back(*day);
  }
  // An empty result is never returned, so callers may take front() without checking.
  if (out.empty()) out.emplace_back(processing::LocalDay(now));
  return out;
}

namespace {

// A number of the configuration file, checked against its range once, here; integers
// must have no fraction. Absent or null keeps the default.
template <typename T>
util::Error ReadNumber(const nlohmann::json& j, const char* key, double min, double max, T& out) {
  // A missing key or an explicit null leaves out untouched, so the value is still the default the
  // caller put there.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Integral targets must hold whole numbers; floating targets accept any finite value inside the
  // range.
  const bool integer = std::is_integral_v<T>;
  // A non-numeric value, such as a string or a boolean, becomes NaN, so the isfinite test below
  // rejects it with the same range message.
  const double v = it->is_number() ? it->get<double>() : std::nan("");
  // The range includes both ends. Example: connect_timeout_seconds 0 is below its minimum of 1 and
  // fails; 2.5 is inside the range but has a fraction, so it fails for an integer target.
  if (!std::isfinite(v) || v < min || v > max || (integer && v != std::floor(v))) {
    return util::Errorf("config key %s must be %s from %s to %s", key, integer ? "a whole number" : "a number",
                        util::FormatJsonNumber(min), util::FormatJsonNumber(max));
  }
  // The range check has already passed, so the cast cannot overflow for the ranges used here,
  // which are at most 30 days of seconds or one million errors.
  out = static_cast<T>(v);
  return {};
}

// The number of seconds in a day, used as the upper limit of the timeouts and of the retry pause.
constexpr double kDaySeconds = 86400;

// Keys that are absent keep the values already in c. Value types are checked only by nlohmann's
// value() and get(), which throw on a mismatch. LoadConfig catches that throw and reports it as a
// config error.
util::Error ReadConfigObject(const nlohmann::json& j, Config& c) {
  c.endpoint = j.value("endpoint", c.endpoint);
  c.api_key = j.value("api_key", c.api_key);
  c.uploads = j.value("uploads", c.uploads);
  // This starts from 30 and not from c.retry_pause, so a missing key always gives 30 seconds.
  double retry_pause = 30;
  std::int64_t executable_timeout = c.executable_timeout.count();
  std::int64_t connect_timeout = c.connect_timeout.count();
  std::int64_t stall_timeout = c.stall_timeout.count();
  // All five reads run before any result is checked, because the braced list is built first. The
  // first failure in list order is the one returned, and earlier reads may already have changed
  // c.max_errors.
  for (util::Error e : {ReadNumber(j, "max_errors", 0, 1e6, c.max_errors),
                        ReadNumber(j, "retry_pause_seconds", 0, kDaySeconds, retry_pause),
                        ReadNumber(j, "executable_timeout_seconds", 1, 30 * kDaySeconds, executable_timeout),
                        ReadNumber(j, "connect_timeout_seconds", 1, kDaySeconds, connect_timeout),
                        ReadNumber(j, "stall_timeout_seconds", 1, kDaySeconds, stall_timeout)}) {
    if (e) return e;
  }
  // Fractional seconds become rounded milliseconds. Example: 1.5 gives llround(1500.0) = 1500 ms,
  // and 0.0004 gives 0 ms.
  c.retry_pause = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(retry_pause * 1000.0)));
  c.executable_timeout = std::chrono::seconds(executable_timeout);
  c.connect_timeout = std::chrono::seconds(connect_timeout);
  c.stall_timeout = std::chrono::seconds(stall_timeout);
  c.python = j.value("python", c.python);
  c.rscript = j.value("rscript", c.rscript);
  // Only an array replaces the host list; any other type leaves it unchanged. An array holding
  // non-strings throws in get().
  if (auto it = j.find("sftp_hosts"); it != j.end() && it->is_array()) {
    c.sftp_hosts = it->get<std::vector<std::string>>();
  }
  c.known_hosts = j.value("known_hosts", c.known_hosts);
  c.ssh_key = j.value("ssh_key", c.ssh_key);
  // Entries are added to or overwrite the default map by location name. A non-object value is
  // ignored, and a non-string folder throws.
  if (auto it = j.find("local_folders"); it != j.end() && it->is_object()) {
    for (auto f = it->begin(); f != it->end(); ++f) c.local_folders[f.key()] = f.value().get<std::string>();
  }
  return {};
}

}  // namespace

// An empty path skips the file entirely, so Config's defaults, the environment key and the HOME
// default make up the whole result.
util::Result<Config> LoadConfig(const std::string& path, const char* env_api_key) {
  Config c;
  if (!path.empty()) {
    // The file is read whole before parsing, so a parse error names this path and not a position
    // in a stream.
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::Fail(util::Errorf("error opening config file (%s)", path));
    std::stringstream text;
    text << in.rdbuf();
    try {
      const auto j = nlohmann::json::parse(text.str());
      // A top-level array or scalar is refused here, because the find() and value() lookups below
      // expect an object.
      if (!j.is_object()) return util::Fail(util::Errorf("config file (%s) is not a JSON object", path));
      if (util::Error e = ReadConfigObject(j, c)) return util::Fail(util::WrapErr(e, "error reading config file (%s)", path));
    } catch (const std::exception& e) {
      // Parse errors and type errors thrown by value() or get() both arrive here and are wrapped
      // with the file's path.
      return util::Fail(util::WrapErr(util::Error(e.what()), "error reading config file (%s)", path));
    }
  }
  // An unset or empty variable leaves the key from the file, or the default, in place.
  if (env_api_key && *env_api_key) c.api_key = env_api_key;
  // The default applies only when neither the file nor Config's defaults gave a path, and only
  // when HOME is set and non-empty; otherwise known_hosts stays empty.
  if (c.known_hosts.empty()) {
    const char* home = std::getenv("HOME");
    if (home && *home) c.known_hosts = std::string(home) + "/.config/ombrel-vexlor/known_hosts";
  }
  return c;
}

// Returned as one raw string, which main prints unchanged to stdout for --help.
std::string HelpText() {
  return R"(Usage: pipeline-run --setup ZIP|FOLDER --base FOLDER --name NAME --run-id ID [options]

Runs one pipeline setup once, in the run folder <base>/<name>_<run id>, and writes the
run's statistics as JSON to <base>/<name>_<run id>.stats.json. Any scheduler (cron,
systemd timers, a workflow engine) can start it; the schedules stored in a setup are
reported in the log, the program does not wait for them.

Options:
  --setup ZIP|FOLDER        the setup, as an archive or a folder
  --base FOLDER             the folder in which run folders are made
  --name NAME               the setup name (a plain file name)
  --run-id ID               this run's id (a plain file name)
  --date YYYY-MM-DD         processing date (repeatable); with two or more dates each
                            gets its own run folder <name>_<run id>_<date>. Without it
                            the run computes for today's local date (in the time zone
                            of TZ, else the system's), not the UTC date: 'now' in
                            queries, the "Data time" log line, cutoff_date, the
                            ZeroDayDataSet history and the same-day check of bucket
                            uploads all take that day.
  --limit-rows              load at most 1000 rows per input (trial runs)
  --select CODE             run only this node and what it needs (repeatable): T_n, C_n,
                            A_n, I_n, E_n (the n-th transformation, calculation,
                            aggregation, input, executable) or kind:name
  --skip-monitor            load monitored inputs even when their data is unchanged
  --previous-run-id ID      quick mode: reuse the results of that earlier run ...
  --previous-setup ZIP|FOLDER   ... made with this setup (both are needed)
  --previous-stats FILE     statistics of an earlier run, for monitored inputs
  --config FILE             configuration file (JSON, below)
  --metrics FILE            write the run's metrics to FILE in the Prometheus text format,
                            every 5 seconds while it runs and at its end (replaced
                            whole each time); the statistics file holds the same figures
  --help                    this text

Configuration file keys (all optional):
  endpoint                    base address of the cloud upload service
  api_key                     cloud API key; the environment variable OV_PIPELINE_API_KEY wins
  uploads                     false switches uploads off (default true)
  max_errors                  failed node attempts before the run stops (default 10)
  retry_pause_seconds         pause after a failed node (default 30)
  python, rscript             interpreters of executable nodes
  executable_timeout_seconds  time limit of executable nodes (default 900)
  local_folders               {"location name": "/folder"}: read that location's files
                              from a local folder (trial runs, tests)
  sftp_hosts                  ["host:port", ...]: SFTP servers allowed (a host or its
                              subdomains, same port); empty by default
  known_hosts                 SSH known-hosts file (default ~/.config/ombrel-vexlor/known_hosts);
                              a new server's key is recorded on first use, a changed key refused
  ssh_key                     private key file tried before the password over SFTP
  connect_timeout_seconds     connection time-out of transfers (default 30)
  stall_timeout_seconds       a transfer without progress this long is aborted (default 120)
A location's optional "fingerprint" pins its server: the SHA-256 of an FTPS or HTTPS
certificate (hex) or of an SFTP host key (SHA256:Base64).
SFTP servers: no server is allowed by default. Allow one by listing "host:port" in
sftp_hosts (its key is then recorded in known_hosts on first use), or by pinning its
host key in the location's "fingerprint", which allows that server on its own.
The API key is never accepted on the command line, and scripts of executable nodes
do not see OV_PIPELINE_API_KEY in their environment.

Metrics (--metrics): the counters SessionCount, ActiveSessionCount, NumberOfReports,
NumberOfUsers, NumberOfChecklists, NumberOfChecklistItems, NumberOfBuckets (bucket
locations of the setup), NumberOfEmptyBuckets, NumberOfOrganizations (organisations of
those buckets), NumberOfDatasets and DatasetsInBytes (data sets sent), NumberOfBuckets12Datasets,
NumberOfDatasetsNotTrend, UploadQueueLength (upload nodes still to run), CacheQueueLength,
NumberOfPendingUsers, NumberOfTrackedBucketsNotUpdated, NumberOfNonArchivedErrors (failed
node attempts), APIRequests (requests to the cloud API) and OtherRequests (requests to
other servers; files read from local_folders are none); and the gauges
APIAvgResponseTime, APIMedianResponseTime, APIStdDevResponseTime,
API95thPercentilResponseTime and the same four with Other, in seconds. Figures the
runner has no source for stay 0.

Exit codes:
  0   success
  1   the run failed
  2   the run ended with an error but found nothing new (monitored data unchanged)
  3   cancelled (SIGINT or SIGTERM)
  64  wrong command line or unreadable configuration
)";
}

}  // namespace pipeline_run
