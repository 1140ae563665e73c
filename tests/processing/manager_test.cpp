/*
 * Tests the processing manager and its error stack. New builds a manager from options, dropping a
 * null logger. Logf, Notify and Write fan out to every registered logger, and Notify also reaches
 * each registered notifier. setupDirectory creates a <base>/<name>_<id> working directory, and
 * GetInputDB opens input.db inside it. processingErrorStack counts errors per node and decides
 * whether processing may continue.
 */
#include "processing/manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace processing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Keeps every record as "Log:<text>" or "Logf:<format>|<text>".
class RecordingLogger : public Logger {
 public:
  std::vector<std::string> records;
  // Joins the values as the manager's own loggers would.
  void LogValues(std::span<const util::FormatArg> values) override {
    records.push_back("Log:" + JoinLogValues(values));
  }
  void LogfValues(std::string_view format, std::span<const util::FormatArg> values) override {
    // Only the first value is formatted, which is enough for the single-argument calls in these
    // tests.
    std::string text = values.empty() ? std::string(format) : util::FormatArgs(format, {values[0]});
    records.push_back("Logf:" + std::string(format) + "|" + text);
  }
};

// Keeps every (current, total) pair it is notified with.
class CountingNotifier : public ProgressNotifier {
 public:
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  void Notify(std::int64_t current, std::int64_t total) override { calls.emplace_back(current, total); }
};

// A default manager has no loggers, uploads on, an error limit of 10, one now-date, the current
// directory as the engine location, and a temp provider.
TEST(Manager, Defaults) {
  auto m = New();
  EXPECT_TRUE(m->Loggers.empty());
  EXPECT_TRUE(m->doUploads);
  EXPECT_EQ(m->maxProcessingErrors, 10);
  EXPECT_EQ(m->nowDates.size(), 1u);
  EXPECT_EQ(m->tulEngineLocations, ".");
  EXPECT_TRUE(m->Directory().empty());
  EXPECT_NE(m->tmpProvider, nullptr);

  // The null logger is dropped, leaving one.
  auto app = New({WithLogger(std::make_shared<StdLogger>()), WithLogger(nullptr), WithUploadsEnabled(false)});
  EXPECT_EQ(app->Loggers.size(), 1u);
  EXPECT_FALSE(app->doUploads);
}

TEST(Manager, LoggingGoesToEveryLogger) {
  auto a = std::make_shared<RecordingLogger>();
  auto b = std::make_shared<RecordingLogger>();
  auto notifier = std::make_shared<CountingNotifier>();
  auto m = New({WithLogger(a), WithLogger(b)});
  m->Notifiers.push_back(notifier);
  // The '%' inside the argument is passed through as text and not read as a format.
  m->Logf("Calculated column [%s]", "100% [x]");
  m->Notify(3, 10);
  // Write returns the byte count: "tool output" is 11 characters plus the newline, giving 12.
  auto written = m->Write("tool output\n");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 12u);
  EXPECT_THAT(a->records,
              ElementsAre("Logf:%s|Calculated column [100% [x]]", "Log:Processing 3 of 10", "Log:tool output\n"));
  EXPECT_EQ(a->records, b->records);
  EXPECT_THAT(notifier->calls, ElementsAre(std::pair<std::int64_t, std::int64_t>(3, 10)));
}

// Each record gets a date and time prefix and its own newline, even when the text already ends in
// one.
TEST(Manager, StdLoggerRecordForm) {
  StdLogger logger;
  ::testing::internal::CaptureStderr();
  logger.Log("Processing", 3, "of", 10);
  logger.Logf("%s", "50% done");
  logger.Log("ends\n");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Processing 3 of 10\n"
                                "[0-9/]{10} [0-9:]{8} 50% done\n"
                                "[0-9/]{10} [0-9:]{8} ends\n\n"));
}

// The working directory is <base>/<name>_<id>, made canonical before it is stored.
TEST(Manager, SetupDirectory) {
  testsupport::TempDir dir;
  auto log = std::make_shared<RecordingLogger>();
  auto m = New({WithLogger(log)});
  ASSERT_FALSE(m->setupDirectory(dir.path().string(), "42", "run"));
  const std::string expected = std::filesystem::weakly_canonical(dir.path() / "run_42").string();
  EXPECT_EQ(m->Directory(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(m->FileInDirectory("x.csv"), expected + "/x.csv");
  EXPECT_THAT(log->records, ElementsAre("Log:Setting working directory...", "Logf:%s|Created directory: " + expected));

  // The same directory through another spelling of the base path already exists, so setup fails
  // and the old directory is kept. A missing base also fails without changing it.
  util::Error again = m->setupDirectory(dir.path().string() + "/./", "42", "run");
  ASSERT_TRUE(again);
  EXPECT_THAT(again.Message(), ::testing::HasSubstr("file exists"));
  EXPECT_EQ(m->Directory(), expected);
  EXPECT_TRUE(m->setupDirectory(dir.path().string() + "/missing", "1", "run"));
  EXPECT_EQ(m->Directory(), expected);
}

TEST(Manager, InputDatabaseOpenedOnce) {
  testsupport::TempDir dir;
  auto m = New();
  ASSERT_FALSE(m->setupDirectory(dir.path().string(), "1", "run"));
  // The first call creates input.db in the working directory.
  auto first = m->GetInputDB();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(std::filesystem::exists(m->FileInDirectory("input.db")));
  first->SetMaxOpenConns(3);
  auto second = m->GetInputDB();
  ASSERT_TRUE(second);
  // Setting a limit through the first handle shows up in the second one, so both refer to the same
  // pool.
  EXPECT_EQ(second->Stats().max_open, 3);  // the same pool
  first->Close();

  auto none = New();
  ASSERT_FALSE(none->setupDirectory(dir.path().string(), "2", "run"));
  std::filesystem::remove(none->Directory());
  // Once the working directory is gone, the database cannot be opened.
  EXPECT_FALSE(none->GetInputDB());
}

TEST(ErrorStack, ContinueAndText) {
  auto a = std::make_shared<PipelineNode>();
  a->Name = "A";
  auto b = std::make_shared<PipelineNode>();
  b->Name = "B";

  processingErrorStack empty;
  EXPECT_TRUE(empty.Continue());
  EXPECT_EQ(empty.String(), "");

  // With a limit of 10, the tenth continuable error stops processing, and the counts are kept per
  // node.
  processingErrorStack s;
  s.maxErrors = 10;
  s.Add(util::Error("first failed"), true, a);
  EXPECT_TRUE(s.Continue());
  for (int i = 0; i < 9; ++i) s.Add(util::Error("again"), true, a);
  EXPECT_FALSE(s.Continue());
  EXPECT_EQ(s.ErrorCount(a.get()), 10);
  EXPECT_EQ(s.ErrorCount(b.get()), 0);

  processingErrorStack fatal;
  // A single error marked as not continuable stops processing at once.
  fatal.Add(util::Error("fatal"), false, a);
  EXPECT_FALSE(fatal.Continue());

  processingErrorStack zero;
  // A limit of 0 still allows nine errors and stops at the tenth, as the limit of 10 does.
  zero.maxErrors = 0;
  for (int i = 0; i < 9; ++i) zero.Add(util::Error("x"), true, a);
  EXPECT_TRUE(zero.Continue());
  zero.Add(util::Error("x"), true, a);
  EXPECT_FALSE(zero.Continue());

  processingErrorStack two;
  two.Add(util::Error("bad a"), true, a);
  two.Add(util::Error(), true, b);
  // Node names are listed newest first, then the errors in the order they were added. An empty
  // error leaves nothing after its header.
  EXPECT_EQ(two.String(),
            "Error calculating node: B\nError calculating node: A\nCan continue: yes\nErrors occured: 2\n"
            "Error stack:\n-- 0 --\nbad a\n-- 1 --\n");
  EXPECT_EQ(two.Error(), two.String());
}

}  // namespace
}  // namespace processing
