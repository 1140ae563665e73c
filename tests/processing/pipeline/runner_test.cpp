/*
 * Runs PipelineRunner end to end on a small sales setup: one FTP-type location, one CSV input, one
 * SQL transformation and an optional upload back to the location. Each test builds a Harness,
 * which owns a temporary base folder, a manager that logs into an in-memory line list with uploads
 * disabled, and a runner whose fetcher serves files from an in-memory map and counts its calls.
 * The tests then check the RunOutcome, the logged lines, the files in the run folder acme_<id> and
 * the fetch count. They cover pruning, selection codes, quick-mode reuse of a previous run, retry,
 * the error limit, cancellation and the guards on the input database.
 */
#include "processing/pipeline/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/selection.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/temp_dir.hpp"

namespace processing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::TempDir;
using Lines = testsupport::LogLines;
// Builds a file description from name/type pairs; the exported files read back below use ';'
// between fields.
const auto Desc = testsupport::SemicolonDesc;

::setup::Setup SalesSetup(const std::string& query, bool upload) {
  ::setup::Setup s;
  s.Info.CompanyName = "Acme";
  // The third field is the location's JSON config; the harness fetcher ignores the location, so
  // this server is never contacted.
  s.Locations = {{"src", "ftp", R"({"server":"h"})"}};
  // One input reading sales.csv from location src into table sales, with all three flags off; one
  // test turns MonitorFile on.
  s.Inputs = {{"src", "sales.csv", "sales", Desc({{"item", "text"}, {"qty", "decimal"}}), false, false, false}};
  s.Files = {{"report.sql", query, 0}};
  setup::Transformation t;
  t.File = "report";
  t.QueryFile = "report.sql";
  t.Description = Desc({{"item", "text"}, {"total", "decimal"}});
  s.Transformations = {t};
  // Without this upload no node leads to a delivery, and NothingFeedsADeliveryNothingRuns relies
  // on that.
  if (upload) s.Uploads = {{"report", "src", ""}};
  return s;
}

// Members are initialised in declaration order, so the log exists before the manager takes it and
// the manager exists before the runner binds to *m.
struct Harness {
  TempDir base;
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  std::shared_ptr<ProcessingManager> m = New({WithLogger(log), WithUploadsEnabled(false)});
  // Four data rows; summed per item they give A = 1.5 + 2 = 3.5 and B = 4.
  std::map<std::string, std::string> remote = {{"sales.csv", "item;qty\nA;1.5\nA;2\nB;4\n"}};
  int fetches = 0;
  PipelineRunner runner{*m};

  Harness() {
    // Retries pause for only a millisecond, so retry tests stay fast.
    runner.SetRetryPause(1ms);
    // Serves a path from the remote map whatever the location is, returns an error for an unknown
    // path, and counts each call so tests can prove that no fetch, or exactly one, took place.
    runner.SetFetcher([this](const setup::Location&, const setup::LocationImpl&, const std::string& path,
                             util::File& out) -> util::Error {
      ++fetches;
      auto it = remote.find(path);
      if (it == remote.end()) return util::Errorf("no such file: %s", path);
      return out.Write(it->second);
    });
  }
  // The run folder becomes base/acme_<id>, the folder the file-reading Run overload looks in.
  RunArgs Args(const std::string& id) {
    RunArgs a;
    a.run_id = id;
    a.setup_name = "acme";
    a.base_folder = base.path().string();
    return a;
  }
  // The default run date is 2024-05-17; the 'now' substitution test expects exactly this day in
  // its output.
  RunOutcome Run(const ::setup::Setup& s, const RunArgs& a,
                 TimePoint date = TimePoint(std::chrono::sys_days(std::chrono::year_month_day(
                     std::chrono::year(2024), std::chrono::month(5), std::chrono::day(17))))) {
    return runner.ProcessWithNowDate(util::Context::Background(), s, a, date);
  }
  // Reads a file from the run folder of the given id; the overload is chosen by its two string
  // arguments.
  std::string Run(const std::string& id, const std::string& file) { return ReadFile(base / ("acme_" + id) / file); }
};

// The setup has four nodes: location src, input sales, transformation report and upload report -->
// src. One is skipped, so the processing count starts at 2, and the enabled-uploads switch being
// off turns the upload into a logged skip.
TEST(Runner, InputTransformationUploadInOrder) {
  Harness h;
  auto out = h.Run(SalesSetup("select item, sum(qty) from `sales` group by item order by item", true), h.Args("1"));
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_FALSE(out.failed);
  ASSERT_TRUE(out.stats);
  ASSERT_EQ(out.stats->InputNodes.size(), 1u);
  EXPECT_EQ(out.stats->InputNodes[0].Rows, 4);
  EXPECT_TRUE(out.organizations.empty());
  EXPECT_TRUE(h.log->Has("Setup contains 4 nodes"));
  EXPECT_TRUE(h.log->Has("Found 0 unique organizations"));
  EXPECT_TRUE(h.log->Has("Skipping 1 nodes"));
  EXPECT_EQ(h.log->Matching("Processing "),
            (std::vector<std::string>{"Processing 2 of 4", "Processing input node: sales", "Processing 3 of 4",
                                      "Processing transformation node: report", "Processing 4 of 4",
                                      "Processing upload node: report --> src"}));
  EXPECT_TRUE(h.log->Has("Skipping upload (disabled in config)"));
  // The upload marks the transformation for export.
  EXPECT_EQ(h.Run("1", "report"), "item;total\nA;3.500000\nB;4\n");
}

// With no upload, both the input and the transformation are warned about and skipped, so stats
// exist but hold no input nodes and the fetcher is never called.
TEST(Runner, NothingFeedsADeliveryNothingRuns) {
  Harness h;
  auto out = h.Run(SalesSetup("select item, qty from sales ", false), h.Args("1"));
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_TRUE(out.stats && out.stats->InputNodes.empty());
  EXPECT_TRUE(h.log->Has("WARNING: sales is not related to an upload or forced export - skipping"));
  EXPECT_TRUE(h.log->Has("WARNING: report is not related to an upload or forced export - skipping"));
  EXPECT_EQ(h.fetches, 0);
}

TEST(Runner, RetryThenSuccess) {
  Harness h;
  int calls = 0;
  // The first call fails and the second runs the real transformation, so exactly one retry
  // happens.
  h.runner.SetProcessor("transformation", [&](RunState& r, setup::Node& n) {
    if (++calls == 1) return NodeResult{util::Error("first try fails")};
    return ProcessTransformationNode(r, n);
  });
  auto out = h.Run(SalesSetup("select item, qty from sales ", true), h.Args("1"));
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(calls, 2);
  // One error stays under the manager's limit: it is printed in an error block with "Can continue:
  // yes", but the run does not fail.
  EXPECT_TRUE(h.log->Has("Errors encountered while running: 1"));
  EXPECT_TRUE(h.log->Has("============ ERROR ============"));
  EXPECT_TRUE(
      h.log->Has("Error calculating node: report\nCan continue: yes\nErrors occured: 1\nError stack:\n-- 0 --\n"
                 "first try fails"));
}

// With the limit at 3, the transformation is tried exactly three times; the run then fails with no
// stats.
TEST(Runner, ErrorLimitAndFailureTexts) {
  Harness h;
  h.m->maxProcessingErrors = 3;
  int calls = 0;
  h.runner.SetProcessor("transformation", [&](RunState&, setup::Node&) {
    ++calls;
    return NodeResult{util::Error("boom")};
  });
  auto out = h.Run(SalesSetup("select item, qty from sales ", true), h.Args("1"));
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.failed);
  EXPECT_FALSE(out.stats);
  EXPECT_EQ(calls, 3);
  // The message is a fixed prefix, the node error once per attempt, "Can continue: no", the count
  // and a numbered stack holding each attempt's error.
  EXPECT_EQ(out.err.Message(),
            "(╯°□°）╯︵ ┻━┻ :: Error calculating node: report\nError calculating node: report\n"
            "Error calculating node: report\nCan continue: no\nErrors occured: 3\nError stack:\n-- 0 --\nboom\n"
            "-- 1 --\nboom\n-- 2 --\nboom");
}

// A monitored input whose data matches the previous run's stats sets err but not failed; with the
// limit at 2, two such input errors are collected.
TEST(Runner, UnchangedMonitoredDataIsNotAFailure) {
  Harness h;
  h.m->maxProcessingErrors = 2;
  auto s = SalesSetup("select item, qty from sales ", true);
  s.Inputs[0].MonitorFile = true;
  auto first = h.Run(s, h.Args("1"));
  ASSERT_FALSE(first.err) << first.err.Message();
  RunArgs again = h.Args("2");
  again.previous_stats = *first.stats;
  auto second = h.Run(s, again);
  ASSERT_TRUE(second.err);
  EXPECT_FALSE(second.failed);
  ASSERT_EQ(second.input_errors.size(), 2u);
  EXPECT_EQ(second.input_errors[0].Message(), "'sales.csv' is monitored and data is unchanged");
  // Appending a row changes the data, so the same previous stats no longer match and the run
  // passes.
  h.remote["sales.csv"] += "C;1\n";
  RunArgs changed = h.Args("3");
  changed.previous_stats = *first.stats;
  EXPECT_FALSE(h.Run(s, changed).err);
}

// A node that fails is moved behind the remaining work: report fails once, other runs, then report
// is tried again.
TEST(Runner, FailedNodeGoesLast) {
  Harness h;
  auto s = SalesSetup("select item, qty from sales ", true);
  setup::Transformation other = s.Transformations[0];
  other.File = "other";
  s.Transformations.push_back(other);
  s.Uploads.push_back({"other", "src", ""});
  std::vector<std::string> order;
  int report_calls = 0;
  h.runner.SetProcessor("transformation", [&](RunState& r, setup::Node& n) {
    order.push_back(n.Name);
    if (n.Name == "report" && ++report_calls == 1) return NodeResult{util::Error("once")};
    return ProcessTransformationNode(r, n);
  });
  auto out = h.Run(s, h.Args("1"));
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(order, (std::vector<std::string>{"report", "other", "report"}));
}

// Transformation a reads from b and b reads from a, so neither can ever be calculated.
TEST(Runner, LoopWithoutClosureEndsIdle) {
  Harness h;
  ::setup::Setup s = SalesSetup("select * from `b` ", false);
  s.Transformations[0].File = "a";
  s.Files.push_back({"b.sql", "select * from `a` ", 0});
  setup::Transformation b = s.Transformations[0];
  b.File = "b";
  b.QueryFile = "b.sql";
  s.Transformations.push_back(b);
  ::setup::Setup previous = s;
  RunArgs a = h.Args("1");
  a.previous_setup = &previous;  // no previous run id: neither quick mode nor pruning
  auto out = h.Run(s, a);
  ASSERT_TRUE(out.err);
  // Without pruning, the loop is only noticed when rounds pass with nothing calculated.
  EXPECT_EQ(out.err.Message(), "too many loops without calculating");
  EXPECT_TRUE(out.failed);

  // A fresh harness with default args takes the pruning path, which reports the cycle before any
  // node runs.
  Harness full;
  auto pruned = full.Run(s, full.Args("1"));
  ASSERT_TRUE(pruned.err);
  EXPECT_EQ(pruned.err.Message(), "loop in dependencies detected - Stopping execution");
}

TEST(Runner, CancelDuringPause) {
  Harness h;
  // A pause that would outlast the test: only the cancellation can end it.
  h.runner.SetRetryPause(std::chrono::hours(1));
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  // The processor cancels the context and then fails, so the runner enters its hour-long retry
  // pause; only the cancellation can end it, and the outcome is Canceled without counting as a
  // failed run.
  h.runner.SetProcessor("transformation", [&, cancel = cancel](RunState&, setup::Node&) {
    cancel();
    return NodeResult{util::Error("fails")};
  });
  auto out = h.runner.ProcessWithNowDate(ctx, SalesSetup("select item, qty from sales ", true), h.Args("1"),
                                         std::chrono::system_clock::now());
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err.Is(util::Canceled()));
  EXPECT_FALSE(out.failed);
  EXPECT_TRUE(h.log->Has("Processing cancelled"));
}

TEST(Runner, ExistingRunFolderAndDates) {
  Harness h;
  auto s = SalesSetup("select item, qty from sales ", true);
  // The second run with the same id finds its run folder already there and fails.
  ASSERT_FALSE(h.Run(s, h.Args("1")).err);
  auto again = h.Run(s, h.Args("1"));
  ASSERT_TRUE(again.err);
  EXPECT_TRUE(again.failed);

  h.m->nowDates.clear();
  // With no now-dates, Process runs nothing: no error and no stats.
  auto none = h.runner.Process(util::Context::Background(), s, h.Args("2"));
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(none.stats);
  // One run per date, each in its own folder named acme_<id>_<yyyy-mm-dd> with its own input.db.
  h.m->nowDates = {TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)),
                   TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 5 / 2))};
  auto two = h.runner.Process(util::Context::Background(), s, h.Args("3"));
  ASSERT_FALSE(two.err) << two.err.Message();
  EXPECT_TRUE(std::filesystem::exists(h.base / "acme_3_2024-05-01" / "input.db"));
  EXPECT_TRUE(std::filesystem::exists(h.base / "acme_3_2024-05-02" / "input.db"));
}

// T_0 picks the first transformation plus what it needs (location src and input sales) but not its
// upload; input:sales picks the input and its location; repeated codes add nothing; unknown codes
// select nothing without error.
TEST(Selection, CodesPickNodesAndTheirNeeds) {
  struct Case {
    std::vector<std::string> codes;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{"T_0"}, {"src", "sales", "report"}},
      {{"input:sales"}, {"src", "sales"}},
      {{"T_0", "T_0"}, {"src", "sales", "report"}},
      {{"nothing", "input:none"}, {}},
  };
  for (const Case& c : cases) {
    Harness h;
    auto s = SalesSetup("select item, qty from sales ", true);
    auto g = setup::GetNodes(s);
    ASSERT_TRUE(g);
    auto sel = SelectByCodes(*h.m, *g, s, c.codes);
    ASSERT_TRUE(sel) << sel.error().Message();
    std::vector<std::string> names;
    for (auto* n : *sel) names.push_back(n->Name);
    EXPECT_EQ(names, c.names);
    // The count is logged even when nothing is selected, as "Only calculating 0 nodes".
    EXPECT_TRUE(h.log->Has(util::Format("Only calculating %d nodes", c.names.size())));
  }
  Harness h;
  auto s = SalesSetup("select item, qty from sales ", true);
  auto g = setup::GetNodes(s);
  // With one transformation, T_1 is past the end and I_-1 is negative; each bad code is rejected
  // with the same out-of-range text naming the code.
  for (const char* bad : {"T_1", "I_-1", "A_0"}) {
    auto sel = SelectByCodes(*h.m, *g, s, {bad});
    ASSERT_FALSE(sel) << bad;
    EXPECT_EQ(sel.error().Message(), std::string("selection code out of range: ") + bad);
  }
}

// The metrics count requests only: a location read from a local folder is no request. The
// organisations of the setup's buckets are counted whether the run prunes or selects.
TEST(Runner, MetricsCountRequestsAndOrganizations) {
  // Returns -1 for a metric that is absent, so a missing metric fails the comparisons below
  // instead of matching 0.
  const auto metric = [](PipelineRunner& runner, std::string_view name) {
    for (const auto& [n, v] : runner.Metrics().Values()) {
      if (n == name) return v;
    }
    return -1.0;
  };
  struct Case {
    std::string name;
    std::vector<std::string> selection;
  };
  const std::vector<Case> cases = {{"pruned", {}}, {"selected", {"T_0"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    TempDir folder;
    testsupport::WriteFile(folder / "stock.csv", "item;level\nA;1\n");
    // Location "local" is read from this folder, so stock.csv comes from disk and the fetcher is
    // called only for sales.csv.
    h.runner.SetLocalFolders({{"local", folder.path().string()}});
    auto s = SalesSetup("select item, qty from sales ", true);
    s.Locations.push_back({"local", "ftp", R"({"server":"elsewhere"})"});
    s.Inputs.push_back({"local", "stock.csv", "stock", Desc({{"item", "text"}, {"level", "decimal"}}), false, false,
                        false});
    // The join makes report need both inputs, so both input nodes run whether the run prunes or
    // selects T_0.
    s.Files[0].Data = "select s.item, s.qty from sales s join stock k on k.item = s.item";
    // Two buckets with different organisation ids, 5 and 9, give two organisations and two buckets
    // in the metrics.
    s.Locations.push_back({"b1", "bucket", R"({"organization_id":5,"bucket":"x"})"});
    s.Locations.push_back({"b2", "bucket", R"({"organization_id":9,"bucket":"y"})"});
    RunArgs args = h.Args("1");
    args.selection = c.selection;
    auto out = h.Run(s, args);
    ASSERT_FALSE(out.err) << out.err.Message() << h.log->All();
    ASSERT_TRUE(out.stats);
    EXPECT_EQ(out.stats->InputNodes.size(), 2u);
    EXPECT_EQ(h.fetches, 1);
    EXPECT_EQ(metric(h.runner, "OtherRequests"), 1);
    EXPECT_EQ(metric(h.runner, "NumberOfOrganizations"), 2);
    EXPECT_EQ(metric(h.runner, "NumberOfBuckets"), 2);
  }
}

TEST(Selection, OrganizationsOfBucketLocations) {
  Harness h;
  auto s = SalesSetup("select item, qty from sales ", true);
  s.Locations.push_back({"b1", "bucket", R"({"organization_id":5,"bucket":"x"})"});
  s.Locations.push_back({"b2", "bucket", R"({"organization_id":5,"bucket":"y"})"});
  s.Locations.push_back({"b3", "bucket", "not json"});
  s.Locations.push_back({"b4", "bucket", R"({"organization_id":9,"bucket":"z"})"});
  auto g = setup::GetNodes(s);
  ASSERT_TRUE(g);
  // Prune returns the organisation ids of bucket locations, one entry per distinct id: the
  // repeated 5 is listed once, and the config that is not JSON adds nothing.
  auto orgs = Prune(*h.m, *g);
  ASSERT_TRUE(orgs);
  EXPECT_EQ(*orgs, (std::vector<std::int64_t>{5, 9}));
}

// Transformation second reads from report and has its own upload, so a change to report's query
// reaches four nodes.
TEST(QuickMode, ReusesUnchangedAndReopensChangedChain) {
  Harness h;
  auto s = SalesSetup("select item, qty from sales ", true);
  s.Files.push_back({"second.sql", "select item, total from `report` ", 0});
  setup::Transformation second = s.Transformations[0];
  second.File = "second";
  second.QueryFile = "second.sql";
  s.Transformations.push_back(second);
  s.Uploads.push_back({"second", "src", ""});
  // The first run is a full run whose folder later runs reuse as previous run 1.
  ASSERT_FALSE(h.Run(s, h.Args("1")).err);

  struct Case {
    const char* name;
    std::function<void(::setup::Setup&)> change;
    std::vector<std::string> processed;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](::setup::Setup&) {}, {}},
      {"query changed",
       [](::setup::Setup& c) { c.Files[0].Data = "select item, qty * 2 from sales "; },
       {"report", "report --> src", "second", "second --> src"}},
  };
  int id = 2;
  for (const Case& c : cases) {
    ::setup::Setup current = s;
    c.change(current);
    RunArgs a = h.Args(std::to_string(id++));
    a.previous_setup = &s;
    a.previous_run_id = "1";
    // Cleared so that Matching sees only this run's lines.
    h.log->lines.clear();
    auto out = h.Run(current, a);
    ASSERT_FALSE(out.err) << c.name << ": " << out.err.Message();
    std::vector<std::string> processed;
    for (const auto& l : h.log->Matching("Processing ")) {
      // Keeps the text after "node: ", e.g. "Processing upload node: report --> src" gives "report
      // --> src"; sorting makes the check independent of order.
      if (l.find(" node: ") != std::string::npos) processed.push_back(l.substr(l.find(": ") + 2));
    }
    std::sort(processed.begin(), processed.end());
    EXPECT_EQ(processed, c.processed) << c.name;
  }
  // A previous run that does not exist: everything runs.
  RunArgs missing = h.Args("9");
  missing.previous_setup = &s;
  missing.previous_run_id = "404";
  h.log->lines.clear();
  ASSERT_FALSE(h.Run(s, missing).err);
  // Copying the missing previous run folder fails once, is logged, and the run falls back to
  // processing every node.
  EXPECT_EQ(h.log->Matching("Error copying folder: ").size(), 1u);
  EXPECT_TRUE(h.log->Has("Processing input node: sales"));
}

// 'now' in lower case is replaced by the run date 2024-05-17, and 'NOW' is left as it is; a
// control character fails validation.
TEST(SqlNodes, NowSubstitutionAndValidation) {
  struct Case {
    const char* query;
    std::string rows;
    const char* error;
  };
  const Case cases[] = {
      {"select item, 'now' from `sales`\n\twhere 1 ", "item;total\nA;2024-05-17\nA;2024-05-17\nB;2024-05-17\n", ""},
      {"select item, 'NOW' from sales ", "item;total\nA;NOW\nA;NOW\nB;NOW\n", ""},
      {"select item, 'x\x01' from sales ", "", "SQL fails validation :: "},
      {"select item, qty from sales ; drop table sales", "", ""},
      {"select item, qty from sales where 0 union select 'x', sqlite_version() from (select 1) ; ", "", ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.runner.SetProcessor("transformation", [&](RunState& r, setup::Node& n) {
      NodeResult res = ProcessTransformationNode(r, n);
      // The error is checked inside the processor, where the node's own message can still be
      // inspected.
      if (c.error[0]) {
        EXPECT_TRUE(res.err) << c.query;
        if (res.err) {
          EXPECT_THAT(res.err.Message(), HasSubstr(c.error));
        }
      }
      return res;
    });
    // With a limit of 1, a failing query ends the run on its first attempt.
    h.m->maxProcessingErrors = 1;
    auto s = SalesSetup(c.query, true);
    // Column total is declared as text, to match the string values these queries put in it.
    s.Transformations[0].Description.Columns[1].Type = "text";
    auto out = h.Run(s, h.Args("1"));
    if (!c.rows.empty()) {
      ASSERT_FALSE(out.err) << c.query << ": " << out.err.Message();
      EXPECT_EQ(h.Run("1", "report"), c.rows) << c.query;
    } else if (!c.error[0]) {
      // Stacked statements are refused; a trailing semicolon is not.
      EXPECT_EQ(static_cast<bool>(out.err), std::string(c.query).find("drop") != std::string::npos)
          << c.query << ": " << out.err.Message();
    }
  }
}

TEST(SqlNodes, AttachAndExtensionsDenied) {
  Harness h;
  // Creates run folder acme_1 and its input database without running a pipeline.
  ASSERT_FALSE(h.m->setupDirectory(h.base.path().string(), "1", "acme"));
  auto db = h.m->GetInputDB();
  ASSERT_TRUE(db);
  const util::Context ctx = util::Context::Background();
  const std::string other = (h.base / "other.db").string();
  // Attaching another database is refused and leaves no file behind; load_extension is refused
  // too, while plain DDL still works.
  EXPECT_FALSE(db->Exec(ctx, "attach database '" + other + "' as o"));
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(db->Exec(ctx, "select load_extension('/nonexistent')"));
  EXPECT_TRUE(db->Exec(ctx, "create table t (a)"));
  // The input database file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(h.base / "acme_1" / "input.db").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(h.m->CloseInputDB());
}

}  // namespace
}  // namespace processing
