#include "processing/node_writer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dbtools/driver.hpp"
#include "support/project_db.hpp"
#include "util/format.hpp"

namespace processing {
namespace {

// Rows of (item, value) bound from a vector that lives as long as the queued write.
BatchWriter::RowBinder Bind(std::shared_ptr<const std::vector<std::pair<std::string, double>>> rows) {
  return [rows](std::size_t i, sqlite3_stmt* stmt, int param) {
    const auto& [item, value] = (*rows)[i];
    if (int rc = sqlite3_bind_text(stmt, param, item.c_str(), -1, SQLITE_STATIC); rc != SQLITE_OK) return rc;
    return sqlite3_bind_double(stmt, param + 1, value);
  };
}

class NodeWriterTest : public ::testing::Test, public testsupport::ProjectDb {
 protected:
  void Table(const std::string& name, const std::string& extra = "") {
    Script(util::Format("CREATE TABLE %s (Item VarChar(255), Value Decimal%s);", name, extra));
  }
  void Queue(NodeTableWriter& writer, const std::string& table, std::vector<std::pair<std::string, double>> rows) {
    const std::size_t n = rows.size();
    writer.Add(table, BatchWriter::ForInsert(util::Format("INSERT INTO %s (Item, Value)", table), 2), n,
               Bind(std::make_shared<const std::vector<std::pair<std::string, double>>>(std::move(rows))));
  }
  std::vector<std::string> Contents(const std::string& table) {
    std::vector<std::string> out;
    auto rows = project.Db.Query(util::Context::Background(),
                                 util::Format("SELECT Item, Value, typeof(Value) FROM %s ORDER BY rowid", table));
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) out.push_back(rows->Text(0) + "=" + rows->Text(1) + ":" + rows->Text(2));
    return out;
  }
};

// More batches than one transaction takes, one larger than the builder's page cache:
// every table ends up with its rows in the order queued, stored as the table's affinity
// stores them.
TEST_F(NodeWriterTest, ManyBatchesKeepTheirRowsInOrder) {
  constexpr int kTables = 11;
  auto count = [](int t) { return t == 0 ? 120'000 : 3'000; };
  for (int t = 0; t < kTables; ++t) Table(util::Format("node_%d", t));
  {
    NodeTableWriter writer(project.Db);
    for (int t = 0; t < kTables; ++t) {
      std::vector<std::pair<std::string, double>> rows;
      for (int i = 0; i < count(t); ++i)
        rows.emplace_back(util::Format("T%dI%06d", t, count(t) - i), i % 2 ? i + 0.5 : i);
      Queue(writer, util::Format("node_%d", t), std::move(rows));
      ASSERT_FALSE(writer.WriteSome());
    }
    ASSERT_FALSE(writer.WriteAll());
  }
  for (int t = 0; t < kTables; ++t) {
    const auto got = Contents(util::Format("node_%d", t));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count(t)));
    EXPECT_EQ(got[0], util::Format("T%dI%06d=0:integer", t, count(t)));
    EXPECT_EQ(got[1], util::Format("T%dI%06d=1.5:real", t, count(t) - 1));
    EXPECT_EQ(got.back(), util::Format("T%dI%06d=%d.5:real", t, 1, count(t) - 1));
  }
}

// The writing connection's pages spill to the file as they are written: a table larger
// than a small cache leaves little of it cached.
TEST_F(NodeWriterTest, ALargeTableLeavesLittleCached) {
  Table("node_big");
  project.Db.SetMaxOpenConns(1);
  {
    NodeTableWriter writer(project.Db);
    std::vector<std::pair<std::string, double>> rows;
    for (int i = 0; i < 60'000; ++i) rows.emplace_back(util::Format("%0120d", i), i);  // about 8 MB
    Queue(writer, "node_big", std::move(rows));
    ASSERT_FALSE(writer.WriteAll());
  }
  auto conn = project.Db.Acquire(util::Context::Background());
  ASSERT_TRUE(conn);
  int cached = 0;
  int highest = 0;
  ASSERT_EQ(sqlite3_db_status(conn->Handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0), SQLITE_OK);
  EXPECT_LT(cached, 6 << 20);
  auto count = conn->QueryRow(util::Context::Background(), "SELECT count(*), max(Value) FROM node_big");
  ASSERT_TRUE(count) << count.error().Message();
  EXPECT_EQ(count->at(0).AsInt(), 60'000);
  EXPECT_EQ(count->at(1).AsInt(), 59'999);
}

// A batch the table refuses fails its transaction: the table written with it in the
// same transaction keeps its old rows, and the refusal names the constraint.
TEST_F(NodeWriterTest, ARefusedBatchRollsItsTransactionBack) {
  Table("kept");
  Table("checked", ", CHECK (Value >= 0)");
  Script("INSERT INTO kept VALUES ('old', 1);");
  NodeTableWriter writer(project.Db);
  writer.Clear("kept");
  Queue(writer, "kept", {{"new", 2}});
  Queue(writer, "checked", {{"a", 1}, {"b", -1}});
  util::Error err = writer.WriteAll();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("CHECK constraint failed"), std::string::npos) << err.Message();
  EXPECT_EQ(Contents("kept"), std::vector<std::string>{"old=1:integer"});
  EXPECT_TRUE(Contents("checked").empty());
}

// The extra work does not wait for the batches: a batch whose rows can only be bound once
// it has run is written after it.
TEST_F(NodeWriterTest, TheExtraWorkRunsWhileTheBatchesAreBuilt) {
  Table("node");
  Script("CREATE TABLE state (v);");
  std::mutex mu;
  std::condition_variable cv;
  bool extraRan = false;
  NodeTableWriter writer(project.Db);
  writer.Add("node", BatchWriter::ForInsert("INSERT INTO node (Item, Value)", 2), 1,
             [&](std::size_t, sqlite3_stmt* stmt, int param) {
               std::unique_lock lock(mu);
               if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return extraRan; })) return SQLITE_ABORT;
               sqlite3_bind_text(stmt, param, "a", -1, SQLITE_STATIC);
               return sqlite3_bind_int(stmt, param + 1, 1);
             });
  util::Error err = writer.WriteAll([&](sqlite3* db) {
    util::Error e = dbtools::ExecRaw(db, "INSERT INTO state VALUES (1)");
    {
      std::lock_guard lock(mu);
      extraRan = true;
    }
    cv.notify_all();
    return e;
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Contents("node"), std::vector<std::string>{"a=1:integer"});
  auto state = project.Db.QueryRow(util::Context::Background(), "SELECT count(*) FROM state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at(0).AsInt(), 1);
}

// Rows queued for a table and then cleared are not written; those queued after are.
TEST_F(NodeWriterTest, ClearDropsTheRowsQueuedBeforeIt) {
  Table("node");
  NodeTableWriter writer(project.Db);
  Queue(writer, "node", {{"a", 1}});
  writer.Clear("node");
  Queue(writer, "node", {{"b", 2}});
  ASSERT_FALSE(writer.WriteAll());
  EXPECT_EQ(Contents("node"), std::vector<std::string>{"b=2:integer"});
}

// A connection that read the schema before a node table was created clears that table
// in the project, not a batch image of the same name attached beside it.
TEST_F(NodeWriterTest, ClearReachesATableCreatedAfterTheWritingConnectionReadTheSchema) {
  const util::Context bg = util::Context::Background();
  auto pool = dbtools::Pool::Create(project.DbFile);
  ASSERT_TRUE(pool) << pool.error().Message();
  pool->SetMaxOpenConns(2);
  auto stale = pool->Acquire(bg);
  auto other = pool->Acquire(bg);
  ASSERT_TRUE(stale && other);
  for (auto* conn : {&*stale, &*other}) ASSERT_TRUE(conn->QueryRow(bg, "SELECT count(*) FROM sqlite_master"));
  Table("node");
  Script("INSERT INTO node VALUES ('old', 1);");

  // The table's definition is looked up on the other connection, the only idle one; the
  // writes then get the stale one, the only idle one once the other is held again.
  other->Release();
  NodeTableWriter writer(*pool);
  writer.Clear("node");
  Queue(writer, "node", {{"new", 2}});
  auto held = pool->Acquire(bg);
  ASSERT_TRUE(held);
  stale->Release();
  util::Error err = writer.WriteAll();
  held->Release();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Contents("node"), std::vector<std::string>{"new=2:integer"});
}

}  // namespace
}  // namespace processing
