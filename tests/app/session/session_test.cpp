/*
 * Tests the session document and the SessionManager built on it. EncodeSession and DecodeSession
 * are checked byte for byte against fixture files, with lenient reads of unknown or null fields
 * and strict refusal of wrong types. The manager finds session.json in the app's folder under
 * $HOME/.config and creates or replaces it when missing or unparsable. Changes are written through
 * to the file, as the tests confirm by decoding it afterwards. Recent projects are capped at 15,
 * criteria and folders are kept per project path, and concurrent changes must leave a complete
 * file with no temporary files beside it.
 */
#include "app/session/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  // Fixture files live under the fixtures folder given at build time.
  return testsupport::ReadFile(std::string(OV_FIXTURES_DIR) + "/app/session/" + name);
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  // A failed stat fails the test, since every path checked here must exist.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Fills each field form: a recent path with an ampersand and angle brackets, a non-ASCII target,
// and one project with criteria beside one stored as null. It also holds an empty other-criteria
// map, which is not the same as an absent one; the import folder stays unset.
session::Session FullSession() {
  session::Session s;
  s.RecentProjects = std::vector<std::string>{"/p/a.tulx", "/p/b & <c>.tulx"};
  s.ProjectWorkingDirectory = "/p";
  s.ExportWorkingDirectory = "/e";
  s.FixedSlicerCriteria = session::CriteriaMap{
      {"/p/b.tulx", std::vector<legacy::XmlCriterion>{{"AND", {"Region", "Text"}, "Equal", {"North", "Süd"}}}},
      {"/p/a.tulx", std::nullopt}};
  s.OtherCriteria = session::CriteriaMap{};
  return s;
}

TEST(SessionDocumentTest, GoldenBytes) {
  EXPECT_EQ(session::EncodeSession(FullSession()), Fixture("session_full.json"));
  EXPECT_EQ(session::EncodeSession(session::NewSession()), Fixture("session_new.json"));
  session::Session absent;  // recent list absent too
  // An unset recent list is written as null under the first key: the 24 characters are the brace,
  // the 17-character quoted key, the colon, null and a comma.
  EXPECT_EQ(session::EncodeSession(absent).substr(0, 24), R"({"recent_projects":null,)");

  auto back = session::DecodeSession(Fixture("session_full.json"));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  // Decoding the fixture bytes gives back the same session, so the format round-trips.
  EXPECT_EQ(*back, FullSession());
  EXPECT_EQ(*session::DecodeSession(Fixture("session_new.json")), session::NewSession());
}

TEST(SessionDocumentTest, LenientAndStrictReads) {
  // Unknown keys are skipped, an explicit null stays absent, and fields not given stay unset.
  auto partial =
      session::DecodeSession(R"({"import_working_directory":"/i","unknown":{"x":[1]},"recent_projects":null})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->ImportWorkingDirectory, "/i");
  EXPECT_FALSE(partial->RecentProjects.has_value());
  EXPECT_FALSE(partial->FixedSlicerCriteria.has_value());

  // Refused: bad or empty JSON, a top level that is no object, a wrong type for any known field,
  // and a criterion whose Target is not a list.
  for (const char* bad :
       {"[", "", "[]", R"({"recent_projects":"a"})", R"({"recent_projects":[1]})", R"({"project_working_directory":5})",
        R"({"other_criteria":[]})", R"({"other_criteria":{"p":{"x":1}}})",
        R"({"fixed_slicer_criteria":{"p":[{"Target":"x"}]}})"}) {
    EXPECT_FALSE(session::DecodeSession(bad).has_value()) << bad;
  }
}

// Points HOME at a fresh temporary folder for each test and puts the old value back afterwards, so
// the manager's files land in that folder.
class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) savedHome_ = h;
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", savedHome_.c_str(), 1); }

  fs::path Dir() const { return home_.path() / ".config" / "ombrel-vexlor"; }
  fs::path File() const { return Dir() / "session.json"; }

  // Builds a manager whose start-up messages go to a string, handed back through printed when
  // asked; returns null after recording a failure.
  std::unique_ptr<session::SessionManager> Create(std::string* printed = nullptr) {
    std::ostringstream out;
    auto m = session::NewSessionManager(&out);
    EXPECT_TRUE(m.has_value()) << m.error().Message();
    if (printed) *printed = out.str();
    return m ? std::move(*m) : nullptr;
  }

  // Files of the session folder other than session.json.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Dir())) {
      if (e.path().filename() != "session.json") out.push_back(e.path().filename());
    }
    return out;
  }

  testsupport::TempDir home_;
  std::string savedHome_;
};

TEST_F(SessionManagerTest, CreatesMissingFile) {
  std::string printed;
  auto m = Create(&printed);
  ASSERT_TRUE(m);
  // The path is printed after two blanks, then a line saying the file is being created.
  EXPECT_EQ(printed, "Session filepath:  " + File().string() + "\nSession file not found. Creating a new one\n");
  EXPECT_EQ(testsupport::ReadFile(File()), Fixture("session_new.json"));
  EXPECT_EQ(Mode(Dir()), 0700u);
  // The .config folder made on the way is owner-only too.
  EXPECT_EQ(Mode(home_.path() / ".config"), 0700u);
  EXPECT_EQ(Mode(File()), 0600u);
  EXPECT_TRUE(m->GetRecentProjectPaths().empty());
  EXPECT_TRUE(m->GetFixedSlicerCriteria("/any").empty());
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SessionManagerTest, ReplacesUnparsableFile) {
  fs::create_directories(Dir());
  testsupport::WriteFile(File(), "[");
  std::string printed;
  auto m = Create(&printed);
  ASSERT_TRUE(m);
  EXPECT_EQ(printed,
            "Session filepath:  " + File().string() + "\nSession file couldn't be parsed. Creating a new one\n");
  EXPECT_EQ(testsupport::ReadFile(File()), Fixture("session_new.json"));
  EXPECT_TRUE(m->GetRecentProjectPaths().empty());
  // A replaced file gives an empty project folder.
  EXPECT_EQ(m->GetProjectFileDirectoryFromSession(), "");
}

TEST_F(SessionManagerTest, ReadsExistingFile) {
  fs::create_directories(Dir());
  testsupport::WriteFile(File(), Fixture("session_full.json"));
  std::string printed;
  auto m = Create(&printed);
  ASSERT_TRUE(m);
  EXPECT_EQ(printed, "Session filepath:  " + File().string() + "\n");
  EXPECT_EQ(m->Snapshot(), FullSession());
  EXPECT_EQ(m->GetProjectFileDirectoryFromSession(), "/p");
  EXPECT_EQ(m->GetExportFileDirectoryFromSession(), "/e");
  ASSERT_EQ(m->GetFixedSlicerCriteria("/p/b.tulx").size(), 1u);
  EXPECT_EQ(m->GetFixedSlicerCriteria("/p/b.tulx")[0].Target, (std::vector<std::string>{"North", "Süd"}));
  EXPECT_TRUE(m->GetFixedSlicerCriteria("/p/a.tulx").empty());  // stored null
  EXPECT_TRUE(m->GetOtherSlicerCriteria("/p/b.tulx").empty());
}

TEST_F(SessionManagerTest, RecentListOrderAndLimit) {
  auto m = Create();
  ASSERT_TRUE(m);
  for (int i = 1; i <= 15; ++i) ASSERT_FALSE(m->AddRecentFilePath("/p/" + std::to_string(i)));
  // Adding a path already listed moves it to the end without a copy, giving 1, 2, 4 to 15, then 3.
  ASSERT_FALSE(m->AddRecentFilePath("/p/3"));  // moves to the end
  auto list = *m->Snapshot().RecentProjects;
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list.front(), "/p/1");
  EXPECT_EQ(list.back(), "/p/3");
  EXPECT_EQ(std::count(list.begin(), list.end(), "/p/3"), 1);

  // At 15 entries a new path pushes out the front one, /p/1, so /p/2 leads.
  ASSERT_FALSE(m->AddRecentFilePath("/p/16"));  // a sixteenth drops the oldest
  list = *m->Snapshot().RecentProjects;
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list.front(), "/p/2");
  EXPECT_EQ(list.back(), "/p/16");
  // The file matches memory, so each change was written at once.
  auto stored = session::DecodeSession(testsupport::ReadFile(File()));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored->RecentProjects, list);

  // Paths are compared with exact case, so /P/16 is a new entry, /p/2 drops out and /p/16 moves to
  // index 13.
  ASSERT_FALSE(m->AddRecentFilePath("/P/16"));  // letter case counts
  list = *m->Snapshot().RecentProjects;
  EXPECT_EQ(list[13], "/p/16");
  EXPECT_EQ(list[14], "/P/16");

  ASSERT_FALSE(m->RemoveRecentFilePath("/p/16"));
  EXPECT_EQ(m->Snapshot().RecentProjects->back(), "/P/16");
  ASSERT_FALSE(m->ClearRecentFiles());
  // Clearing leaves an empty list, not null: the file starts with the 22 characters of the brace,
  // the key, the colon, [] and a comma.
  EXPECT_EQ(testsupport::ReadFile(File()).substr(0, 22), R"({"recent_projects":[],)");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SessionManagerTest, RecentListPrunesMissingFiles) {
  auto m = Create();
  ASSERT_TRUE(m);
  const fs::path a = home_.path() / "a.tulx", b = home_.path() / "b.tulx", gone = home_.path() / "gone.tulx";
  testsupport::WriteFile(a, "x");
  testsupport::WriteFile(b, "x");
  testsupport::WriteFile(gone, "x");
  // Setting keeps the paths as given, even one whose file will go missing.
  ASSERT_FALSE(m->SetRecentFilePaths(std::vector<std::string>{a, gone, b}));
  EXPECT_EQ(m->GetRecentProjectPaths(), (std::vector<std::string>{a, gone, b}));
  fs::remove(gone);
  // Reading drops paths whose files no longer exist and writes the shorter list back.
  EXPECT_EQ(m->GetRecentProjectPaths(), (std::vector<std::string>{a, b}));
  auto stored = session::DecodeSession(testsupport::ReadFile(File()));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored->RecentProjects, (std::vector<std::string>{a, b}));
}

TEST_F(SessionManagerTest, CriteriaPerProjectAndFolders) {
  auto m = Create();
  ASSERT_TRUE(m);
  // Criterion fields in order: operator, column name and type, compare type, targets.
  std::vector<legacy::XmlCriterion> fixed{{"OR", {"Class", "Categorization"}, "Equal", {"A"}}};
  std::vector<legacy::XmlCriterion> other{{"AND", {"Sales", "Number"}, "Greater", {"10"}}};
  ASSERT_FALSE(m->SetFixedSlicerCriteria(fixed, "/p/x.tulx"));
  ASSERT_FALSE(m->SetOtherSlicerCriteria(other, "/p/x.tulx"));
  // nullopt stores null for that project, which reads back as an empty list.
  ASSERT_FALSE(m->SetOtherSlicerCriteria(std::nullopt, "/p/y.tulx"));
  // An empty project path is an ordinary key.
  ASSERT_FALSE(m->SetFixedSlicerCriteria(std::vector<legacy::XmlCriterion>{}, ""));
  ASSERT_FALSE(m->SetProjectFileDirectory("/projects"));
  ASSERT_FALSE(m->SetImportFileDirectory("/imports"));
  ASSERT_FALSE(m->SetExportFileDirectory("/exports"));

  EXPECT_EQ(m->GetFixedSlicerCriteria("/p/x.tulx"), fixed);
  EXPECT_EQ(m->GetOtherSlicerCriteria("/p/x.tulx"), other);
  // Project keys are matched with exact case.
  EXPECT_TRUE(m->GetFixedSlicerCriteria("/P/X.tulx").empty());
  EXPECT_TRUE(m->GetOtherSlicerCriteria("/p/y.tulx").empty());

  // A new manager reads everything back from the file.
  auto again = Create();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Snapshot(), m->Snapshot());
  EXPECT_EQ(again->GetImportFileDirectoryFromSession(), "/imports");
  const std::string bytes = testsupport::ReadFile(File());
  EXPECT_NE(bytes.find(R"("other_criteria":{"/p/x.tulx":[)"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("/p/y.tulx":null)"), std::string::npos) << bytes;
  // The empty key is written before /p/x.tulx although it was set after it.
  EXPECT_NE(bytes.find(R"("fixed_slicer_criteria":{"":[],)"), std::string::npos) << bytes;
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(bytes.back(), '}');
}

TEST_F(SessionManagerTest, LoadSessionKeepsMemoryOnFailure) {
  auto m = Create();
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->SetProjectFileDirectory("/mine"));
  testsupport::WriteFile(File(), "{not json");
  // An unparsable file is reported as an error and the values in memory stay.
  EXPECT_TRUE(m->LoadSession());
  EXPECT_EQ(m->GetProjectFileDirectoryFromSession(), "/mine");
  testsupport::WriteFile(File(), R"({"project_working_directory":"/theirs"})");
  // A readable file replaces what was in memory.
  EXPECT_FALSE(m->LoadSession());
  EXPECT_EQ(m->GetProjectFileDirectoryFromSession(), "/theirs");
}

TEST_F(SessionManagerTest, NoHomeFails) {
  // TearDown puts HOME back afterwards.
  unsetenv("HOME");
  std::ostringstream out;
  auto m = session::NewSessionManager(&out);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Message(), "$HOME is not defined");
}

TEST_F(SessionManagerTest, ConcurrentChangesLeaveACompleteFile) {
  auto m = Create();
  ASSERT_TRUE(m);
  std::vector<std::thread> threads;
  // Four threads each add 25 paths and write criteria, 100 changes racing for the same file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_FALSE(m->AddRecentFilePath("/t" + std::to_string(t) + "/" + std::to_string(i)));
        (void)m->GetFixedSlicerCriteria("/x");
        EXPECT_FALSE(m->SetOtherSlicerCriteria(std::vector<legacy::XmlCriterion>{}, "/t" + std::to_string(t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto stored = session::DecodeSession(testsupport::ReadFile(File()));
  ASSERT_TRUE(stored.has_value());
  // The file decodes and equals memory, so no write was torn; of the 100 distinct paths only the
  // last 15 kept remain.
  EXPECT_EQ(*stored, m->Snapshot());
  EXPECT_EQ(stored->RecentProjects->size(), 15u);
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
