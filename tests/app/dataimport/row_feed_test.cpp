#include "app/dataimport/row_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace dataimport {
namespace {

// Rows "0", "1", ... up to rows, then the end or, with fail_at, an error in place of row fail_at.
class CountingReader final : public TableReader {
 public:
  CountingReader(std::int64_t rows, std::int64_t fail_at = -1) : rows_(rows), fail_at_(fail_at) {}
  util::Result<bool> Next(std::vector<std::string>& row) override {
    const std::int64_t n = read_.fetch_add(1);
    if (n == fail_at_) return util::Fail(util::Error("broken row"));
    if (n >= rows_) return false;
    row.assign(1, std::to_string(n));
    return true;
  }
  std::int64_t read() const { return read_.load(); }

 private:
  std::int64_t rows_;
  std::int64_t fail_at_;
  std::atomic<std::int64_t> read_{0};
};

// The keys the feed hands over, until its end or error.
util::Result<std::vector<std::string>> Drain(RowFeed& feed) {
  std::vector<std::string> keys;
  for (;;) {
    auto next = feed.Next();
    if (!next) return util::Fail(next.error());
    if (*next == nullptr) return keys;
    keys.push_back((*next)->key);
  }
}

std::vector<std::string> Numbers(std::int64_t from, std::int64_t to) {
  std::vector<std::string> out;
  for (std::int64_t i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(RowFeedTest, HandsOverEveryPreparedRowInOrder) {
  // Empty, less than a batch, exactly the batches, and one row into another round of them.
  const std::int64_t batches = RowFeed::kBatchRows * RowFeed::kBatches;
  for (const std::int64_t rows : {std::int64_t{0}, std::int64_t{5}, batches, 3 * batches + 1}) {
    CountingReader reader(rows);
    RowFeed feed(reader, [](RowFeed::Row& row) { row.key = row.cells.at(0); });
    auto keys = Drain(feed);
    ASSERT_TRUE(keys) << keys.error().Message();
    EXPECT_EQ(*keys, Numbers(0, rows)) << rows << " rows";
    // The end stays the end.
    auto again = feed.Next();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, nullptr);
  }
}

TEST(RowFeedTest, TheReadersErrorComesAfterTheRowsBeforeIt) {
  const auto at = static_cast<std::int64_t>(RowFeed::kBatchRows) + 3;
  CountingReader reader(10 * at, at);
  RowFeed feed(reader, [](RowFeed::Row& row) { row.key = row.cells.at(0); });
  std::vector<std::string> keys;
  util::Error error;
  for (;;) {
    auto next = feed.Next();
    if (!next) {
      error = next.error();
      break;
    }
    ASSERT_NE(*next, nullptr) << "the feed ended without the error";
    keys.push_back((*next)->key);
  }
  EXPECT_EQ(error.Message(), "broken row");
  EXPECT_EQ(keys, Numbers(0, at));
}

TEST(RowFeedTest, LeftEarlyItStopsReading) {
  CountingReader reader(1'000'000'000);
  {
    RowFeed feed(reader, [](RowFeed::Row& row) { row.key = row.cells.at(0); });
    auto first = feed.Next();
    ASSERT_TRUE(first);
    ASSERT_NE(*first, nullptr);
    EXPECT_EQ((*first)->key, "0");
  }
  // No more than the batches it may hold ahead (and the row it was reading) were read.
  const std::int64_t read = reader.read();
  EXPECT_LE(read, static_cast<std::int64_t>(RowFeed::kBatchRows * (RowFeed::kBatches + 1)));
  EXPECT_EQ(reader.read(), read);
}

}  // namespace
}  // namespace dataimport
