#include "pipeline_run/options.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pipeline_run {
namespace {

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
    EXPECT_EQ(static_cast<bool>(o), c.ok) << (c.extra.empty() ? "" : c.extra[0]);
  }
  auto o = ParseArgs({"--setup", "s", "--base", "b", "--name", "n", "--run-id", "1", "--select", "A_1", "--select",
                      "input:x", "--date", "2024-01-02"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->select, (std::vector<std::string>{"A_1", "input:x"}));
  EXPECT_EQ(o->dates, std::vector<std::string>{"2024-01-02"});
  EXPECT_FALSE(ParseArgs({"--base", "b"}));
  EXPECT_TRUE(ParseArgs({"--help"})->help);
}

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
  auto defaults = LoadConfig("", nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->uploads);
  EXPECT_EQ(defaults->retry_pause.count(), 30000);
  testsupport::WriteFile(dir / "bad.json", "[1]");
  EXPECT_FALSE(LoadConfig((dir / "bad.json").string(), nullptr));
  EXPECT_FALSE(LoadConfig((dir / "missing.json").string(), nullptr));
}

}  // namespace
}  // namespace pipeline_run
