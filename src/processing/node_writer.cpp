#include "processing/node_writer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "dbtools/driver.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// Built batches waiting in memory before they are written together; at most this many
// databases are attached at once.
constexpr std::size_t kBatchesPerWrite = 8;

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

util::Error ExecRaw(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    util::Error e(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return e;
  }
  return {};
}

std::string BatchSchema(std::size_t i) { return util::Format("ov_node_rows_%d", i); }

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
  // The in-memory database holding the rows; its image is lent to the writing
  // connection, which must let go of it before the database closes.
  Connection mem{nullptr, sqlite3_close_v2};
  unsigned char* image = nullptr;
  sqlite3_int64 size = 0;

  // Inserts the rows into a new in-memory database whose pages lie in one buffer, which
  // the writing connection then reads without a copy. A small page cache moves the
  // pages into that buffer as they fill, so the rows take their room about once.
  void Build() {
    sqlite3* db = nullptr;
    // Only this worker uses the connection: no locking per call.
    const int rc =
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    mem.reset(db);
    if (rc != SQLITE_OK) {
      err = util::Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      return;
    }
    if (sqlite3_deserialize(db, "main", nullptr, 0, 0,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
      err = util::Error(sqlite3_errmsg(db));
      return;
    }
    sqlite3_int64 limit = std::numeric_limits<sqlite3_int64>::max() / 4;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
    if ((err = dbtools::ConnectHook(db))) return;
    if ((err = ExecRaw(db, "PRAGMA journal_mode = OFF"))) return;
    if ((err = ExecRaw(db, "PRAGMA cache_size = -2048"))) return;
    if ((err = ExecRaw(db, create))) return;
    if ((err = ExecRaw(db, "BEGIN"))) return;
    if ((err = writer.RunOnConnection(db, rows, bind, {}, 256))) return;
    if ((err = ExecRaw(db, "COMMIT"))) return;
    image = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!image) err = util::Error("node table rows not held in memory");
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
  auto create =
      db_.QueryRow(NeverCancelled(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
  if (create && !create->empty() && !create->at(0).IsNull()) {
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

// One transaction on one connection: the batches' images attached, then every job in
// order.
util::Error NodeTableWriter::Write(std::vector<std::shared_ptr<Job>> jobs, const Extra& extra) {
  auto conn = db_.Acquire(NeverCancelled());
  if (!conn) return conn.error();
  sqlite3* db = conn->Handle();
  std::vector<std::string> attached;
  // The images stay lent until every one is detached; one that cannot be detached is
  // never freed.
  auto detach = [&] {
    bool detached = true;
    for (const auto& schema : attached) detached = !ExecRaw(db, "DETACH " + schema) && detached;
    if (!detached) {
      for (auto& job : jobs) (void)job->mem.release();
    }
  };
  util::Error err;
  for (auto& job : jobs) {
    if (err) break;
    if (job->err) {
      err = util::WrapErr(job->err, "error executin query (%s)", job->writer.Head());
    } else if (job->image) {
      const std::string schema = BatchSchema(attached.size());
      if (!(err = ExecRaw(db, util::Format("ATTACH ':memory:' AS %s", schema)))) {
        attached.push_back(schema);
        if (sqlite3_deserialize(db, schema.c_str(), job->image, job->size, job->size, SQLITE_DESERIALIZE_READONLY) !=
            SQLITE_OK) {
          err = util::Error(sqlite3_errmsg(db));
        }
      }
    }
  }
  if (!err) err = ExecRaw(db, "BEGIN");
  if (!err) {
    if (extra) err = extra(db);
    std::size_t image = 0;
    for (const auto& job : jobs) {
      if (err) break;
      if (job->clear) {
        const std::string sql = util::Format("DELETE FROM %s", QuoteName(job->table));
        if ((err = ExecRaw(db, sql))) err = util::Errorf("error clearing data from '%s' : %w", job->table, err);
      } else if (job->create.empty()) {
        err = job->writer.RunOnConnection(db, job->rows, job->bind);
      } else {
        const std::string sql = util::Format("INSERT INTO main.%s SELECT * FROM %s.%s", QuoteName(job->table),
                                             BatchSchema(image++), QuoteName(job->table));
        if ((err = ExecRaw(db, sql))) err = util::WrapErr(err, "error executin query (%s)", sql);
      }
    }
    if (err) {
      (void)ExecRaw(db, "ROLLBACK");
    } else if ((err = ExecRaw(db, "COMMIT"))) {
      err = util::WrapErr(err, "error committing transaction");
    }
  }
  detach();
  return err;
}

util::Error NodeTableWriter::WriteSome() {
  std::vector<std::shared_ptr<Job>> ready;
  {
    std::lock_guard lock(mu_);
    std::size_t images = 0, n = 0;
    while (n < jobs_.size() && jobs_[n]->built) {
      if (jobs_[n]->image && ++images > kBatchesPerWrite) break;
      ++n;
    }
    if (images < kBatchesPerWrite) return {};
    ready.assign(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
    jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return Write(std::move(ready), {});
}

util::Error NodeTableWriter::WriteAll(const Extra& extra) {
  bool first = true;
  for (;;) {
    std::vector<std::shared_ptr<Job>> batch;
    {
      std::unique_lock lock(mu_);
      if (jobs_.empty() && !(first && extra)) return {};
      std::size_t images = 0, n = 0;
      while (n < jobs_.size()) {
        cv_.wait(lock, [&] { return jobs_[n]->built; });
        if (jobs_[n]->image && images == kBatchesPerWrite) break;
        if (jobs_[n]->image) ++images;
        ++n;
      }
      batch.assign(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
      jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (util::Error e = Write(std::move(batch), first ? extra : Extra())) return e;
    first = false;
  }
}

}  // namespace processing
