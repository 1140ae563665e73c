#pragma once

// Rows of a table reader in batches: read on a thread of their own, each batch then
// prepared on one of several worker threads, the prepared batches handed over in file
// order. A reader that cuts its text into pieces of whole records has them cut on that
// thread and parsed on the workers. At most a few batches per worker are held at a time,
// each of a bounded number of rows and bytes, whatever the size of the file and its rows.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/dataimport/table_reader.hpp"
#include "util/error.hpp"
#include "util/format.hpp"

namespace dataimport {

template <typename Prepared>
class RowFeed {
 public:
  using Cells = std::vector<std::string>;
  // Runs on a worker thread for each batch: its rows, in file order.
  using Prepare = std::function<util::Result<Prepared>(std::span<Cells> rows)>;

  struct Options {
    std::size_t batch_rows = 8192;
    std::size_t batch_bytes = 4 << 20;  // of cell text; a batch ends with the row that reaches it
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  };

  // Starts reading at once. reader and prepare are used by the feed's threads until the
  // feed is destroyed.
  RowFeed(TableReader& reader, Prepare prepare, Options options)
      : reader_(reader), prepare_(std::move(prepare)), options_(options) {
    options_.batch_rows = std::max<std::size_t>(options_.batch_rows, 1);
    options_.workers = std::max(options_.workers, 1u);
    for (unsigned i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { Work(); });
    reader_thread_ = std::jthread([this](std::stop_token stop) { Read(std::move(stop)); });
  }
  RowFeed(TableReader& reader, Prepare prepare) : RowFeed(reader, std::move(prepare), Options{}) {}

  // Stops reading (at the next row) and waits for the threads.
  ~RowFeed() {
    reader_thread_.request_stop();
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (reader_thread_.joinable()) reader_thread_.join();
    workers_.clear();  // joins
  }
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // The next prepared batch; nothing after the last one; the reader's error once the
  // batches before it are taken, or the first failed preparation's.
  util::Result<std::optional<Prepared>> Next() {
    std::unique_lock lock(mu_);
    if (ended_) {
      if (error_) return util::Fail(error_);
      return std::nullopt;
    }
    std::unique_ptr<Batch> batch;
    for (;;) {
      cv_.wait(lock, [&] { return !batches_.empty() && batches_.front()->prepared; });
      batch = std::move(batches_.front());
      batches_.pop_front();
      // A piece of blank lines only holds no rows; the rows go on after it.
      if (batch->count > 0 || batch->last || batch->read_error || !batch->result) break;
      free_.push_back(std::move(batch->rows));
      cv_.notify_all();
    }
    if (batch->last || batch->read_error) {
      ended_ = true;
      error_ = batch->read_error;
    }
    util::Result<std::optional<Prepared>> out = std::nullopt;
    if (!batch->result) {
      ended_ = true;
      error_ = batch->result.error();
      out = util::Fail(error_);
    } else if (batch->count > 0) {
      out = std::optional<Prepared>(std::move(*batch->result));
    } else if (error_) {
      out = util::Fail(error_);
    }
    batch->result = Prepared{};
    free_.push_back(std::move(batch->rows));
    lock.unlock();
    cv_.notify_all();
    return out;
  }

 private:
  struct Batch {
    std::vector<Cells> rows;
    std::size_t count = 0;
    bool last = false;
    util::Error read_error;      // the rows before it are the batch's
    std::optional<Piece> piece;  // parsed into rows by the worker
    bool taken = false;          // by a worker
    bool prepared = false;       // result set
    util::Result<Prepared> result = Prepared{};
  };

  std::size_t InFlight() const { return batches_.size(); }

  void Read(const std::stop_token& stop) {
    const std::size_t limit = 2 * static_cast<std::size_t>(options_.workers) + 2;
    // A reader that cuts its text leaves the parsing to the workers, until a record is
    // too long to cut out.
    {
      std::lock_guard lock(mu_);
      pieces_ = reader_.Pieces();
    }
    PieceSource* pieces = pieces_;
    for (;;) {
      auto batch = std::make_unique<Batch>();
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || InFlight() < limit; });
        if (stopping_) return;
        if (!free_.empty()) {
          batch->rows = std::move(free_.back());
          free_.pop_back();
        }
      }
      if (pieces != nullptr) Cut(*batch, pieces);
      if (!batch->piece && !batch->last) {
        batch->rows.resize(options_.batch_rows);
        Fill(*batch, stop);
      }
      if (stop.stop_requested()) return;
      const bool last = batch->last;
      {
        std::lock_guard lock(mu_);
        if (batch->count == 0 && !batch->piece) batch->prepared = true;  // nothing to prepare
        batches_.push_back(std::move(batch));
      }
      cv_.notify_all();
      if (last) return;
    }
  }

  // The batch's records as a piece; pieces is cleared when the rest is read row by row.
  void Cut(Batch& batch, PieceSource*& pieces) {
    Piece piece;
    try {
      auto cut = pieces->NextPiece(piece, options_.batch_bytes, options_.batch_rows);
      if (!cut) {
        batch.read_error = cut.error();
        batch.last = true;
      } else if (*cut == PieceSource::Cut::kEnd) {
        batch.last = true;
      } else if (*cut == PieceSource::Cut::kRowByRow) {
        pieces = nullptr;
      } else {
        batch.piece = std::move(piece);
      }
    } catch (const std::exception& e) {
      batch.read_error = util::Errorf("error reading data: %s", e.what());
      batch.last = true;
    }
  }

  void Fill(Batch& batch, const std::stop_token& stop) {
    std::size_t bytes = 0;
    try {
      while (batch.count < options_.batch_rows && bytes < options_.batch_bytes && !stop.stop_requested()) {
        auto got = reader_.Next(batch.rows[batch.count]);
        if (!got) {
          batch.read_error = got.error();
          batch.last = true;
          return;
        }
        if (!*got) {
          batch.last = true;
          return;
        }
        for (const auto& cell : batch.rows[batch.count]) bytes += cell.size();
        ++batch.count;
      }
    } catch (const std::exception& e) {
      batch.read_error = util::Errorf("error reading data: %s", e.what());
      batch.last = true;
    }
  }

  void Work() {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || NextUntaken() != nullptr; });
        if (stopping_) return;
        batch = NextUntaken();
        batch->taken = true;
      }
      util::Result<Prepared> result = Prepared{};
      util::Error parse_error;
      try {
        if (batch->piece) parse_error = pieces_->ParsePiece(*batch->piece, batch->rows, batch->count);
        if (batch->count > 0) result = prepare_(std::span<Cells>(batch->rows.data(), batch->count));
      } catch (const std::exception& e) {
        result = util::Fail(util::Errorf("error preparing data: %s", e.what()));
      }
      {
        std::lock_guard lock(mu_);
        if (parse_error) batch->read_error = std::move(parse_error);
        batch->piece.reset();
        batch->result = std::move(result);
        batch->prepared = true;
      }
      cv_.notify_all();
    }
  }

  Batch* NextUntaken() {
    for (auto& b : batches_) {
      if (!b->taken && !b->prepared) return b.get();
    }
    return nullptr;
  }

  TableReader& reader_;
  PieceSource* pieces_ = nullptr;  // set by the reading thread before its first batch
  Prepare prepare_;
  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch>> batches_;  // read and not yet handed over, in order
  std::vector<std::vector<Cells>> free_;        // row buffers to reuse
  bool stopping_ = false;
  bool ended_ = false;
  util::Error error_;
  std::vector<std::jthread> workers_;
  std::jthread reader_thread_;  // last: started once the rest exists
};

}  // namespace dataimport
