#include "app/dataimport/row_feed.hpp"

#include <exception>

#include "util/format.hpp"

namespace dataimport {

RowFeed::RowFeed(TableReader& reader, Prepare prepare) : reader_(reader), prepare_(std::move(prepare)) {
  for (std::size_t i = 0; i < kBatches; ++i) {
    batches_.push_back(std::make_unique<Batch>());
    free_.push_back(batches_.back().get());
  }
  worker_ = std::jthread([this](std::stop_token stop) { Produce(std::move(stop)); });
}

RowFeed::~RowFeed() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void RowFeed::Produce(std::stop_token stop) {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [this] { return !free_.empty(); })) return;
      batch = free_.front();
      free_.pop_front();
    }
    Fill(*batch, stop);
    {
      std::lock_guard lock(mu_);
      full_.push_back(batch);
    }
    cv_.notify_all();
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
      {
        std::lock_guard lock(mu_);
        free_.push_back(current_);
      }
      cv_.notify_all();
      current_ = nullptr;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !full_.empty(); });
    current_ = full_.front();
    full_.pop_front();
    next_ = 0;
  }
  return &current_->rows[next_++];
}

}  // namespace dataimport
