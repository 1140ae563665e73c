/*
 * Tests opening, querying and deleting a legacy project's working database. The fixture builds a
 * SQLite database in WAL mode with 5000 rows, checkpoints it so the main file holds everything,
 * packs it into p.tulx and keeps the main file's bytes. Each test then opens that pack into a
 * working folder and compares. Opened and newly created projects are also checked for their
 * per-connection settings. Failed opens and deletes are checked for their error texts and for
 * leaving no files behind.
 */
#include "legacy/project_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "legacy/container.hpp"
#include "support/temp_dir.hpp"
#include "util/temp_file.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

const util::Context kCtx = util::Context::Background();

// File names only, in directory order; the tests use just emptiness and count.
std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenWithTempDir needs this folder to exist; a later case passes a missing one to get an
    // error.
    fs::create_directory(work);
    // A real database in WAL mode, checkpointed as the save path does before packing.
    auto pool = dbtools::Pool::Create((dir / "source.db").string());
    ASSERT_TRUE(pool.has_value());
    ASSERT_TRUE(pool->QueryRow(kCtx, "PRAGMA journal_mode=WAL").has_value());
    ASSERT_TRUE(pool->Exec(kCtx, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, qty REAL)").has_value());
    auto tx = pool->Begin(kCtx);
    ASSERT_TRUE(tx.has_value());
    {
      auto ins = tx->Prepare("INSERT INTO items(name, qty) VALUES (?, ?)");
      ASSERT_TRUE(ins.has_value());
      // The inner block ends the prepared statement's life before the transaction commits.
      for (int i = 0; i < 5000; ++i) ASSERT_TRUE(ins->Exec(kCtx, {"item " + std::to_string(i), i * 1.5}).has_value());
    }
    ASSERT_FALSE(tx->Commit());
    // TRUNCATE moves every page into source.db and empties the log, so the pack and the byte copy
    // below see all 5000 rows without the -wal file.
    ASSERT_TRUE(pool->QueryRow(kCtx, "PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    // Wraps the open pool and its path so PackToFile can pack it as a project.
    legacy::ProjectFile source{*pool, (dir / "source.db").string()};
    auto out = util::File::Create(tulx);
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(legacy::PackToFile(source, *out));
    ASSERT_FALSE(out->Close());
    ASSERT_FALSE(pool->Close());
    sourceBytes = ReadFile(dir / "source.db");
  }

  testsupport::TempDir dir;
  fs::path work = dir / "work";
  fs::path tulx = dir / "p.tulx";
  std::string sourceBytes;
};

TEST_F(ProjectFileTest, OpenQueryAndDelete) {
  auto project = legacy::OpenWithTempDir(tulx, work);
  ASSERT_TRUE(project.has_value()) << project.error().Message();
  const fs::path db = (*project)->DbFile;
  EXPECT_EQ(db.parent_path(), work);
  // Working copies are named tul_legacy plus digits in the given folder, readable and writable by
  // the owner only.
  EXPECT_TRUE(std::regex_match(db.filename().string(), std::regex("tul_legacy[0-9]+")));
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(db), sourceBytes);

  auto row = (*project)->Db.QueryRow(kCtx, "SELECT count(*), sum(qty) FROM items");
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  EXPECT_EQ((*row)[0].AsInt(), 5000);
  // qty is i * 1.5 for i from 0 to 4999, so the sum is 1.5 * 12497500 = 18746250.
  EXPECT_DOUBLE_EQ((*row)[1].AsReal(), 1.5 * 4999 * 5000 / 2);
  ASSERT_TRUE((*project)->Db.Exec(kCtx, "INSERT INTO items(name, qty) VALUES ('x', 1)").has_value());
  // After a write the log file exists, so Delete below must remove side files too for the folder
  // to end empty.
  EXPECT_TRUE(fs::exists(db.string() + "-wal"));

  ASSERT_FALSE((*project)->Delete());
  EXPECT_TRUE(Entries(work).empty());
}

// The temporary database is a working copy: no connection of its pool flushes to disk,
// while other databases keep their flushes.
TEST_F(ProjectFileTest, WorkingCopiesSkipFlushesOnEveryConnection) {
  auto synchronous = [](dbtools::Pool& pool) {
    std::vector<std::int64_t> modes;
    // Holding both at once forces two distinct connections, so a setting made on only one would
    // show.
    auto a = pool.Acquire(kCtx), b = pool.Acquire(kCtx);  // two connections at once
    for (auto* conn : {&a, &b}) {
      // {-1} marks a failed acquire and never equals an expected pair.
      if (!conn->has_value()) return std::vector<std::int64_t>{-1};
      auto row = (*conn)->QueryRow(kCtx, "PRAGMA synchronous");
      modes.push_back(row ? (*row)[0].AsInt() : -1);
    }
    return modes;
  };
  auto opened = legacy::OpenWithTempDir(tulx, work);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  auto created = legacy::CreateEmpty();
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  // 0 is OFF, for the opened copy and the new empty project alike.
  EXPECT_EQ(synchronous((*opened)->Db), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(synchronous((*created)->Db), (std::vector<std::int64_t>{0, 0}));
  auto other = dbtools::Pool::Create((dir / "other.db").string());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(synchronous(*other), (std::vector<std::int64_t>{1, 1}));  // NORMAL
  ASSERT_FALSE((*opened)->Delete());
  ASSERT_FALSE((*created)->Delete());
  ASSERT_FALSE(other->Close());
}

// A new database has its large pages on every connection, before and after tables are
// made on another one, and keeps them through a pack and an open; an opened project
// keeps the page size its file has.
TEST_F(ProjectFileTest, NewDatabasesHaveLargePagesThatLast) {
  auto pageSize = [](dbtools::Pool& pool) {
    auto a = pool.Acquire(kCtx), b = pool.Acquire(kCtx);  // two connections at once
    std::vector<std::int64_t> sizes;
    for (auto* conn : {&a, &b}) {
      if (!conn->has_value()) return std::vector<std::int64_t>{-1};
      auto row = (*conn)->QueryRow(kCtx, "PRAGMA page_size");
      sizes.push_back(row ? (*row)[0].AsInt() : -1);
    }
    return sizes;
  };
  const std::vector<std::int64_t> large(2, legacy::kNewDatabasePageSize);
  auto created = legacy::CreateEmpty();
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ(pageSize((*created)->Db), large);
  ASSERT_TRUE((*created)->Db.Exec(kCtx, "CREATE TABLE t(x)"));
  // A 100000-byte blob spans many pages, so the page size is in real use across the pack below.
  ASSERT_TRUE((*created)->Db.Exec(kCtx, "INSERT INTO t VALUES (randomblob(100000))"));
  EXPECT_EQ(pageSize((*created)->Db), large);

  auto out = util::File::Create(dir / "large.tulx");
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(legacy::PackToFile(**created, *out));
  ASSERT_FALSE(out->Close());
  auto reopened = legacy::OpenWithTempDir(dir / "large.tulx", work);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Message();
  // The size survives packing and unpacking, and the blob reads back whole.
  EXPECT_EQ(pageSize((*reopened)->Db), large);
  auto rows = (*reopened)->Db.QueryRow(kCtx, "SELECT length(x) FROM t");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[0].AsInt(), 100000);

  auto opened = legacy::OpenWithTempDir(tulx, work);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  // The fixture database came from a plain Pool::Create, and an open keeps that file's 4096-byte
  // pages.
  EXPECT_EQ(pageSize((*opened)->Db), (std::vector<std::int64_t>{4096, 4096}));
  for (auto* p : {&created, &reopened, &opened}) ASSERT_FALSE((**p)->Delete());
}

TEST_F(ProjectFileTest, DeleteWithoutSideFilesAndAfterLoss) {
  auto project = legacy::OpenWithTempDir(tulx, work);
  ASSERT_TRUE(project.has_value());
  // Before any write only the database file is in the folder.
  EXPECT_EQ(Entries(work).size(), 1u);
  EXPECT_FALSE((*project)->Delete());
  EXPECT_TRUE(Entries(work).empty());

  auto other = legacy::OpenWithTempDir(tulx, work);
  ASSERT_TRUE(other.has_value());
  const std::string db = (*other)->DbFile;
  // Removing the file behind the project's back makes Delete fail, and its message wraps the
  // remove error with the path.
  fs::remove(db);
  util::Error err = (*other)->Delete();
  EXPECT_EQ(err.Message(), "error deleting db file (" + db + ") :: remove " + db + ": no such file or directory");
}

TEST_F(ProjectFileTest, FailedOpenLeavesNoTemporaryFile) {
  const std::string packed = ReadFile(tulx);
  // Half a pack: the copy into the temporary file runs out of input, and the half-written file
  // must be removed.
  testsupport::WriteFile(dir / "cut.tulx", packed.substr(0, packed.size() / 2));
  auto project = legacy::OpenWithTempDir(dir / "cut.tulx", work);
  ASSERT_FALSE(project.has_value());
  EXPECT_TRUE(std::regex_match(project.error().Message(),
                               std::regex("error copying data from project file \\(.*cut\\.tulx\\) to database file "
                                          "\\(.*/work/tul_legacy[0-9]+\\) :: unexpected EOF")))
      << project.error().Message();
  EXPECT_TRUE(Entries(work).empty());

  // A header whose creator type is Q is refused, again leaving nothing in the folder.
  testsupport::WriteFile(dir / "bad.tulx", "TULX000000000000001Q" + std::string(60, 'x'));
  project = legacy::OpenWithTempDir(dir / "bad.tulx", work);
  ASSERT_FALSE(project.has_value());
  EXPECT_EQ(project.error().Message(), "wrong file creator type: Q");
  EXPECT_TRUE(Entries(work).empty());

  // A working folder that does not exist fails when the temporary file is created.
  project = legacy::OpenWithTempDir(tulx, dir / "missing");
  ASSERT_FALSE(project.has_value());
  EXPECT_TRUE(project.error().Message().starts_with("error creating temporary file :: open "))
      << project.error().Message();
}

TEST_F(ProjectFileTest, OpenUsesSystemTemporaryFolder) {
  auto project = legacy::Open(tulx);
  ASSERT_TRUE(project.has_value());
  // Open without a folder puts the copy in util::TempDir(), and Delete removes it.
  EXPECT_EQ(fs::path((*project)->DbFile).parent_path(), util::TempDir());
  EXPECT_FALSE((*project)->Delete());
  EXPECT_FALSE(fs::exists((*project)->DbFile));
}

}  // namespace
