/*
 * Reads rows on a thread of its own into batches passed back and forth through handoff_. The
 * thread takes a free batch, fills it with up to kBatchRows rows, each run through prepare_, and
 * puts it back full. Next hands those rows out one at a time and returns each spent batch as free.
 * A batch marked last ends both sides; Next returns its error only after its rows are handed out.
 */
#include "app/dataimport/row_feed.hpp"

#include <exception>

#include "util/format.hpp"

namespace dataimport {

RowFeed::RowFeed(TableReader& reader, Prepare prepare) : reader_(reader), prepare_(std::move(prepare)) {
  worker_ = std::jthread([this](std::stop_token stop) { Produce(std::move(stop)); });
}

// Stop is requested first, so a Fill in progress ends at its next row.
RowFeed::~RowFeed() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void RowFeed::Produce(std::stop_token stop) {
  for (;;) {
    Batch* batch = handoff_.TakeFree(stop);
    if (batch == nullptr) return;
    Fill(*batch, stop);
    handoff_.PutFull(batch);
    if (batch->last) return;
  }
}

void RowFeed::Fill(Batch& batch, const std::stop_token& stop) {
  batch.count = 0;
  try {
    while (batch.count < kBatchRows && !stop.stop_requested()) {
      Row& row = batch.rows[batch.count];
      auto got = reader_.Next(row.cells);
      if (!got) {
        batch.error = got.error();
        batch.last = true;
        return;
      }
      // A false result without an error is the end of the input.
      if (!*got) {
        batch.last = true;
        return;
      }
      prepare_(row);
      ++batch.count;
    }
  } catch (const std::exception& e) {
    batch.error = util::Errorf("error reading data: %s", e.what());
    batch.last = true;
  }
}

util::Result<RowFeed::Row*> RowFeed::Next() {
  while (current_ == nullptr || next_ >= current_->count) {
    if (current_ != nullptr) {
      if (current_->error) return util::Fail(current_->error);
      if (current_->last) return nullptr;
      handoff_.PutFree(current_);
      current_ = nullptr;
    }
    current_ = handoff_.TakeFull();
    next_ = 0;
  }
  return &current_->rows[next_++];
}

}  // namespace dataimport
