/*
 * These tests run the executable node against a real Python interpreter and, in one test, Rscript.
 * In the plain form the script's only argument is the output file name; the script writes a
 * semicolon file there, which is then loaded into an input database table of the same name. In the
 * pipeline form the node writes a JSON payload and a definition file, and the script must create
 * its output table in input.db. Each test builds a Harness whose Run adds the script text to the
 * setup files under the executable's name, runs the node with the harness settings and returns the
 * error and the node's Done flag. The tests check errors, log lines and files in the setup
 * directory acme_1.
 */
#include "processing/pipeline/executable.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "processing/pipeline/runner.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace processing {
namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;

// The interpreter is given by an absolute path. The Harness only flags its absence and does not
// stop the test.
const char* kPython = "/usr/bin/python3";

// Every column is typed text and the separator is a semicolon.
setup::FileDescription Desc(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> columns;
  for (const auto& n : names) columns.push_back({n, "text"});
  return testsupport::SemicolonDesc(columns);
}

// This is the run's time point. The pipeline payload derives its cutoff_date 2024-05-17 from it
// unless the executable overrides the date.
TimePoint May17() { return TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 5 / 17)); }

struct Harness {
  TempDir base;
  std::shared_ptr<testsupport::LogLines> log = std::make_shared<testsupport::LogLines>();
  std::shared_ptr<ProcessingManager> m = New({WithLogger(log)});
  setup::Setup s;
  RunArgs args;
  SetupRunStatistics stats;
  // The Rscript path is left empty, so R cases fail unless a test sets it. The limit is 10 minutes
  // unless a test replaces it.
  ExecutableSettings settings{kPython, "", 10min};

  Harness() {
    EXPECT_TRUE(std::filesystem::exists(kPython)) << "the tests need " << kPython;
    EXPECT_FALSE(m->setupDirectory(base.path().string(), "1", "acme"));
  }
  ~Harness() { (void)m->CloseInputDB(); }
  std::filesystem::path Dir() const { return base / "acme_1"; }
  util::Error Run(const setup::Executable& e, const std::string& script, bool* done = nullptr,
                  util::Context ctx = util::Context::Background()) {
    // Each call appends the script under ExecutableFile, and the node writes it into the setup
    // directory before running it.
    s.Files.push_back({e.ExecutableFile, script, 0});
    setup::Node node{"executable", e.File, false, e, {}, {}};
    RunState run{*m, s, args, stats, ctx, May17()};
    NodeResult r = ProcessExecutableNode(run, node, settings);
    if (done) *done = node.Done;
    return r.err;
  }
  std::int64_t Count(const std::string& table) {
    auto db = m->GetInputDB();
    auto row = db->QueryRow(util::Context::Background(), "SELECT count(*) FROM `" + table + "`");
    // A failed query, such as a table that was never created, gives -1 so it differs from an empty
    // table.
    return row ? row->at(0).AsInt() : -1;
  }
};

setup::Executable Plain(const std::string& file, std::vector<std::string> columns) {
  setup::Executable e;
  e.File = file;
  e.ExecutableFile = "make.py";
  e.Language = "python";
  e.Description = Desc(std::move(columns));
  return e;
}

TEST(ExecutableNode, PlainScriptGetsItsOutputNameAsOneArgumentAndIsLoaded) {
  Harness h;
  // A name a shell would split and expand: it arrives as one argument.
  const std::string name = "out put $HOME;'x'.csv";
  bool done = false;
  const util::Error e = h.Run(Plain(name, {"a", "b"}),
                              "import sys, os\n"
                              "print('cwd', os.getcwd())\n"
                              "open(sys.argv[1], 'w').write('a;b\\n1;2\\n3;4\\n')\n",
                              &done);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFile(h.Dir() / name), "a;b\n1;2\n3;4\n");
  EXPECT_EQ(h.Count(name), 2);
  // The script's stdout reaches the log. Its working directory is compared after canonical(),
  // because the interpreter reports the resolved path of the temp directory.
  EXPECT_NE(h.log->All().find("cwd " + std::filesystem::canonical(h.Dir()).string()), std::string::npos)
      << h.log->All();
}

TEST(ExecutableNode, FailuresOfThePlainForm) {
  struct Case {
    std::string name;
    std::vector<std::string> columns;
    std::string script;
    std::string error;  // empty: success
    std::string logged;
  };
  // Taken in order: a non-zero exit fails and keeps the script's output in the log. A script that
  // writes no file fails. An output without columns and a file with only a header succeed, with
  // warnings.
  const Case cases[] = {
      {"exit status 1",
       {"a"},
       "import sys\nprint('boom happened')\nsys.exit(1)\n",
       "script terminated with error :: exit status 1",
       "boom happened"},
      {"writes nothing", {"a"}, "pass\n", "script terminated with error :: the script wrote nothing to out.csv", ""},
      {"no columns", {}, "pass\n", "", "WARNING: Missing output setup for table - continuing"},
      {"header only", {"a"}, "import sys\nopen(sys.argv[1], 'w').write('a\\n')\n", "", "WARNING: file seems empty: "},
  };
  for (const Case& c : cases) {
    Harness h;
    bool done = false;
    const util::Error e = h.Run(Plain("out.csv", c.columns), c.script, &done);
    EXPECT_EQ(e ? e.Message() : "", c.error) << c.name;
    EXPECT_EQ(done, c.error.empty()) << c.name;
    // A case whose logged text is empty passes this check trivially, because find with an empty
    // needle returns 0.
    EXPECT_NE(h.log->All().find(c.logged), std::string::npos) << c.name << "\n" << h.log->All();
  }
}

// kill with signal 0 only tests whether the pid exists. If it still exists, the process may be a
// zombie that nobody has reaped yet; the state letter sits two characters after the last ')' in
// /proc stat, and rfind is used because the command name itself can contain ')'.
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A killed child not yet reaped by its new parent.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST(ExecutableNode, TimeLimitKillsTheScriptWithItsChildren) {
  Harness h;
  // The limit's clock jumps past it once the script has started its child.
  const std::filesystem::path pid_file = h.Dir() / "child.pid";
  h.settings.limit = 10min;
  // The clock replacement jumps 10 minutes ahead once child.pid exists, so the limit runs out only
  // after the script has started its child. Writing to child.tmp and then renaming makes the pid
  // file appear with its full content.
  h.settings.now = [pid_file] {
    const auto now = std::chrono::steady_clock::now();
    return std::filesystem::exists(pid_file) ? now + 10min : now;
  };
  const util::Error e = h.Run(Plain("out.csv", {"a"}),
                              "import os, subprocess, time\n"
                              "c = subprocess.Popen(['sleep', '600'])\n"
                              "open('child.tmp', 'w').write(str(c.pid))\n"
                              "os.rename('child.tmp', 'child.pid')\n"
                              "time.sleep(600)\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "script terminated with error :: signal: killed");
  EXPECT_NE(h.log->All().find("******** Time for script exceeded ********"), std::string::npos);
  const pid_t child = std::stoi(ReadFile(h.Dir() / "child.pid"));
  // Passing shows the time limit kills the script's whole process tree, not just the interpreter.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(child); })) << "the script's child survived";
}

TEST(ExecutableNode, CancellationStopsTheScript) {
  Harness h;
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  // The cancel function is called from another thread after 300 ms while the script sleeps for 30
  // s. The error must be a cancellation, not a script failure.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(300ms);
    c();
  });
  const util::Error e = h.Run(Plain("out.csv", {"a"}), "import time\ntime.sleep(30)\n", nullptr, ctx);
  t.join();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(util::Canceled())) << e.Message();
}

TEST(ExecutableNode, ScriptNamesAndInterpreters) {
  struct Case {
    std::string language, exec_file, script_name, error;
  };
  // Taken in order: an R script name gets ".r" appended unless it already ends in ".r", so model.R
  // becomes model.R.r. The R cases fail on the empty Rscript path after the script has been
  // written. The language is matched case-sensitively, and an empty script_name skips the file
  // check.
  const Case cases[] = {
      {"r", "model.R", "model.R.r", "the interpreter must be configured by an absolute path"},
      {"r", "model.r", "model.r", "the interpreter must be configured by an absolute path"},
      {"python", "x.py", "x.py", ""},
      {"Python", "x", "", "unknown language for executable node Python"},
  };
  for (const Case& c : cases) {
    Harness h;
    setup::Executable e = Plain("out.csv", {});
    e.Language = c.language;
    e.ExecutableFile = c.exec_file;
    const util::Error err = h.Run(e, "pass\n");
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err) << c.exec_file;
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    }
    if (!c.script_name.empty()) {
      EXPECT_TRUE(std::filesystem::exists(h.Dir() / c.script_name)) << c.script_name;
    }
  }
}

TEST(ExecutableNode, RScriptRunsWithRscriptAndIsLoaded) {
  const char* rscript = "/usr/bin/Rscript";
  ASSERT_TRUE(std::filesystem::exists(rscript)) << "the tests need " << rscript << " (r-base-core)";
  Harness h;
  h.settings.rscript = rscript;
  setup::Executable e = Plain("scores.csv", {"item", "score"});
  e.Language = "r";
  e.ExecutableFile = "score";
  bool done = false;
  const util::Error err = h.Run(e,
                                "args <- commandArgs(trailingOnly = TRUE)\n"
                                "d <- data.frame(item = c('A', 'B', 'C'), score = c(1, 2, 3) * 7)\n"
                                "write.table(d, args[1], sep = ';', quote = FALSE, row.names = FALSE)\n"
                                "cat('rows', nrow(d), '\\n')\n",
                                &done);
  ASSERT_FALSE(err) << err.Message() << h.log->All();
  EXPECT_TRUE(done);
  // The script is written with the ".r" ending and given the output name.
  EXPECT_TRUE(std::filesystem::exists(h.Dir() / "score.r"));
  EXPECT_EQ(ReadFile(h.Dir() / "scores.csv"), "item;score\nA;7\nB;14\nC;21\n");
  EXPECT_EQ(h.Count("scores.csv"), 3);
  EXPECT_NE(h.log->All().find("rows 3"), std::string::npos) << h.log->All();
}

setup::Executable PipelineExec(const std::string& file) {
  setup::Executable e;
  e.File = file;
  e.ExecutableFile = "pipe.py";
  e.Language = "python";
  e.PipelineDefinitionFile = "def";
  e.EntryPipeline = "main<&>";
  // The alias "sales" points at the input database table "sales_tbl".
  e.DataSources = {{"sales", "sales_tbl"}};
  return e;
}

TEST(ExecutableNode, PipelineFormPayloadAndOutputTable) {
  Harness h;
  h.s.Files.push_back({"def", "{\"steps\":[]}", 0});
  // The script pairs the flags from its argument list, checks that the definition was copied as
  // JSON, and inserts the payload's cutoff date as one row into the table named by the payload.
  const std::string script =
      "import sys, json, sqlite3\n"
      "a = dict(zip(sys.argv[1::2], sys.argv[2::2]))\n"
      "p = json.load(open(a['--payload']))\n"
      "assert json.load(open(a['--definition'])) == {'steps': []}\n"
      "db = sqlite3.connect(p['output']['path'])\n"
      "db.execute('create table \"%s\" (d)' % p['output']['table'])\n"
      "db.execute('insert into \"%s\" values (?)' % p['output']['table'], (p['cutoff_date'],))\n"
      "db.commit()\n";
  bool done = false;
  const util::Error e = h.Run(PipelineExec("forecast.csv"), script, &done);
  ASSERT_FALSE(e) << e.Message() << "\n" << h.log->All();
  EXPECT_TRUE(done);
  EXPECT_EQ(h.Count("forecast.csv"), 1);
  const std::string db = (h.Dir() / "input.db").string();
  // The payload file name comes from the output name without its extension, and both the data
  // source and the output point at the same input.db. The output table keeps the full name
  // forecast.csv.
  EXPECT_EQ(
      ReadFile(h.Dir() / "forecast_payload.json"),
      "{\n  \"pipeline\": \"main\\u003c\\u0026\\u003e\",\n  \"data_sources\": [\n    {\n      \"alias\": \"sales\",\n"
      "      \"type\": \"sqlite\",\n      \"path\": \"" +
          db +
          "\",\n      \"table\": \"sales_tbl\"\n    }\n  ],\n"
          "  \"cutoff_date\": \"2024-05-17\",\n  \"output\": {\n    \"type\": \"sqlite\",\n    \"path\": \"" +
          db + "\",\n    \"table\": \"forecast.csv\"\n  }\n}");
  // The definition is written under its setup name with ".json" added.
  EXPECT_TRUE(std::filesystem::exists(h.Dir() / "def.json"));
}

TEST(ExecutableNode, PipelineFormFailures) {
  struct Case {
    std::string name;
    std::string language;
    bool sources;
    std::string error;
  };
  // Taken in order: a script that creates no table fails only after it has run. R and a missing
  // data source are refused.
  const Case cases[] = {
      {"no table", "python", true,
       "pipeline executable forecast did not produce expected output table \"forecast\" in input.db"},
      {"language r", "r", true, "pipeline-flavored executable forecast: only python is supported, got language \"r\""},
      {"no source", "python", false, "pipeline-flavored executable forecast: missing mandatory main data source"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.s.Files.push_back({"def", "{}", 0});
    setup::Executable e = PipelineExec("forecast");
    e.Language = c.language;
    e.CutoffDateOverride = "2023-12-31";
    if (!c.sources) e.DataSources.clear();
    const util::Error err = h.Run(e, "pass\n");
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.name;
    // Only the case that ran has a payload, carrying the overridden cutoff date. In the refused
    // cases pipe.py is never written, so these checks come before the script is written.
    if (c.name == "no table") {
      EXPECT_NE(ReadFile(h.Dir() / "forecast_payload.json").find("\"cutoff_date\": \"2023-12-31\""), std::string::npos);
    } else {
      EXPECT_FALSE(std::filesystem::exists(h.Dir() / "pipe.py")) << c.name;
    }
  }
}

}  // namespace
}  // namespace processing
