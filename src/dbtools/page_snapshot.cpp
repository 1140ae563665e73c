/*
 * Reads a consistent byte image of a database, including one in WAL mode. Begin starts a read
 * transaction on a pool connection and, for a logged database, records for each page the log frame
 * that holds its version in that state, or 0 when the file holds it. Writers are paused only when
 * commits keep landing while the read starts. ReadAt serves byte ranges from the database file or,
 * page by page, from the log, through their VFS handles. End rolls the transaction back, and the
 * open transaction is what keeps the recorded frames readable.
 */
#include "dbtools/page_snapshot.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "dbtools/wal_index.hpp"
#include "util/format.hpp"

namespace dbtools {

namespace {

// Attempts to start while commits go on before writers are paused for one.
constexpr int kAttemptsWithoutPause = 8;
// The log's layout (SQLite's file format): a header, then frames of a header and a page.
constexpr std::int64_t kLogHeaderSize = 32;
constexpr std::int64_t kFrameHeaderSize = 24;

// A read inside BEGIN starts the read transaction that keeps its state until it ends.
util::Error StartReading(const util::Context& ctx, Conn& conn) {
  // When the read fails, the connection is rolled back so it is left outside a transaction; the
  // read's error is returned rather than the rollback's.
  if (auto r = conn.Exec(ctx, "BEGIN"); !r) return r.error();
  if (auto r = conn.QueryRow(ctx, "SELECT count(*) FROM sqlite_master"); !r) {
    (void)conn.Exec(ctx, "ROLLBACK");
    return r.error();
  }
  return {};
}

util::Result<std::int64_t> PragmaInt(const util::Context& ctx, Conn& conn, std::string_view sql) {
  auto row = conn.QueryRow(ctx, sql);
  if (!row) return util::Fail(row.error());
  if (row->empty()) return util::Fail(util::Error(util::Format("%s answered nothing", sql)));
  return row->front().AsInt();
}

util::Result<sqlite3_file*> FileOf(sqlite3* db, int op) {
  sqlite3_file* file = nullptr;
  const int rc = sqlite3_file_control(db, "main", op, &file);
  // A null handle or one without methods means the file is not open; it is reported as
  // SQLITE_ERROR when the call itself succeeded.
  if (rc != SQLITE_OK || !file || !file->pMethods) {
    return util::Fail(util::Error("the database's files are not open", rc == SQLITE_OK ? SQLITE_ERROR : rc));
  }
  return file;
}

}  // namespace

util::Result<PageSnapshot> PageSnapshot::Begin(const util::Context& ctx, Pool& pool) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return util::Fail(conn.error());
  // A read opens the log and its index on this connection.
  if (auto r = conn->QueryRow(ctx, "SELECT count(*) FROM sqlite_master"); !r) return util::Fail(r.error());
  auto mode = conn->QueryRow(ctx, "PRAGMA journal_mode");
  if (!mode) return util::Fail(mode.error());
  // Any mode other than wal, including an empty answer, is treated as having no log.
  const bool logged = !mode->empty() && mode->front().AsText() == "wal";
  auto db_file = FileOf(conn->Handle(), SQLITE_FCNTL_FILE_POINTER);
  if (!db_file) return util::Fail(db_file.error());
  // The connection moves into the snapshot here; reader refers to it from now on.
  PageSnapshot snap(std::move(*conn), *db_file);
  Conn& reader = *snap.conn_;

  WalIndexHeader header;
  std::uint32_t backfilled = 0;
  std::optional<WalIndex> index;
  if (!logged) {
    // Without a log, the read transaction's shared lock keeps commits out.
    if (util::Error err = StartReading(ctx, reader)) return util::Fail(err);
  } else {
    auto opened = WalIndex::Of(reader.Handle());
    if (!opened) return util::Fail(opened.error());
    index.emplace(*opened);
    // The transaction's state is the last commit when no commit lands while it starts:
    // then the index header is the same before and after, and tells the state's frames.
    for (int attempt = 0;; ++attempt) {
      std::optional<Tx> paused;
      // From the ninth attempt on, an immediate transaction holds writers while the read starts,
      // so no commit can land between the two header reads.
      if (attempt >= kAttemptsWithoutPause) {
        auto writer = pool.BeginImmediate(ctx);
        if (!writer) return util::Fail(util::WrapErr(writer.error(), "error pausing writers for a snapshot"));
        paused.emplace(std::move(*writer));
      }
      auto before = index->Header();
      if (!before) return util::Fail(before.error());
      if (util::Error err = StartReading(ctx, reader)) return util::Fail(err);
      auto copied = index->Backfilled();
      auto after = index->Header();
      if (paused) {
        // Writers are released before the error checks, so a failed read of the index never leaves
        // them paused.
        if (util::Error err = paused->Rollback()) return util::Fail(err);
      }
      if (!copied) return util::Fail(copied.error());
      if (!after) return util::Fail(after.error());
      // If the header bytes are unchanged, no commit landed while the read started. Otherwise the
      // read is rolled back and the loop tries again.
      if (before->bytes == after->bytes) {
        header = *after;
        backfilled = *copied;
        break;
      }
      if (auto r = reader.Exec(ctx, "ROLLBACK"); !r) return util::Fail(r.error());
      if (util::Error err = ctx.Err()) return util::Fail(err);
    }
  }

  auto page_size = PragmaInt(ctx, reader, "PRAGMA page_size");
  if (!page_size) return util::Fail(page_size.error());
  auto pages = PragmaInt(ctx, reader, "PRAGMA page_count");
  if (!pages) return util::Fail(pages.error());
  snap.page_size_ = *page_size;
  snap.pages_ = *pages;

  // Frames up to the copied count are in the file already; the later ones of the state
  // stay in the log, which the transaction keeps from being restarted.
  if (logged && header.max_frame > backfilled) {
    // The index must agree with page_count; a mismatch is reported as corruption instead of being
    // read.
    if (header.pages != static_cast<std::uint32_t>(snap.pages_)) {
      return util::Fail(util::Error(util::Format("the log index counts %d pages where the database has %d",
                                                 static_cast<std::int64_t>(header.pages), snap.pages_),
                                    SQLITE_CORRUPT));
    }
    auto frame_pages = index->FramePages(backfilled, header.max_frame);
    if (!frame_pages) return util::Fail(frame_pages.error());
    auto log_file = FileOf(reader.Handle(), SQLITE_FCNTL_JOURNAL_POINTER);
    if (!log_file) return util::Fail(log_file.error());
    snap.log_file_ = *log_file;
    snap.frames_.assign(static_cast<std::size_t>(snap.pages_), 0);
    for (std::size_t i = 0; i < frame_pages->size(); ++i) {
      const std::uint32_t page = (*frame_pages)[i];
      // frames_[p - 1] holds page p's frame, and later frames overwrite earlier ones. With
      // backfilled 10 and frame pages {3, 5, 3} for frames 11..13, page 3 gets frame 13 and page 5
      // gets frame 12.
      if (page >= 1 && page <= snap.pages_) snap.frames_[page - 1] = backfilled + 1 + static_cast<std::uint32_t>(i);
    }
  }
  return snap;
}

util::Error PageSnapshot::Read(sqlite3_file* file, char* to, std::size_t n, std::int64_t offset) const {
  // Reads are split into parts of at most 2^30 bytes, because xRead takes an int count.
  constexpr std::size_t kMaxRead = std::size_t{1} << 30;
  while (n > 0) {
    const std::size_t part = std::min(n, kMaxRead);
    const int rc = file->pMethods->xRead(file, to, static_cast<int>(part), offset);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      return util::Error(util::Format("the database ended before byte %d", offset + static_cast<std::int64_t>(part)),
                         rc);
    }
    if (rc != SQLITE_OK) return util::Error(util::Format("error reading the database at byte %d", offset), rc);
    to += part;
    n -= part;
    offset += static_cast<std::int64_t>(part);
  }
  return {};
}

util::Result<std::size_t> PageSnapshot::ReadAt(std::span<char> buf, std::int64_t offset) const {
  if (!conn_) return util::Fail(util::Error("the snapshot has ended"));
  // The range is clipped to Size() and starts no lower than 0; past the end, the result is 0
  // bytes.
  const std::int64_t end = std::min(Size(), offset + static_cast<std::int64_t>(buf.size()));
  std::int64_t at = std::max<std::int64_t>(offset, 0);
  while (at < end) {
    const std::int64_t page = at / page_size_;
    const std::uint32_t frame = frames_.empty() ? 0 : frames_[static_cast<std::size_t>(page)];
    std::int64_t n = 0;
    util::Error err;
    if (frame != 0) {
      const std::int64_t within = at - page * page_size_;
      n = std::min(page_size_ - within, end - at);
      // Frame f's page starts after the 32-byte log header, f - 1 whole frames and its own 24-byte
      // header. With page size 4096, frame 3 and within 100, that is 32 + 2 * 4120 + 24 + 100 =
      // 8396.
      const std::int64_t from = kLogHeaderSize + (frame - 1) * (page_size_ + kFrameHeaderSize) + kFrameHeaderSize + within;
      err = Read(log_file_, buf.data() + (at - offset), static_cast<std::size_t>(n), from);
    } else {
      // The run of following pages that the file holds, read at once.
      std::int64_t next = page + 1;
      while (!frames_.empty() && next < pages_ && next * page_size_ < end && frames_[static_cast<std::size_t>(next)] == 0) {
        ++next;
      }
      // Without a frame map, the rest of the range is one read from the file; otherwise the run
      // stops at the next page the log holds.
      n = (frames_.empty() ? end : std::min(next * page_size_, end)) - at;
      err = Read(db_file_, buf.data() + (at - offset), static_cast<std::size_t>(n), at);
    }
    if (err) return util::Fail(err);
    at += n;
  }
  return static_cast<std::size_t>(std::max<std::int64_t>(end - offset, 0));
}

std::int64_t PageSnapshot::PagesInLog() const {
  // The number of pages whose bytes come from the log rather than the file.
  return std::count_if(frames_.begin(), frames_.end(), [](std::uint32_t f) { return f != 0; });
}

util::Error PageSnapshot::End() {
  if (!conn_) return {};
  util::Error err;
  // Runs under a background context because End takes none; the connection is released even when
  // the rollback fails, and a second call returns no error.
  if (auto r = conn_->Exec(util::Context::Background(), "ROLLBACK"); !r) err = r.error();
  conn_.reset();
  return err;
}

}  // namespace dbtools
