#pragma once

// Rows of a table reader, read and prepared on a thread of their own and handed over in
// small batches, so that reading and converting a file overlaps with writing its rows.
// At most a few batches are held at a time, whatever the size of the file.

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/dataimport/convert.hpp"
#include "app/dataimport/handoff.hpp"
#include "app/dataimport/table_reader.hpp"
#include "util/error.hpp"

namespace dataimport {

class RowFeed {
 public:
  struct Row {
    std::vector<std::string> cells;
    std::vector<CellValue> values;  // may point into cells
    std::string key;
  };
  // Runs on the feed's thread for each row read, in file order.
  using Prepare = std::function<void(Row&)>;

  static constexpr std::size_t kBatchRows = 512;
  static constexpr std::size_t kBatches = 4;

  // Starts reading at once. reader and prepare are used by the feed's thread until the
  // feed is destroyed.
  RowFeed(TableReader& reader, Prepare prepare);
  // Stops reading (at the next row) and waits for the thread.
  ~RowFeed();
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // The next prepared row, valid until the next call; nullptr after the last one; the
  // reader's error once the rows before it are taken.
  util::Result<Row*> Next();

 private:
  struct Batch {
    std::vector<Row> rows = std::vector<Row>(kBatchRows);
    std::size_t count = 0;
    bool last = false;
    util::Error error;
  };

  void Produce(std::stop_token stop);
  void Fill(Batch& batch, const std::stop_token& stop);

  TableReader& reader_;
  Prepare prepare_;
  Handoff<Batch> handoff_{kBatches};
  Batch* current_ = nullptr;
  std::size_t next_ = 0;
  std::jthread worker_;  // last: started once the rest exists, stopped and joined first
};

}  // namespace dataimport
