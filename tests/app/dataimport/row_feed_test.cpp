#include "app/dataimport/row_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "app/dataimport/csv.hpp"
#include "support/temp_dir.hpp"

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

using Keys = std::vector<std::string>;
using Feed = RowFeed<Keys>;

// The first cell of every row of a batch.
util::Result<Keys> FirstCells(std::span<Feed::Cells> rows) {
  Keys keys;
  for (const auto& row : rows) keys.push_back(row.at(0));
  return keys;
}

// The keys the feed hands over, until its end or error.
util::Result<Keys> Drain(Feed& feed) {
  Keys keys;
  for (;;) {
    auto next = feed.Next();
    if (!next) return util::Fail(next.error());
    if (!*next) return keys;
    keys.insert(keys.end(), (*next)->begin(), (*next)->end());
  }
}

// The keys the feed hands over, and the error it ends with (none when it reaches its end).
std::pair<Keys, util::Error> DrainToEnd(Feed& feed) {
  Keys keys;
  for (;;) {
    auto next = feed.Next();
    if (!next) return {keys, next.error()};
    if (!*next) return {keys, util::Error()};
    keys.insert(keys.end(), (*next)->begin(), (*next)->end());
  }
}

Keys Numbers(std::int64_t from, std::int64_t to) {
  Keys out;
  for (std::int64_t i = from; i < to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(RowFeedTest, HandsOverEveryPreparedRowInOrder) {
  // Empty, less than a batch, exactly one, and many batches over one or several workers.
  for (const unsigned workers : {1u, 4u}) {
    for (const std::int64_t rows : {std::int64_t{0}, std::int64_t{5}, std::int64_t{7}, std::int64_t{7 * 40 + 1}}) {
      CountingReader reader(rows);
      Feed feed(reader, FirstCells, {.batch_rows = 7, .workers = workers});
      auto keys = Drain(feed);
      ASSERT_TRUE(keys) << keys.error().Message();
      EXPECT_EQ(*keys, Numbers(0, rows)) << rows << " rows, " << workers << " workers";
      // The end stays the end.
      auto again = feed.Next();
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
    }
  }
}

// A delimited file is cut into pieces on the reading thread and parsed on the workers:
// the rows still come in file order, quoted line ends and all, and a fault in the middle
// comes after every row before it, with its line.
TEST(RowFeedTest, ADelimitedFileIsParsedOnTheWorkers) {
  testsupport::TempDir dir;
  for (const bool broken : {false, true}) {
    std::string file = "key,text\n";
    Keys want;
    for (int i = 0; i < 20'000; ++i) {
      if (broken && i == 15'000) {
        file += "bad\"key,x\n";
        break;
      }
      file += std::to_string(i) + (i % 3 == 0 ? ",\"two\nlines\"\n" : ",plain\n");
      want.push_back(std::to_string(i));
      // Pieces of blank lines only, which hold no rows, in the middle.
      if (i == 5'000) file += std::string(350, '\n');
    }
    const std::string path = (dir / (broken ? "broken.csv" : "whole.csv")).string();
    testsupport::WriteFile(path, file);
    auto reader = OpenCSV(path, ",", "UTF-8");
    ASSERT_TRUE(reader) << reader.error().Message();
    std::vector<std::string> header;
    ASSERT_TRUE((*reader)->Next(header));
    ASSERT_NE((*reader)->Pieces(), nullptr);
    Feed feed(**reader,
              [](std::span<Feed::Cells> rows) -> util::Result<Keys> {
                Keys keys;
                for (const auto& row : rows)
                  keys.push_back(row.at(0) + (row.at(1) == "two\nlines" || row.at(1) == "plain" ? "" : "?"));
                return keys;
              },
              {.batch_rows = 100, .workers = 4});
    const auto [got, error] = DrainToEnd(feed);
    EXPECT_EQ(got, want);
    // Line 1 is the header; every third row takes two lines; 350 blank lines.
    EXPECT_EQ(error.Message(), broken ? "error reading data :: parse error on line 20352, column 4: bare \" in "
                                        "non-quoted-field"
                                      : "");
  }
}

TEST(RowFeedTest, TheReadersErrorComesAfterTheRowsBeforeIt) {
  for (const std::int64_t at : {std::int64_t{0}, std::int64_t{7}, std::int64_t{7 * 3 + 2}}) {
    CountingReader reader(1000, at);
    Feed feed(reader, FirstCells, {.batch_rows = 7, .workers = 3});
    const auto [keys, error] = DrainToEnd(feed);
    EXPECT_EQ(error.Message(), "broken row");
    EXPECT_EQ(keys, Numbers(0, at));
    // The error stays.
    EXPECT_FALSE(feed.Next());
  }
}

TEST(RowFeedTest, AFailedBatchEndsTheFeedWithItsError) {
  CountingReader reader(100);
  std::atomic<int> prepared{0};
  Feed feed(reader,
            [&](std::span<Feed::Cells> rows) -> util::Result<Keys> {
              ++prepared;
              if (rows.front().at(0) == "10") return util::Fail(util::Error("cannot prepare"));
              return FirstCells(rows);
            },
            {.batch_rows = 5, .workers = 2});
  auto keys = Drain(feed);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().Message(), "cannot prepare");
  auto again = feed.Next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "cannot prepare");
}

// Rows of one cell of `bytes` bytes, without end.
class WideReader final : public TableReader {
 public:
  explicit WideReader(std::size_t bytes) : bytes_(bytes) {}
  util::Result<bool> Next(std::vector<std::string>& row) override {
    ++read_;
    row.assign(1, std::string(bytes_, 'x'));
    return true;
  }
  std::int64_t read() const { return read_.load(); }

 private:
  std::size_t bytes_;
  std::atomic<std::int64_t> read_{0};
};

TEST(RowFeedTest, BatchesOfWideRowsEndAtTheirByteBound) {
  WideReader reader(1000);
  const unsigned workers = 2;
  {
    Feed feed(reader, [](std::span<Feed::Cells> rows) -> util::Result<Keys> { return Keys(rows.size(), "row"); },
              {.batch_rows = 1000, .batch_bytes = 10'000, .workers = workers});
    auto first = feed.Next();
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->size(), 10u);  // the row that reaches 10,000 bytes ends the batch
  }
  // The batches held ahead are as small: far fewer rows read than the row bound allows.
  EXPECT_LE(reader.read(), 10 * (2 * workers + 2 + 2));
}

TEST(RowFeedTest, LeftEarlyItStopsReading) {
  CountingReader reader(1'000'000'000);
  const unsigned workers = 2;
  {
    Feed feed(reader, FirstCells, {.batch_rows = 16, .workers = workers});
    auto first = feed.Next();
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->front(), "0");
  }
  // No more than the batches it may hold ahead (and the row it was reading) were read.
  const std::int64_t read = reader.read();
  EXPECT_LE(read, 16 * (2 * workers + 2 + 2));
  EXPECT_EQ(reader.read(), read);
}

}  // namespace
}  // namespace dataimport
