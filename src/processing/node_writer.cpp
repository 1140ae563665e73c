#include "processing/node_writer.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "dbtools/bulk_settings.hpp"
#include "dbtools/driver.hpp"
#include "dbtools/memory_table.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// Built batches waiting in memory before they are written together; at most this many
// databases are attached at once.
constexpr std::size_t kBatchesPerWrite = 8;

}  // namespace

struct NodeTableWriter::Job {
  Job(std::string t, bool c, BatchWriter w, std::size_t n, BatchWriter::RowBinder b)
      : table(std::move(t)), clear(c), writer(std::move(w)), rows(n), bind(std::move(b)) {}

  std::string table;
  bool clear = false;  // empties the table; no rows
  std::string create;  // the table's definition
  BatchWriter writer;
  std::size_t rows = 0;
  BatchWriter::RowBinder bind;
  bool built = false;
  util::Error err;
  dbtools::MemoryTable mem;  // the rows, once built

  void Build() {
    auto table = dbtools::MemoryTable::Build(
        create, [&](sqlite3* db) { return writer.RunOnConnection(db, rows, bind, {}, 256); });
    if (!table) {
      err = table.error();
      return;
    }
    mem = std::move(*table);
  }
};

NodeTableWriter::NodeTableWriter(dbtools::Pool db) : db_(std::move(db)) {}

NodeTableWriter::~NodeTableWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queued_.clear();
  }
  cv_.notify_all();
  workers_.clear();  // joins
}

void NodeTableWriter::Work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;
      job = std::move(queued_.front());
      queued_.pop_front();
    }
    job->Build();
    {
      std::lock_guard lock(mu_);
      job->bind = nullptr;  // releases what the rows were read from
      job->built = true;
    }
    cv_.notify_all();
  }
}

void NodeTableWriter::Clear(const std::string& table) {
  auto job = std::make_shared<Job>(table, true, BatchWriter::ForInsert({}, 1), 0, nullptr);
  job->built = true;
  std::lock_guard lock(mu_);
  // Rows queued for the table would be deleted with it.
  std::erase_if(jobs_, [&](const auto& j) { return j->table == table; });
  std::erase_if(queued_, [&](const auto& j) { return j->table == table; });
  jobs_.push_back(std::move(job));
}

void NodeTableWriter::Add(const std::string& table, const BatchWriter& writer, std::size_t rows,
                          BatchWriter::RowBinder bind) {
  if (rows == 0) return;
  auto job = std::make_shared<Job>(table, false, writer, rows, std::move(bind));
  // Inside a transaction of the caller's (a connection pinned to this thread) the rows are
  // inserted directly: images attached there stay attached until it ends.
  bool direct = false;
  if (auto conn = db_.Acquire(NeverCancelled())) direct = sqlite3_get_autocommit(conn->Handle()) == 0;
  auto create =
      db_.QueryRow(NeverCancelled(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
  if (!direct && create && !create->empty() && !create->at(0).IsNull()) {
    job->create = create->at(0).AsText();
  }
  std::lock_guard lock(mu_);
  jobs_.push_back(job);
  if (job->create.empty()) {
    // Not a table the database describes: the rows are inserted directly, which
    // reports what is wrong with it.
    job->built = true;
    return;
  }
  queued_.push_back(job);
  if (workers_.empty()) {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }
  cv_.notify_all();
}

// One transaction on one connection: the batches' tables attached, then every job in
// order.
util::Error NodeTableWriter::Write(std::vector<std::shared_ptr<Job>> jobs, const Extra& extra) {
  auto conn = db_.Acquire(NeverCancelled());
  if (!conn) return conn.error();
  sqlite3* db = conn->Handle();
  // The written pages spill to the file as they come instead of all staying in memory
  // until the commit.
  const dbtools::BulkSettings bulk(db, {.cache_kib = 4096, .temp_in_file = false, .no_mmap = false});
  dbtools::AttachedTables attached(db);
  std::vector<std::string> schemas;
  util::Error err;
  for (auto& job : jobs) {
    if (job->err) {
      err = util::WrapErr(job->err, "error executing query (%s)", job->writer.Head());
    } else if (!job->mem.Empty()) {
      auto schema = attached.Attach(job->mem);
      if (!schema)
        err = schema.error();
      else
        schemas.push_back(std::move(*schema));
    }
    if (err) return err;
  }
  // Within a transaction of the caller's the writes are a savepoint of it.
  const bool nested = sqlite3_get_autocommit(db) == 0;
  if ((err = dbtools::ExecRaw(db, nested ? "SAVEPOINT node_tables" : "BEGIN"))) return err;
  if (extra) err = extra(db);
  std::size_t image = 0;
  for (const auto& job : jobs) {
    if (err) break;
    if (job->clear) {
      // Qualified: a connection whose schema predates the table would otherwise find it in
      // an attached image of the same name.
      const std::string sql = util::Format("DELETE FROM main.%s", QuoteName(job->table));
      if ((err = dbtools::ExecRaw(db, sql))) err = util::Errorf("error clearing data from '%s' : %w", job->table, err);
    } else if (job->create.empty()) {
      err = job->writer.RunOnConnection(db, job->rows, job->bind);
    } else {
      const std::string sql = util::Format("INSERT INTO main.%s SELECT * FROM %s.%s", QuoteName(job->table),
                                           schemas[image++], QuoteName(job->table));
      err = ExecQuery(db, sql);
    }
  }
  if (err) {
    if (nested) (void)dbtools::ExecRaw(db, "ROLLBACK TO node_tables");
    (void)dbtools::ExecRaw(db, nested ? "RELEASE node_tables" : "ROLLBACK");
  } else if ((err = dbtools::ExecRaw(db, nested ? "RELEASE node_tables" : "COMMIT"))) {
    err = util::WrapErr(err, "error committing transaction");
  }
  return err;
}

util::Error NodeTableWriter::WriteSome() {
  std::vector<std::shared_ptr<Job>> ready;
  {
    std::lock_guard lock(mu_);
    std::size_t images = 0, n = 0;
    while (n < jobs_.size() && jobs_[n]->built) {
      if (!jobs_[n]->mem.Empty() && ++images > kBatchesPerWrite) break;
      ++n;
    }
    if (images < kBatchesPerWrite) return {};
    ready.assign(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
    jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return Write(std::move(ready), {});
}

util::Error NodeTableWriter::WriteAll(const Extra& extra) {
  // The extra work needs no batch: it runs while the last ones are still being built.
  if (extra) {
    if (util::Error e = Write({}, extra)) return e;
  }
  for (;;) {
    std::vector<std::shared_ptr<Job>> batch;
    {
      std::unique_lock lock(mu_);
      if (jobs_.empty()) return {};
      std::size_t images = 0, n = 0;
      while (n < jobs_.size()) {
        cv_.wait(lock, [&] { return jobs_[n]->built; });
        if (!jobs_[n]->mem.Empty() && images == kBatchesPerWrite) break;
        if (!jobs_[n]->mem.Empty()) ++images;
        ++n;
      }
      batch.assign(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
      jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (util::Error e = Write(std::move(batch), {})) return e;
  }
}

}  // namespace processing
