// pipeline-run with setups built to crash it, exhaust its memory, overwrite its own files
// or read its secrets: each is refused (or kept from the secret) before harm is done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>
#include <functional>

#include "setup/storage.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/temp_dir.hpp"

// The test's own environment is passed unchanged to the child, so variables set with setenv reach
// pipeline-run.
extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
const auto Desc = testsupport::SemicolonDesc;

// Result of one child run. code stays -1 if spawning or waiting fails.
struct Finished {
  int code = -1;
  long max_rss_kb = 0;  // the child's peak resident memory
};

// Runs pipeline-run with its output in log and reports its exit code and peak memory.
Finished RunPipeline(const std::vector<std::string>& args, const std::filesystem::path& log) {
  // cargv points into the strings of argv, so argv must stay alive until posix_spawn returns.
  std::vector<std::string> argv = {OV_PIPELINE_RUN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout opens the log file, truncated and readable only by its owner. stderr is
  // then copied from it, so both streams land in one log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  Finished f;
  // Spawning directly lets wait4 below collect the child's resource usage together with its
  // status.
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return f;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return f;
  // A child killed by a signal is reported as 128 plus the signal number, so a crash never looks
  // like the expected exit code 1.
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // On Linux, ru_maxrss is measured in kilobytes.
  f.max_rss_kb = usage.ru_maxrss;
  return f;
}

// Minimal setup: one input, one transformation with the given query, and one upload of its result.
// Tests change single names in it or replace its query.
setup::Setup QuerySetup(const std::string& query) {
  setup::Setup s;
  s.Info.CompanyName = "Acme";
  s.Locations = {{"src", "ftp", R"({"server":"127.0.0.1:1"})"}};
  s.Inputs = {{"src", "sales.csv", "sales", Desc({{"item", "text"}, {"qty", "decimal"}}), false, false, false}};
  setup::Transformation t;
  t.File = "report";
  t.QueryFile = "report.sql";
  t.Description = Desc({{"item", "text"}, {"qty", "decimal"}});
  s.Transformations = {t};
  s.Uploads = {{"report", "src", ""}};
  s.Files = {{"report.sql", query, 0}};
  return s;
}

// Common command line. A run started with it would use the folder runs/acme_1.
std::vector<std::string> Args(const TempDir& work, const std::string& setup) {
  return {"--setup", (work / setup).string(), "--base", (work / "runs").string(), "--name", "acme", "--run-id", "1",
          "--date", "2024-05-17"};
}

TEST(PipelineRunHostileSetups, DeeplyNestedDocumentRefusedWithoutCrash) {
  TempDir work;
  std::filesystem::create_directories(work / "runs");
  // Save writes a valid setup as a zip; its locations.json is replaced below.
  ASSERT_FALSE(setup::Save(QuerySetup("select item, qty from `sales` "), work / "deep.zip"));
  // A location source nested 50,000 deep: the archive stays small.
  const std::string deep = R"([{"name":"src","type":"ftp","source":)" + std::string(50000, '[') +
                           std::string(50000, ']') + "}]";
  int err = 0;
  // With 0 as its last argument, zip_source_buffer borrows deep without taking ownership. deep
  // must stay alive until zip_close writes the archive.
  zip_t* za = zip_open((work / "deep.zip").c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  ASSERT_GE(zip_file_add(za, "locations.json", zip_source_buffer(za, deep.data(), deep.size(), 0), ZIP_FL_OVERWRITE),
            0);
  ASSERT_EQ(zip_close(za), 0);
  // The archive stays under 64 KiB, so the refusal must come from the nesting depth, not from file
  // size.
  ASSERT_LT(std::filesystem::file_size(work / "deep.zip"), 64u * 1024);

  const Finished f = RunPipeline(Args(work, "deep.zip"), work / "log");
  EXPECT_EQ(f.code, 1) << ReadFile(work / "log");
  // The depth limit is reported in the log, and the run folder is never created.
  EXPECT_NE(ReadFile(work / "log").find("JSON nested deeper than 64 levels"), std::string::npos)
      << ReadFile(work / "log");
  EXPECT_FALSE(std::filesystem::exists(work / "runs" / "acme_1"));
}

TEST(PipelineRunHostileSetups, OversizedQueryRefusedInBoundedMemory) {
  TempDir work;
  std::filesystem::create_directories(work / "runs");
  // The same setup twice: with a small query that then fails the name check (after the
  // whole setup was read), and with a 20 MiB query.
  setup::Setup small = QuerySetup("select item, qty from `sales` ");
  // The reserved name makes this setup fail only after it was read in full, so its peak memory
  // serves as the baseline.
  small.Transformations[0].File = "input.db";
  small.Uploads[0].File = "input.db";
  ASSERT_FALSE(setup::Save(small, work / "small.zip"));
  // 20u << 20 is 20 MiB of spaces, above the 16777216-byte limit named in the expected message.
  ASSERT_FALSE(setup::Save(QuerySetup("select item, qty from `sales` " + std::string(20u << 20, ' ')),
                           work / "big.zip"));

  const Finished base = RunPipeline(Args(work, "small.zip"), work / "small.log");
  ASSERT_EQ(base.code, 1) << ReadFile(work / "small.log");
  const Finished big = RunPipeline(Args(work, "big.zip"), work / "big.log");
  EXPECT_EQ(big.code, 1) << ReadFile(work / "big.log");
  EXPECT_NE(ReadFile(work / "big.log").find("files/report.sql is larger than 16777216 bytes"), std::string::npos)
      << ReadFile(work / "big.log");
  // Refused before it was read: the peak stays well below one copy of the query.
  EXPECT_LT(big.max_rss_kb, base.max_rss_kb + 8 * 1024) << "small " << base.max_rss_kb << " KiB";
  EXPECT_FALSE(std::filesystem::exists(work / "runs" / "acme_1"));
}

TEST(PipelineRunHostileSetups, ReservedAndSqlBreakingNamesRefusedBeforeTheRunFolder) {
  struct Case {
    std::string what;
    std::function<void(setup::Setup&)> change;
    std::string error;
  };
  // Each case changes one name in a valid setup and points the upload at renamed files so that
  // name is the only fault. The NUL case uses an explicit length of 6 to keep the embedded NUL,
  // which a plain literal would cut off.
  const std::vector<Case> cases = {
      {"a transformation named like the run database",
       [](setup::Setup& s) { s.Transformations[0].File = s.Uploads[0].File = "input.db"; },
       "transformation file uses a name the run keeps for itself"},
      {"an exported input named like the run database",
       [](setup::Setup& s) {
         s.Inputs[0].Table = "input.db";
         s.Uploads[0].File = "input.db";
       },
       "input table uses a name the run keeps for itself"},
      {"a script's side file", [](setup::Setup& s) { s.Transformations[0].File = s.Uploads[0].File = "x.output"; },
       "transformation file uses a name the run keeps for itself"},
      {"a payload side file",
       [](setup::Setup& s) { s.Transformations[0].File = s.Uploads[0].File = "x_payload.json"; },
       "transformation file uses a name the run keeps for itself"},
      {"a back-quote in an input table", [](setup::Setup& s) { s.Inputs[0].Table = "sa`les"; },
       "input table is not allowed as a table name"},
      {"a NUL in an input table", [](setup::Setup& s) { s.Inputs[0].Table = std::string("sa\0les", 6); },
       "input table is not a plain file name"},
      {"a back-quote in a column", [](setup::Setup& s) { s.Transformations[0].Description.Columns[1].Name = "q`ty"; },
       "column name not allowed"},
  };
  // Each case gets a new work folder, so a run folder left by one case cannot affect the next.
  for (const Case& c : cases) {
    TempDir work;
    std::filesystem::create_directories(work / "runs");
    setup::Setup s = QuerySetup("select item, qty from `sales` ");
    c.change(s);
    // SaveRaw accepts these names, so the refusal checked below has to come from pipeline-run.
    ASSERT_FALSE(setup::SaveRaw(s, work / "setup")) << c.what;
    const Finished f = RunPipeline(Args(work, "setup"), work / "log");
    EXPECT_EQ(f.code, 1) << c.what << ": " << ReadFile(work / "log");
    EXPECT_NE(ReadFile(work / "log").find(c.error), std::string::npos) << c.what << ": " << ReadFile(work / "log");
    // The refusal happens before the run folder is created.
    EXPECT_FALSE(std::filesystem::exists(work / "runs" / "acme_1")) << c.what;
  }
}

TEST(PipelineRunHostileSetups, ScriptsDoNotSeeTheAPIKey) {
  TempDir work;
  std::filesystem::create_directories(work / "runs");
  setup::Setup s;
  s.Info.CompanyName = "Acme";
  s.Locations = {{"dest", "ftp", R"({"server":"127.0.0.1:1"})"}};
  setup::Executable x;
  x.File = "env.csv";
  x.ExecutableFile = "env.py";
  x.Language = "python";
  x.Description = Desc({{"name", "text"}});
  s.Executables = {x};
  s.Uploads = {{"env.csv", "dest", ""}};
  // The script prints every environment variable to stdout, which the log captures. It also writes
  // the variable names to its output file.
  s.Files = {{"env.py",
              "import os, sys\n"
              "for k, v in sorted(os.environ.items()):\n"
              "    print('ENV', k, '=', v)\n"
              "open(sys.argv[1], 'w').write('name\\n' + '\\n'.join(sorted(os.environ)) + '\\n')\n",
              0}};
  ASSERT_FALSE(setup::SaveRaw(s, work / "setup"));
  // The config turns uploads off, and this test expects the run to finish with code 0.
  WriteFile(work / "config.json", R"({"uploads":false,"python":"/usr/bin/python3","retry_pause_seconds":0,)"
                                  R"("max_errors":1})");
  std::vector<std::string> args = Args(work, "setup");
  args.insert(args.end(), {"--config", (work / "config.json").string()});

  // Both variables are set in the test's own environment, which RunPipeline hands to the child.
  // The marker proves that other variables do reach the script.
  setenv("OV_PIPELINE_API_KEY", "key-from-env-5581", 1);
  setenv("OV_SCRIPT_MARKER", "marker-visible", 1);
  const Finished f = RunPipeline(args, work / "log");
  // Both are removed right after the run so later tests in this process do not inherit them.
  unsetenv("OV_PIPELINE_API_KEY");
  unsetenv("OV_SCRIPT_MARKER");
  const std::string log = ReadFile(work / "log");
  ASSERT_EQ(f.code, 0) << log;
  // The script printed its environment: the marker is there, the key is not.
  EXPECT_NE(log.find("ENV OV_SCRIPT_MARKER = marker-visible"), std::string::npos) << log;
  // Neither the key's value nor its name may appear in the log or in the script's output file.
  EXPECT_EQ(log.find("key-from-env-5581"), std::string::npos) << log;
  EXPECT_EQ(log.find("OV_PIPELINE_API_KEY"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(work / "runs" / "acme_1" / "env.csv").find("OV_PIPELINE_API_KEY"), std::string::npos);
}

}  // namespace
