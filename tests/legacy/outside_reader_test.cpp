// Packing an open project's database after another SQLite process read it.

#include <gtest/gtest.h>

#include <chrono>

#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace legacy {
namespace {

const util::Context kCtx = util::Context::Background();

std::int64_t Rows(dbtools::Pool& pool) {
  auto row = pool.QueryRow(kCtx, "SELECT count(*) FROM t");
  EXPECT_TRUE(row) << row.error().Message();
  return row ? row->at(0).AsInt() : -1;
}

// A pack reads the file's bytes; afterwards an outside reader must still find the file
// locked, or it takes the log and shared memory that the project's connections use, and
// every fresh connection fails with "disk I/O error".
TEST(OutsideReaderPackTest, FreshConnectionsAndPacksWorkAfterAnOutsideReader) {
  testsupport::TempDir dir;
  auto created = CreateEmpty();
  ASSERT_TRUE(created) << created.error().Message();
  ProjectFile& p = **created;
  ASSERT_TRUE(p.Db.Exec(kCtx, "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(p.Db.Exec(kCtx, "CREATE TABLE t(x)"));
  ASSERT_TRUE(p.Db.Exec(kCtx, "INSERT INTO t VALUES (1)"));

  auto pack = [&](const std::string& name) {
    auto out = util::File::Create(dir / name, 0600);
    EXPECT_TRUE(out);
    util::Error err = PackToFile(p, *out);
    EXPECT_FALSE(err) << name << ": " << err.Message();
    EXPECT_FALSE(out->Close());
  };
  pack("first.tulx");
  ASSERT_TRUE(p.Db.Exec(kCtx, "INSERT INTO t VALUES (2)"));

  const auto output = dir / "sqlite3.out";
  auto reader = util::Process::Spawn({"sqlite3", p.DbFile, "SELECT count(*) FROM t;"},
                                     {.working_directory = {}, .output = output});
  ASSERT_TRUE(reader) << "the test needs the sqlite3 shell: " << reader.error().Message();
  ASSERT_EQ(reader->Wait(std::chrono::minutes(2)), 0);  // bounds a hang only
  ASSERT_TRUE(p.Db.Exec(kCtx, "INSERT INTO t VALUES (3)"));

  auto fresh = dbtools::Pool::Open(p.DbFile);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Rows(*fresh), 3);
  ASSERT_FALSE(fresh->Close());
  pack("second.tulx");
  pack("third.tulx");

  const auto unpacked = dir / "third.db";
  ASSERT_FALSE(Unpack(dir / "third.tulx", unpacked));
  auto copy = dbtools::Pool::Open(unpacked.string());
  ASSERT_TRUE(copy);
  EXPECT_EQ(Rows(*copy), 3);
  ASSERT_FALSE(copy->Close());
  ASSERT_FALSE(p.Delete());
}

}  // namespace
}  // namespace legacy
