/*
 * Checks how the pipeline-run options are read from three sources: command-line arguments, a JSON
 * config file with an optional key from the environment, and the help text. ParseArgs and
 * LoadConfig both return a result that tests false on failure; a failed LoadConfig also carries an
 * error whose message is checked. The cases cover the rules between flags, defaults when no file
 * is given, and the range limits on numeric config keys.
 */
#include "pipeline_run/options.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pipeline_run {
namespace {

// Each case appends flags to a base that is valid on its own. The expected results show what gets
// refused: --previous-run-id without --previous-setup, a run id or name containing '/', --api-key
// on the command line, an unknown flag, and --select with no value.
TEST(Options, CommandLine) {
  const std::vector<std::string> base = {"--setup", "s.zip", "--base", "/b", "--name", "acme", "--run-id", "7"};
  struct Case {
    std::vector<std::string> extra;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"--date", "2024-05-01", "--date", "2024-05-02", "--select", "T_0", "--limit-rows", "--skip-monitor"}, true},
      {{"--previous-run-id", "6"}, false},  // needs the previous setup too
      {{"--previous-run-id", "6", "--previous-setup", "old.zip"}, true},
      {{"--run-id", "../x"}, false},
      {{"--name", "a/b"}, false},
      {{"--api-key", "secret"}, false},
      {{"--bogus"}, false},
      {{"--select"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto o = ParseArgs(args);
    // The first extra flag is printed to identify a failing case. The base-only case has no
    // extras, so it prints an empty string.
    EXPECT_EQ(static_cast<bool>(o), c.ok) << (c.extra.empty() ? "" : c.extra[0]);
  }
  // Repeated --select and --date flags accumulate in the order given, and a value such as
  // "input:x" is kept as written.
  auto o = ParseArgs({"--setup", "s", "--base", "b", "--name", "n", "--run-id", "1", "--select", "A_1", "--select",
                      "input:x", "--date", "2024-01-02"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->select, (std::vector<std::string>{"A_1", "input:x"}));
  EXPECT_EQ(o->dates, std::vector<std::string>{"2024-01-02"});
  // Without --setup, --name and --run-id, parsing fails. --help alone parses and sets help.
  EXPECT_FALSE(ParseArgs({"--base", "b"}));
  EXPECT_TRUE(ParseArgs({"--help"})->help);
}

// Values in the file override the defaults. retry_pause_seconds 0.5 becomes a pause with count
// 500, so it is held in milliseconds. A key passed as the second argument replaces the file's
// api_key.
TEST(Options, ConfigFileAndEnvironmentKey) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "c.json",
                         R"({"api_key":"from-file","uploads":false,"max_errors":4,"retry_pause_seconds":0.5,)"
                         R"("local_folders":{"src":"/data"}})");
  auto c = LoadConfig((dir / "c.json").string(), nullptr);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->api_key, "from-file");
  EXPECT_FALSE(c->uploads);
  EXPECT_EQ(c->max_errors, 4);
  EXPECT_EQ(c->retry_pause.count(), 500);
  EXPECT_EQ(c->local_folders.at("src"), "/data");
  EXPECT_EQ(LoadConfig((dir / "c.json").string(), "from-env")->api_key, "from-env");
  // An empty path reads no file and yields the defaults. The retry pause is 30000 ms (30 s) and
  // the executable timeout is 900 s, which is seconds as the 2592000 check further down shows.
  auto defaults = LoadConfig("", nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->uploads);
  EXPECT_EQ(defaults->retry_pause.count(), 30000);
  EXPECT_TRUE(defaults->sftp_hosts.empty());
  EXPECT_EQ(defaults->executable_timeout.count(), 900);
  // A top-level JSON array and a file that does not exist are both errors.
  testsupport::WriteFile(dir / "bad.json", "[1]");
  EXPECT_FALSE(LoadConfig((dir / "bad.json").string(), nullptr));
  EXPECT_FALSE(LoadConfig((dir / "missing.json").string(), nullptr));
}

TEST(Options, ConfigNumbersRangeChecked) {
  testsupport::TempDir dir;
  struct Case {
    std::string json;
    // The expected text only has to appear somewhere in the message, so shorter prefixes can match
    // several longer messages.
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {R"({"executable_timeout_seconds":9223372036854775807})",
       "config key executable_timeout_seconds must be a whole number from 1 to 2592000"},
      {R"({"executable_timeout_seconds":2592000})", ""},
      {R"({"executable_timeout_seconds":0})", "config key executable_timeout_seconds must be a whole number"},
      {R"({"retry_pause_seconds":-1})", "config key retry_pause_seconds must be a number from 0 to 86400"},
      {R"({"retry_pause_seconds":1e300})", "config key retry_pause_seconds must be a number from 0 to 86400"},
      {R"({"max_errors":2.5})", "config key max_errors must be a whole number from 0 to 1000000"},
      {R"({"max_errors":"3"})", "config key max_errors must be a whole number"},
      {R"({"connect_timeout_seconds":18446744073709551615})", "config key connect_timeout_seconds"},
      {R"({"stall_timeout_seconds":-5})", "config key stall_timeout_seconds"},
      {R"({"stall_timeout_seconds":null,"max_errors":0})", ""},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(dir / "c.json", c.json);
    auto cfg = LoadConfig((dir / "c.json").string(), nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(cfg) << c.json << ": " << cfg.error().Message();
      continue;
    }
    ASSERT_FALSE(cfg) << c.json;
    EXPECT_NE(cfg.error().Message().find(c.error), std::string::npos) << cfg.error().Message();
  }
  // Both edge values are accepted: a timeout of exactly 2592000 s, and a pause of 0.25 s, which
  // becomes 250 ms.
  testsupport::WriteFile(dir / "c.json", R"({"executable_timeout_seconds":2592000,"retry_pause_seconds":0.25})");
  auto cfg = LoadConfig((dir / "c.json").string(), nullptr);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->executable_timeout.count(), 2592000);
  EXPECT_EQ(cfg->retry_pause.count(), 250);
}

// The help text must state the metrics flag, that the default day is the local date and not the
// UTC one, that no SFTP server is allowed unless listed, and the names of monitored values.
TEST(Options, HelpNamesTheMetricsTheDayAndTheHostRules) {
  const std::string help = HelpText();
  for (const char* text : {"--metrics FILE", "Prometheus text format", "today's local date", "not the UTC date",
                           "no server is allowed by default", "sftp_hosts", "pinning its",
                           "do not see OV_PIPELINE_API_KEY", "CacheQueueLength", "APIStdDevResponseTime"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pipeline_run
