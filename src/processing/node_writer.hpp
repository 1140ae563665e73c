#pragma once

// Node-table writes queued during an evaluation and carried out together: each batch of
// rows is inserted on a worker thread into a private in-memory database holding a table
// of the same definition, then copied into the project's table (a record-for-record
// transfer). Several batches, the emptying of their tables and other work share one
// transaction. The tables end up as running the writes in the order they were queued
// would leave them. Inside a transaction the calling thread holds (a pinned connection)
// the writes are savepoints of it and the rows are inserted directly.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbtools/pool.hpp"
#include "processing/sql.hpp"
#include "util/error.hpp"

struct sqlite3;

namespace processing {

class NodeTableWriter {
 public:
  explicit NodeTableWriter(dbtools::Pool db);
  // Waits for the workers; writes not carried out are dropped.
  ~NodeTableWriter();
  NodeTableWriter(const NodeTableWriter&) = delete;
  NodeTableWriter& operator=(const NodeTableWriter&) = delete;

  // Queues the emptying of a node table.
  void Clear(const std::string& table);
  // Queues `rows` rows for `table` through `writer` (an insert). `bind` runs on a worker
  // thread: it may only read data that no one changes until the rows are written.
  void Add(const std::string& table, const BatchWriter& writer, std::size_t rows, BatchWriter::RowBinder bind);

  // Work run on the writing connection inside a transaction.
  using Extra = std::function<util::Error(sqlite3* db)>;
  // Carries out the queued writes once enough batches are built to be worth a
  // transaction; does nothing otherwise.
  util::Error WriteSome();
  // Runs `extra` in a transaction of its own, then waits for every batch and carries out
  // all queued writes.
  util::Error WriteAll(const Extra& extra = {});

 private:
  struct Job;
  void Work();
  util::Error Write(std::vector<std::shared_ptr<Job>> jobs, const Extra& extra);

  dbtools::Pool db_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> jobs_;    // in the order queued, until written
  std::deque<std::shared_ptr<Job>> queued_;  // waiting for a worker
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace processing
