#pragma once

// SQLite connection pool of the "sqlite3_custom" driver.
//
// Usage:
//
//   util::Result<dbtools::Pool> pool = dbtools::Pool::Open("/tmp/project.db");  // connects lazily
//   pool->SetMaxOpenConns(8);
//
//   // One statement, values bound to "?" in order:
//   auto res = pool->Exec(ctx, "UPDATE t SET v = ? WHERE id = ?", {2.5, 7});
//
//   // Reading rows (the pool connection is held until `rows` is destroyed):
//   auto rows = pool->Query(ctx, "SELECT id, name FROM t WHERE k = ?", {"x"});
//   if (!rows) return rows.error();
//   while (rows->Next()) { std::int64_t id = rows->Int(0); std::string name = rows->Text(1); }
//   if (util::Error e = rows->Err()) return e;
//
//   // A single row: dbtools::ErrNoRows() when there is none.
//   auto row = pool->QueryRow(ctx, "SELECT count(*) FROM t");   // row->at(0).AsInt()
//
//   // A transaction holds one pooled connection for its whole life; statements
//   // prepared on it are reused for per-row work:
//   auto tx = pool->Begin(ctx);                 // "BEGIN"; BeginImmediate() for "BEGIN IMMEDIATE"
//   auto ins = tx->Prepare("INSERT INTO t(id, name) VALUES (?, ?)");
//   for (...) if (auto r = ins->Exec(ctx, {id, name}); !r) return r.error();
//   ins->Finalize();                            // or let it go out of scope before Commit
//   if (util::Error e = tx->Commit()) return e;  // a Tx destroyed unfinished rolls back
//
// Every connection is opened read-write in serialized mode, never creating the file,
// with a busy timeout of 5000 ms, "PRAGMA locking_mode = NORMAL;",
// "PRAGMA synchronous = NORMAL;" (OFF for a working copy, see SetWorkingCopy),
// "PRAGMA trusted_schema=OFF", a page cache of
// PageCacheBytes() ("PRAGMA cache_size"), temporary tables in memory
// ("PRAGMA temp_store = MEMORY"), reads through a memory map of up to 4 GB
// ("PRAGMA mmap_size"), and then the connection hook (collation UTF8CI and
// the custom SQL functions). A hook failure closes the connection and fails the
// request that needed it.
//
// Each Prepare/Exec/Query text must hold exactly one statement; a second statement
// is an error. RunScript executes a text of several statements on purpose.
//
// Cancellation: a running statement checks its util::Context through a progress
// handler; once the context is done the statement stops and fails with the
// context's error (util::Canceled(), util::DeadlineExceeded() or the cause given).
//
// Threads: a Pool handle may be copied and used from any thread. Conn, Tx, Stmt
// and Rows belong to one thread at a time. A Stmt or Rows made from a Conn or Tx
// must be destroyed before that Conn or Tx ends.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace dbtools {

// The one driver name under which databases are opened.
inline constexpr std::string_view kDriverName = "sqlite3_custom";

// Busy timeout of every connection.
inline constexpr int kBusyTimeoutMs = 5000;

// The page cache each connection may fill: enough to hold the tables of a project of a
// million items, so that large updates do not spill pages before they commit. Pages
// are taken as they are read, so a small project uses little of it.
inline constexpr std::int64_t kDefaultPageCacheBytes = std::int64_t{256} << 20;
// The page cache of connections opened from now on; 0 or less keeps SQLite's default.
void SetPageCacheBytes(std::int64_t bytes);
std::int64_t PageCacheBytes();

// "sql: no rows in result set": returned by QueryRow when the result is empty.
const util::Error& ErrNoRows();
// "sql: database is closed": every request on a closed pool.
const util::Error& ErrPoolClosed();
// "sql: database file was removed or replaced": a new connection found another file (or
// none) at the pool's path than the one the pool was opened on.
const util::Error& ErrDatabaseFileChanged();

// An SQL value: NULL, INTEGER, REAL, TEXT or BLOB.
class Value {
 public:
  enum class Type { Null, Integer, Real, Text, Blob };
  struct BlobBytes {
    std::string bytes;
    friend bool operator==(const BlobBytes&, const BlobBytes&) = default;
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  static Value Blob(std::string bytes) {
    Value v;
    v.v_ = BlobBytes{std::move(bytes)};
    return v;
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }

  // Conversions in SQLite's manner: NULL gives 0 / "", REAL truncates to
  // INTEGER, numbers become their SQLite text, TEXT and BLOB give their bytes;
  // text that is not a number gives 0.
  std::int64_t AsInt() const;
  double AsReal() const;
  std::string AsText() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, BlobBytes> v_;
};

using Args = std::span<const Value>;

struct ExecResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

struct PoolStats {
  int max_open = 0;  // 0: no limit
  int open = 0;      // physical connections, in use or idle
  int in_use = 0;
  int idle = 0;
};

namespace detail {
struct Connection;
struct PoolState;
}  // namespace detail

class Rows;
class Conn;

// A statement prepared on one connection. Exec and Query reset it and bind the
// arguments afresh, so one Stmt serves any number of rows.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  util::Result<ExecResult> Exec(const util::Context& ctx, std::initializer_list<Value> args = {});
  util::Result<ExecResult> Exec(const util::Context& ctx, Args args);
  // The returned Rows borrows this statement: use it before the next Exec/Query.
  util::Result<Rows> Query(const util::Context& ctx, std::initializer_list<Value> args = {});
  util::Result<Rows> Query(const util::Context& ctx, Args args);

  int ParamCount() const;
  void Finalize();
  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  friend class Rows;
  friend util::Result<Stmt> PrepareOn(detail::Connection* conn, std::string_view sql);
  util::Error Start(Args args);
  detail::Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A cursor over a statement's result rows.
class Rows {
 public:
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  // Moves to the next row: false at the end or on failure (then Err() tells).
  bool Next();
  util::Error Err() const { return err_; }

  int ColumnCount() const;
  std::string ColumnName(int i) const;
  Value::Type ColumnType(int i) const;  // storage class of the current row's value
  bool IsNull(int i) const;
  std::int64_t Int(int i) const;
  double Real(int i) const;
  std::string Text(int i) const;           // TEXT or BLOB bytes; "" for NULL
  std::string_view TextView(int i) const;  // valid until the next call on this Rows
  Value Get(int i) const;
  std::vector<Value> Values() const;  // the whole current row

  // Releases the statement (and the pooled connection a pool query holds).
  void Close();

 private:
  friend class Stmt;
  friend class Pool;
  friend class Conn;
  friend class Tx;
  Rows() = default;
  util::Context ctx_ = util::Context::Background();
  Stmt* stmt_ = nullptr;
  std::unique_ptr<Stmt> owned_;
  std::unique_ptr<Conn> conn_;  // set when the rows hold a pool connection
  util::Error err_;
  bool done_ = false;
};

class Tx;

// One dedicated connection taken from a pool; given back on destruction. Any
// transaction left open on it is rolled back when it goes back.
class Conn {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  util::Result<Stmt> Prepare(std::string_view sql);
  util::Result<ExecResult> Exec(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args = {});
  util::Result<ExecResult> Exec(const util::Context& ctx, std::string_view sql, Args args);
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args = {});
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, Args args);
  util::Result<std::vector<Value>> QueryRow(const util::Context& ctx, std::string_view sql,
                                            std::initializer_list<Value> args = {});
  util::Result<std::vector<Value>> QueryRow(const util::Context& ctx, std::string_view sql, Args args);
  // Runs every statement of the text in order; stops at the first failure.
  util::Error RunScript(const util::Context& ctx, std::string_view sql);

  sqlite3* Handle() const;
  // Gives the connection back to the pool now.
  void Release();
  // The commit mark (Pool::CommitMark) of the snapshot this connection reads in a transaction
  // begun by Pool::BeginSnapshot, while it has written nothing to the main database; nullopt
  // otherwise.
  std::optional<std::int64_t> SnapshotMark() const;

 private:
  friend class Pool;
  friend class Tx;
  Conn(std::shared_ptr<detail::PoolState> pool, detail::Connection* conn, bool borrowed = false)
      : pool_(std::move(pool)), conn_(conn), borrowed_(borrowed) {}
  std::shared_ptr<detail::PoolState> pool_;
  detail::Connection* conn_ = nullptr;
  bool borrowed_ = false;  // a pinned connection: its pin, not this handle, gives it back
};

// A transaction on one pooled connection, held until Commit or Rollback.
// Destroyed unfinished, it rolls back.
class Tx {
 public:
  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&&) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  util::Result<Stmt> Prepare(std::string_view sql) { return conn_.Prepare(sql); }
  util::Result<ExecResult> Exec(const util::Context& ctx, std::string_view sql,
                                std::initializer_list<Value> args = {}) {
    return conn_.Exec(ctx, sql, args);
  }
  util::Result<ExecResult> Exec(const util::Context& ctx, std::string_view sql, Args args) {
    return conn_.Exec(ctx, sql, args);
  }
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args = {}) {
    return conn_.Query(ctx, sql, args);
  }
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, Args args) {
    return conn_.Query(ctx, sql, args);
  }
  util::Result<std::vector<Value>> QueryRow(const util::Context& ctx, std::string_view sql,
                                            std::initializer_list<Value> args = {}) {
    return conn_.QueryRow(ctx, sql, args);
  }
  util::Result<std::vector<Value>> QueryRow(const util::Context& ctx, std::string_view sql, Args args) {
    return conn_.QueryRow(ctx, sql, args);
  }
  util::Error RunScript(const util::Context& ctx, std::string_view sql) { return conn_.RunScript(ctx, sql); }

  // "COMMIT" / "ROLLBACK"; the connection goes back to the pool either way.
  // "sql: transaction has already been committed or rolled back" after the first.
  util::Error Commit();
  util::Error Rollback();

  sqlite3* Handle() const { return conn_.Handle(); }
  // See Conn::SnapshotMark.
  std::optional<std::int64_t> SnapshotMark() const { return conn_.SnapshotMark(); }

 private:
  friend class Pool;
  friend class Conn;
  Tx(Conn conn, bool nested) : conn_(std::move(conn)), nested_(nested) {}
  util::Error Finish(bool commit);
  Conn conn_;
  bool done_ = false;
  bool nested_ = false;  // a savepoint inside the pinned transaction
};

// While it lives, every request of the thread that made it (Exec, Query, Acquire,
// Begin ...) on the pool runs on the pinned transaction's connection, so that work spread
// over many helpers commits or rolls back as one. A Begin under a pin opens a savepoint.
// Requests of other threads take other connections as before.
class ThreadPin {
 public:
  ThreadPin(ThreadPin&& other) noexcept;
  ThreadPin& operator=(ThreadPin&&) = delete;
  ThreadPin(const ThreadPin&) = delete;
  ThreadPin& operator=(const ThreadPin&) = delete;
  ~ThreadPin();

 private:
  friend class Pool;
  ThreadPin(std::shared_ptr<detail::PoolState> pool, detail::Connection* previous)
      : pool_(std::move(pool)), previous_(previous) {}
  std::shared_ptr<detail::PoolState> pool_;
  detail::Connection* previous_ = nullptr;  // the pin this one stands in for, restored after it
};

// Told of a write to a pool's main database (see Pool::SetMainWriteListener).
using MainWriteListener = std::function<void()>;

// While one lives, the commits of the calling thread are neither counted by
// Pool::MainCommits nor told to a listener, on every pool: for writes that change nothing
// the database's users see as its content (a cache or a scratch table written while
// answering a read, a sweep of leftovers).
class UncountedWrites {
 public:
  UncountedWrites();
  ~UncountedWrites();
  UncountedWrites(const UncountedWrites&) = delete;
  UncountedWrites& operator=(const UncountedWrites&) = delete;
};

// Prepares a new connection after it is opened; an error fails the request.
using ConnectHookFn = std::function<util::Error(sqlite3*)>;

// A pool of connections on one database file. Copies share the same pool.
class Pool {
 public:
  Pool() = default;

  // Opens a pool on the existing database file at path with the driver's connection
  // hook. Nothing is connected until the first request. No connection ever creates the
  // file: a missing file fails here (the cause is util::ErrNotExist()), and a new
  // connection fails with ErrDatabaseFileChanged() once the file at path was removed
  // or replaced (another device or inode) since the pool was opened.
  static util::Result<Pool> Open(const std::string& path);
  // For a new database: creates an empty file at path (readable by the user alone)
  // when there is none, then opens it as Open does.
  static util::Result<Pool> Create(const std::string& path);
  // Open with another hook (tests).
  static util::Result<Pool> OpenWithHook(const std::string& path, ConnectHookFn hook);

  bool valid() const { return static_cast<bool>(state_); }
  const std::string& Path() const;

  // How many transactions of the pool's connections committed writes to the main database
  // so far (temporary tables alone do not count): a change between two readings means
  // the database changed in between.
  std::int64_t MainCommits() const;
  // Tells listener, on the committing thread and outside any SQLite call, of every commit
  // that MainCommits counts and of every NoteMainWrite, before CommitMark shows it ended;
  // nullptr removes it. The listener must not use the connection that committed.
  void SetMainWriteListener(MainWriteListener listener);
  // Counts and tells a write to the main database that no commit shows: pages copied in
  // by SQLite's online backup.
  void NoteMainWrite();

  // The number of commits to the main database through the pool's connections so far,
  // counted by MainCommits or not; nullopt while one is under way (its listener included).
  // Snapshots started while the mark stayed the same see the same database.
  std::optional<std::int64_t> CommitMark() const;

  // Marks the database as a working copy that a crash of the machine may lose (a project's
  // temporary database, whose lasting form is the project file): connections opened from
  // now on skip the flushes to disk ("PRAGMA synchronous = OFF"). Call before the first
  // request.
  void SetWorkingCopy();

  // Maximum of open connections; n <= 0 means no limit (the default). Requests
  // beyond it wait for a connection to be given back.
  void SetMaxOpenConns(int n);
  // Connections kept open while idle (default 2); extra ones are closed.
  void SetMaxIdleConns(int n);
  PoolStats Stats() const;

  // Takes a connection (opening one when none is idle), waiting while the
  // maximum is reached; a done context stops the wait with its error.
  util::Result<Conn> Acquire(const util::Context& ctx);
  // Another connection than the thread's pinned one, without waiting: an idle one, or a new
  // one while under the maximum; nullopt when every connection is in use or opening one failed.
  std::optional<Conn> TryAcquire();
  // Opens a connection when needed and gives it back: proves the file opens.
  util::Error Ping(const util::Context& ctx);

  // Pins tx's connection to the calling thread (see ThreadPin); tx must come from this
  // pool and outlive the pin.
  ThreadPin PinThread(Tx& tx);
  // The same for a connection taken with Acquire, in a transaction begun on it.
  ThreadPin PinThread(Conn& conn);
  // Whether the calling thread has a pinned connection.
  bool Pinned() const;

  util::Result<Tx> Begin(const util::Context& ctx);           // "BEGIN"
  // "BEGIN" and a first read, so that the transaction's snapshot starts now; the connection
  // keeps the commit mark it started at when no commit was under way (Conn::SnapshotMark).
  util::Result<Tx> BeginSnapshot(const util::Context& ctx);
  // The same on a connection taken already (TryAcquire).
  util::Result<Tx> BeginSnapshot(const util::Context& ctx, Conn conn);
  util::Result<Tx> BeginImmediate(const util::Context& ctx);  // "BEGIN IMMEDIATE"

  util::Result<ExecResult> Exec(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args = {});
  util::Result<ExecResult> Exec(const util::Context& ctx, std::string_view sql, Args args);
  // The rows hold their pool connection until they are closed or destroyed.
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args = {});
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, Args args);
  util::Result<std::vector<Value>> QueryRow(const util::Context& ctx, std::string_view sql,
                                            std::initializer_list<Value> args = {});
  util::Result<std::vector<Value>> QueryRow(const util::Context& ctx, std::string_view sql, Args args);
  util::Error RunScript(const util::Context& ctx, std::string_view sql);

  // Refuses new requests, waits until every connection in use is given back and
  // closes them all. Later calls do nothing.
  util::Error Close();

 private:
  util::Result<Tx> BeginWith(const util::Context& ctx, std::string_view sql);
  util::Result<Conn> OpenCounted();
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace dbtools
