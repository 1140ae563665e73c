// Rows deleted from a project's database stay out of its packed file.

#include "legacy/free_pages.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "legacy/container.hpp"
#include "legacy/pack_memo.hpp"
#include "support/temp_dir.hpp"

namespace legacy {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Every row in the gone table starts with this text, so finding it in a file's bytes shows that
// deleted rows survived.
constexpr std::string_view kSecret = "PRIVATE-ROW-";

// An ASSERT failure here ends only this helper, not the calling test.
void Exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  ASSERT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
}

// Returns the first column of the first result row as text, or an empty string when the statement
// yields no row.
std::string Text(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  return out;
}

// A database with kept rows and rows that name kSecret.
void FillDatabase(const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Exec(db, "CREATE TABLE kept (v TEXT)");
  Exec(db, "CREATE TABLE gone (v TEXT)");
  Exec(db, "BEGIN");
  // 3000 secret rows of over 150 bytes fill many pages inside one transaction; every tenth step
  // also keeps a row, so kept ends with 300 rows.
  for (int i = 0; i < 3000; ++i) {
    Exec(db, "INSERT INTO gone VALUES ('" + std::string(kSecret) + std::to_string(i) + std::string(150, 'x') + "')");
    if (i % 10 == 0) Exec(db, "INSERT INTO kept VALUES ('keep " + std::to_string(i) + "')");
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Deletes the rows that named kSecret, freeing many pages; deletion that only blanks
// pages it writes anyway leaves those rows in the freed pages.
void DeleteSecretRows(const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  Exec(db, "PRAGMA secure_delete = FAST");  // as the project's connections
  Exec(db, "DELETE FROM gone");
  sqlite3_close(db);
}

void MakeDatabase(const fs::path& path) {
  FillDatabase(path);
  DeleteSecretRows(path);
}

// Packs the database into the named file in dir, unpacks that into unpacked.db beside it and
// returns that path.
std::string PackAndUnpack(const testsupport::TempDir& dir, const fs::path& db, PackMemo* memo = nullptr,
                          const std::string& name = "p.tulx") {
  auto in = util::File::Open(db);
  EXPECT_TRUE(in.has_value());
  auto out = util::File::Create(dir / name);
  EXPECT_TRUE(out.has_value());
  util::Error err = PackOpenDatabase(*in, *out, {}, memo);
  EXPECT_FALSE(err) << err.Message();
  // Close reports an error value; the pack must be fully written before Unpack reads it.
  EXPECT_FALSE(out->Close());
  err = Unpack(dir / name, dir / "unpacked.db");
  EXPECT_FALSE(err) << err.Message();
  return (dir / "unpacked.db").string();
}

TEST(FreePagesTest, DeletedRowsAreNotPackedAndTheDatabaseStaysWhole) {
  testsupport::TempDir dir;
  const fs::path db = dir / "project.db";
  MakeDatabase(db);
  const std::string raw = ReadFile(db);
  // Without this, the check on the unpacked bytes below would pass whether or not free pages were
  // blanked.
  ASSERT_NE(raw.find(kSecret), std::string::npos) << "the freed pages should still hold the deleted rows";
  sqlite3* original = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &original), SQLITE_OK);
  const std::string freed = Text(original, "PRAGMA freelist_count");
  sqlite3_close(original);
  ASSERT_GT(std::stoi(freed), 50);

  const std::string unpacked = PackAndUnpack(dir, db);
  const std::string bytes = ReadFile(unpacked);
  // Equal size shows free pages are blanked in place rather than dropped, which keeps every page
  // number and the free list valid.
  EXPECT_EQ(bytes.size(), raw.size());
  EXPECT_EQ(bytes.find(kSecret), std::string::npos);

  sqlite3* copy = nullptr;
  ASSERT_EQ(sqlite3_open(unpacked.c_str(), &copy), SQLITE_OK);
  EXPECT_EQ(Text(copy, "PRAGMA integrity_check"), "ok");
  // Min and max compare as text, so among keep 0 to keep 2990 the largest is keep 990.
  EXPECT_EQ(Text(copy, "SELECT count(*) || ' ' || min(v) || ' ' || max(v) FROM kept"), "300 keep 0 keep 990");
  EXPECT_EQ(Text(copy, "PRAGMA freelist_count"), freed);
  // The freed pages are used again as before.
  Exec(copy, "INSERT INTO gone SELECT v FROM kept");
  EXPECT_EQ(Text(copy, "PRAGMA integrity_check"), "ok");
  sqlite3_close(copy);
}

// Blocks packed while they held the rows are not copied into the pack made after the
// rows were deleted, though the freed pages' bytes did not change.
TEST(FreePagesTest, APackMemoNeverBringsDeletedRowsBack) {
  testsupport::TempDir dir;
  const fs::path db = dir / "project.db";
  FillDatabase(db);
  PackMemo memo;
  // The first pack, made while the rows exist, fills the memo with blocks that contain them.
  ASSERT_NE(ReadFile(PackAndUnpack(dir, db, &memo, "before.tulx")).find(kSecret), std::string::npos);
  ASSERT_GT(memo.BlockCount(), 1u);
  DeleteSecretRows(db);
  EXPECT_EQ(ReadFile(PackAndUnpack(dir, db, &memo, "after.tulx")).find(kSecret), std::string::npos);
}

TEST(FreePagesTest, BlankingInPiecesMatchesBlankingAtOnce) {
  testsupport::TempDir dir;
  const fs::path db = dir / "project.db";
  MakeDatabase(db);
  auto file = util::File::Open(db);
  ASSERT_TRUE(file.has_value());
  const FreePages unused = FreePages::Read(*file);
  ASSERT_GT(unused.RangeCount(), 0u);

  std::string whole = ReadFile(db);
  unused.Blank(whole, 0);
  std::string pieces = ReadFile(db);
  // 1000-byte pieces cut across 4096-byte pages, so each free range must be clipped at piece edges
  // using the file offset passed as the second argument.
  for (std::size_t at = 0; at < pieces.size(); at += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, pieces.size() - at);
    unused.Blank(std::span<char>(pieces.data() + at, n), static_cast<std::int64_t>(at));
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(whole.find(kSecret), std::string::npos);
}

// A free list that does not hold together blanks nothing.
TEST(FreePagesTest, BrokenFreeListsBlankNothing) {
  testsupport::TempDir dir;
  const fs::path db = dir / "project.db";
  MakeDatabase(db);
  const std::string good = ReadFile(db);
  auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // Assumes 4096-byte pages, so the page count is the file size over 4096.
  const std::uint32_t pages = static_cast<std::uint32_t>(good.size() / 4096);
  // Reads the big-endian first free-list trunk page number at header offset 32; offset 36 holds
  // the total free-list page count.
  const std::uint32_t first_trunk = [&] {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(good[32 + i]);
    return v;
  }();
  ASSERT_GT(first_trunk, 1u);
  // Page numbers start at 1, so page n begins at (n - 1) * 4096; within a trunk, offset 4 holds
  // its leaf count and offset 8 its first leaf page number.
  const std::size_t trunk_at = (first_trunk - 1) * std::size_t{4096};

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"trunk beyond the file", [&](std::string& b) { put32(b, 32, pages + 5); }},
      {"count too high", [&](std::string& b) { put32(b, 36, pages); }},
      {"trunk that points to itself", [&](std::string& b) { put32(b, trunk_at, first_trunk); }},
      {"leaf count beyond the page", [&](std::string& b) { put32(b, trunk_at + 4, 5000); }},
      {"leaf number 0", [&](std::string& b) { put32(b, trunk_at + 8, 0); }},
      {"not a database", [&](std::string& b) { b[0] = 'X'; }},
  };
  // Each case changes a fresh copy, so only one field differs from the good file at a time.
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    WriteFile(dir / "damaged.db", bytes);
    auto file = util::File::Open(dir / "damaged.db");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(FreePages::Read(*file).RangeCount(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace legacy
