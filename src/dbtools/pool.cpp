/*
 * Pools SQLite connections to one database file and wraps them in statement, row, transaction and
 * connection handles that step with a cancellable context. Acquire takes an idle connection or
 * reserves a slot under the pool mutex and opens one outside it; releasing rolls back any open
 * transaction, then keeps the connection idle or closes it. A commit hook on every connection
 * counts commits to the main database, and the begun and ended counters give CommitMark, which
 * BeginSnapshot uses to tag a read snapshot. The pool's listener is told once the committing
 * statement has returned. A thread pin makes later acquires on that thread reuse the pinned
 * connection, and transactions begun on it become savepoints.
 */
#include "dbtools/pool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "dbtools/driver.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace dbtools {

namespace detail {

struct PoolState;

// One physical SQLite connection, heap-allocated in OpenConnection and freed by CloseConnection;
// its address is registered with the progress handler and commit hook, so it stays put while db is
// open.
struct Connection {
  sqlite3* db = nullptr;
  // The context of the statement being stepped, read by the progress handler.
  const util::Context* ctx = nullptr;
  // The pool, which counts and reports the commits that wrote to the main database.
  PoolState* pool = nullptr;
  // A counted commit whose listener was not told yet.
  bool unreported_write = false;
  // A commit of the main database begun and not yet seen to its end (see Pool::CommitMark).
  bool commit_under_way = false;
  // The commit mark at which this connection's read snapshot began (Pool::BeginSnapshot).
  std::optional<std::int64_t> snapshot_mark;
};

// Which file a path names: device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  // Equal only when both device and inode match, so a file put in place of the original under the
  // same path compares unequal.
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Shared through a shared_ptr by the Pool and every Conn; mu guards idle, open, in_use, max_open,
// max_idle, closed and pinned, while the commit counters are atomics read without it.
struct PoolState {
  std::string path;
  FileId file;  // the database file the pool was opened on
  ConnectHookFn hook;
  // Read only when a connection opens, so connections already open keep the synchronous setting
  // they started with.
  std::atomic<bool> working_copy{false};
  std::atomic<std::int64_t> main_commits{0};  // commits that wrote to the main database
  // Every commit to the main database, counted or not: begun in the commit hook, ended once
  // its statement returned.
  std::atomic<std::int64_t> commits_begun{0};
  // When it equals commits_begun, no commit to the main database is in flight; CommitMark depends
  // on reading this one before commits_begun.
  std::atomic<std::int64_t> commits_ended{0};
  // Guards only listener: TellMainWrite copies the pointer under it and calls the listener after
  // releasing it, so a listener may itself call SetMainWriteListener.
  std::mutex listener_mu;
  std::shared_ptr<const MainWriteListener> listener;
  mutable std::mutex mu;
  std::condition_variable cv;
  // Used as a stack: the connection released last is the first taken again.
  std::vector<Connection*> idle;
  int open = 0;  // physical connections, including those being opened
  int in_use = 0;
  // Zero means no limit (TakeLocked checks max_open > 0).
  int max_open = 0;
  // Lowered to max_open whenever either setter runs with a positive max_open.
  int max_idle = 2;
  // Once set, Acquire fails and every released connection is closed instead of kept idle.
  bool closed = false;
  // Per thread, a connection Acquire hands back as borrowed instead of taking one from the pool.
  std::map<std::thread::id, Connection*> pinned;

  ~PoolState();
};

}  // namespace detail

using detail::Connection;
using detail::PoolState;

// Returned by QueryRow when the query yields no row; being a single static object, callers can
// compare against it.
const util::Error& ErrNoRows() {
  static const util::Error e("sql: no rows in result set");
  return e;
}

const util::Error& ErrPoolClosed() {
  static const util::Error e("sql: database is closed");
  return e;
}

// Passed as the cause of the detailed error CheckIdentity builds.
const util::Error& ErrDatabaseFileChanged() {
  static const util::Error e("sql: database file was removed or replaced");
  return e;
}

namespace {

// Read by each OpenConnection, so a change applies only to connections opened afterwards.
std::atomic<std::int64_t> page_cache_bytes{kDefaultPageCacheBytes};

}  // namespace

void SetPageCacheBytes(std::int64_t bytes) { page_cache_bytes.store(bytes); }
std::int64_t PageCacheBytes() { return page_cache_bytes.load(); }

namespace {

// The progress handler runs roughly every 1000 virtual machine steps, which bounds how long a
// cancelled statement keeps running.
constexpr int kProgressOps = 1000;

// Bytes of the database file each connection reads through a memory map instead of its
// page cache: pages read are neither copied nor held once per connection, so a scan on
// a fresh connection touches no new memory. SQLite caps it at its build's maximum.
constexpr std::int64_t kMmapBytes = std::int64_t{4} << 30;

// A nonzero return interrupts the running statement with SQLITE_INTERRUPT; ctx is set only inside
// StepWith, so between steps the handler never interrupts.
int ProgressHandler(void* p) {
  auto* c = static_cast<Connection*>(p);
  return (c->ctx != nullptr && c->ctx->Done()) ? 1 : 0;
}

// Reads the message and code of the last failed call on the handle; extended codes are off, so the
// code is the primary one.
util::Error DbError(sqlite3* db) { return util::Error(sqlite3_errmsg(db), sqlite3_errcode(db)); }

// sqlite3_close_v2 defers the real close until remaining statements are finalized, so it does not
// fail on a busy handle; null is ignored.
void CloseConnection(Connection* c) {
  if (c == nullptr) return;
  sqlite3_close_v2(c->db);
  delete c;
}

// stat follows symbolic links, so the identity is that of the file finally named.
util::Result<detail::FileId> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return util::Fail(util::PathError("stat", path, errno));
  return detail::FileId{info.st_dev, info.st_ino};
}

// The pool's file is still the one at its path.
util::Error CheckIdentity(const PoolState& st) {
  // A failed stat, as when the file was removed, also counts as replaced.
  auto id = IdentityOf(st.path);
  if (id && *id == st.file) return {};
  return util::Error(util::Format("sql: database file (%s) was removed or replaced since it was opened", st.path),
                     ErrDatabaseFileChanged());
}

// Writes of this thread that are not counted (see UncountedWrites).
thread_local int t_uncounted_writes = 0;

// The shared_ptr copy keeps the listener alive while it runs even if another thread replaces it.
void TellMainWrite(PoolState& st) {
  std::shared_ptr<const MainWriteListener> listener;
  {
    std::lock_guard lock(st.listener_mu);
    listener = st.listener;
  }
  if (listener && *listener) (*listener)();
}

// Counts a commit that writes to the main database; a commit of temporary tables alone
// does not count. Runs inside SQLite before the commit completes and never refuses it:
// the listener is told once the statement has returned (ReportMainWrite).
int CountMainCommit(void* p) {
  auto* c = static_cast<Connection*>(p);
  // Temporary tables live in the temp schema, so a commit writing only to them leaves main below
  // SQLITE_TXN_WRITE and is not counted.
  const bool writes_main = sqlite3_txn_state(c->db, "main") == SQLITE_TXN_WRITE;
  // Begun at most once until ReportMainWrite ends it, so commits_begun and commits_ended stay
  // paired per connection.
  if (writes_main && !c->commit_under_way) {
    c->commit_under_way = true;
    c->pool->commits_begun.fetch_add(1);
  }
  // Under UncountedWrites on this thread the commit is still begun, so CommitMark sees it in
  // flight, but it is neither counted nor reported.
  if (t_uncounted_writes > 0) return 0;
  if (writes_main) {
    c->pool->main_commits.fetch_add(1);
    c->unreported_write = true;
  }
  // Zero lets the commit proceed; a nonzero return would turn it into a rollback.
  return 0;
}

// Tells the pool's listener about a commit counted on this connection, before the commit
// counts as ended: a snapshot begun until the listener returns has no commit mark.
void ReportMainWrite(Connection* c) {
  // Example: during the listener begun is 5 and ended 4, so CommitMark gives nothing; after the
  // increment both are 5.
  if (c->unreported_write) {
    c->unreported_write = false;
    TellMainWrite(*c->pool);
  }
  if (c->commit_under_way) {
    c->commit_under_way = false;
    c->pool->commits_ended.fetch_add(1);
  }
}

util::Result<Connection*> OpenConnection(PoolState& st) {
  // Without SQLITE_OPEN_CREATE a missing file fails instead of becoming an empty
  // database; the identity checks around the open refuse a file put in its place.
  if (util::Error e = CheckIdentity(st)) return util::Fail(e);
  sqlite3* db = nullptr;
  // FULLMUTEX serializes calls on this handle across threads.
  int rc = sqlite3_open_v2(st.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle carrying the message; without one the code is
    // turned into text, and close_v2 accepts null.
    util::Error e(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
    sqlite3_close_v2(db);
    return util::Fail(e);
  }
  auto* c = new Connection();
  c->db = db;
  c->pool = &st;
  // A second check catches a file swapped in between the first check and the open.
  if (util::Error e = CheckIdentity(st)) {
    CloseConnection(c);
    return util::Fail(e);
  }
  // Keeps codes primary so comparisons such as rc == SQLITE_INTERRUPT hold.
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Freed pages are not overwritten as they are freed (clearing a table of a million rows
  // would write every one of its pages again); a project is packed with them blanked.
  const char* synchronous = st.working_copy ? "PRAGMA synchronous = OFF;" : "PRAGMA synchronous = NORMAL;";
  std::vector<std::string> pragmas = {"PRAGMA locking_mode = NORMAL;", synchronous,
                                      "PRAGMA trusted_schema=OFF;", "PRAGMA temp_store = MEMORY;",
                                      "PRAGMA secure_delete = FAST;",
                                      util::Format("PRAGMA mmap_size = %d;", kMmapBytes)};
  // Example: 67108864 bytes gives (67108864 + 1023) / 1024 = 65536, so cache_size = -65536; zero
  // or less leaves SQLite's default.
  if (const std::int64_t cache = PageCacheBytes(); cache > 0) {
    // A negative size counts KiB.
    pragmas.push_back(util::Format("PRAGMA cache_size = -%d;", (cache + 1023) / 1024));
  }
  for (const std::string& pragma : pragmas) {
    if (util::Error e = ExecRaw(db, pragma)) {
      CloseConnection(c);
      return util::Fail(e);
    }
  }
  if (st.hook) {
    if (util::Error e = st.hook(db)) {
      CloseConnection(c);
      return util::Fail(e);
    }
  }
  // Installed last, so statements the hook runs are neither cancelled by a context nor counted as
  // commits.
  sqlite3_progress_handler(db, kProgressOps, ProgressHandler, c);
  sqlite3_commit_hook(db, CountMainCommit, c);
  return c;
}

// Under st.mu: an idle connection, taken; or nullptr when a new one may be opened, which is
// counted as open and in use already; or nothing while the pool is at its maximum.
std::optional<Connection*> TakeLocked(PoolState& st) {
  if (!st.idle.empty()) {
    Connection* c = st.idle.back();
    st.idle.pop_back();
    st.in_use++;
    return c;
  }
  // With max_open zero this never refuses.
  if (st.max_open > 0 && st.open >= st.max_open) return std::nullopt;
  // Counted before the open so concurrent callers see the slot taken while the open runs outside
  // the lock; OpenCounted undoes the counts if it fails.
  st.open++;
  st.in_use++;
  return nullptr;
}

// Gives a connection back: rolls back a transaction left open, then keeps it
// idle or closes it.
void ReleaseConnection(PoolState& st, Connection* c) {
  // Autocommit off means a transaction is still open; the rollback's error is ignored.
  if (sqlite3_get_autocommit(c->db) == 0) ExecRaw(c->db, "ROLLBACK");
  c->ctx = nullptr;
  // Cleared so the next user of this connection never sees a mark from an earlier snapshot.
  c->snapshot_mark.reset();
  // A commit made through the raw handle is reported here at the latest.
  ReportMainWrite(c);
  bool close = false;
  {
    std::lock_guard lock(st.mu);
    st.in_use--;
    // Example: max_open lowered from 4 to 2 with 4 open; the next two releases close their
    // connections, bringing open to 2.
    if (st.closed || static_cast<int>(st.idle.size()) >= st.max_idle || (st.max_open > 0 && st.open > st.max_open)) {
      st.open--;
      close = true;
    } else {
      st.idle.push_back(c);
    }
  }
  // Wakes Acquire waiters and Close, which waits for in_use to reach zero.
  st.cv.notify_all();
  // Closed outside the lock so a slow close does not block other callers.
  if (close) CloseConnection(c);
}

}  // namespace

// The last handle is gone (every Conn holds one): close the idle connections.
detail::PoolState::~PoolState() {
  for (Connection* c : idle) CloseConnection(c);
}

namespace {

// Only whitespace and semicolons count as blank; a comment is not blank here and is left to the
// second prepare in PrepareOn.
bool OnlyBlank(std::string_view s) {
  for (char ch : s) {
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v' && ch != ';') return false;
  }
  return true;
}

// Steps with the context visible to the progress handler.
int StepWith(Connection* c, sqlite3_stmt* s, const util::Context& ctx) {
  // The context is visible only for this step, and the commit counted during it is reported after
  // it returns, outside SQLite.
  c->ctx = &ctx;
  int rc = sqlite3_step(s);
  c->ctx = nullptr;
  ReportMainWrite(c);
  return rc;
}

util::Error StepError(Connection* c, int rc, const util::Context& ctx) {
  // An interrupt raised by the progress handler is reported as the context's own error; any other
  // failure gives SQLite's message.
  if (rc == SQLITE_INTERRUPT) {
    if (util::Error e = ctx.Err()) return e;
  }
  return DbError(c->db);
}

}  // namespace

util::Result<Stmt> PrepareOn(Connection* conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed, so sql need not be null-terminated; empty or comment-only sql leaves
  // stmt null, which Start and Exec treat as a statement with no parameters and no effect.
  int rc = sqlite3_prepare_v2(conn->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return util::Fail(DbError(conn->db));
  Stmt out;
  out.conn_ = conn;
  out.stmt_ = stmt;
  // tail points just past the first statement inside sql.
  std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!OnlyBlank(rest)) {
    // A tail of comments only prepares to nothing; anything else is a second statement.
    sqlite3_stmt* second = nullptr;
    // Prepared only to test for a second statement; a null result means the rest held only
    // comments. On this failure return, out is destroyed and finalizes the first statement.
    int rc2 = sqlite3_prepare_v2(conn->db, rest.data(), static_cast<int>(rest.size()), &second, nullptr);
    if (rc2 != SQLITE_OK || second != nullptr) {
      sqlite3_finalize(second);
      return util::Fail(util::Error("only one SQL statement is allowed per query"));
    }
  }
  return out;
}

// ---- Value ----

std::int64_t Value::AsInt() const {
  switch (type()) {
    case Type::Null:
      return 0;
    case Type::Integer:
      return std::get<std::int64_t>(v_);
    case Type::Real: {
      double d = std::get<double>(v_);
      // NaN is the only value unequal to itself; it converts to 0.
      if (!(d == d)) return 0;
      // The bound is 2^63: values at or above clamp to INT64_MAX, and at or below -2^63 to
      // INT64_MIN, so the cast below never overflows.
      if (d >= 9.2233720368547758e18) return INT64_MAX;
      if (d <= -9.2233720368547758e18) return INT64_MIN;
      // Truncates toward zero: 2.9 gives 2, -2.9 gives -2.
      return static_cast<std::int64_t>(d);
    }
    default: {
      // Text and blobs parse as an integer first, then as a float clamped by the Real case: "1e3"
      // gives 1000, "abc" gives 0.
      auto i = util::ParseInt(AsText());
      if (i) return *i;
      auto f = util::ParseFloat(AsText());
      return f ? Value(*f).AsInt() : 0;
    }
  }
}

double Value::AsReal() const {
  switch (type()) {
    case Type::Null:
      return 0;
    case Type::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real:
      return std::get<double>(v_);
    default: {
      // Text that does not parse as a number gives 0.
      auto f = util::ParseFloat(AsText());
      return f ? *f : 0;
    }
  }
}

std::string Value::AsText() const {
  switch (type()) {
    case Type::Null:
      return {};
    case Type::Integer:
      return std::to_string(std::get<std::int64_t>(v_));
    case Type::Real: {
      // SQLite's own text of a REAL ("%!.15g").
      char* s = sqlite3_mprintf("%!.15g", std::get<double>(v_));
      std::string out = s ? s : "";
      sqlite3_free(s);
      return out;
    }
    case Type::Text:
      return std::get<std::string>(v_);
    case Type::Blob:
      // Blob bytes are returned unchanged and may contain null bytes.
      return std::get<BlobBytes>(v_).bytes;
  }
  return {};
}

// ---- Stmt ----

Stmt::~Stmt() { Finalize(); }

// The moved-from statement keeps null pointers, so its destructor finalizes nothing.
Stmt::Stmt(Stmt&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Finalizes the statement it holds before taking the other's.
Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    Finalize();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void Stmt::Finalize() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

int Stmt::ParamCount() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

util::Error Stmt::Start(Args args) {
  // A null connection marks a moved-from or default statement.
  if (conn_ == nullptr) return util::Error("sql: statement is closed");
  if (stmt_ == nullptr) {
    if (!args.empty()) return util::Errorf("sql: expected %d arguments, got %d", 0, args.size());
    return {};
  }
  // Reset and clear so the previous run's cursor and bound values never carry into this one.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  int want = sqlite3_bind_parameter_count(stmt_);
  // Exact count required; SQLite counts the largest parameter index, so "?1, ?1" wants one
  // argument and "?1, ?3" wants three.
  if (want != static_cast<int>(args.size())) {
    return util::Errorf("sql: expected %d arguments, got %d", want, args.size());
  }
  for (int i = 0; i < want; ++i) {
    const Value& v = args[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::Type::Null:
        rc = sqlite3_bind_null(stmt_, i + 1);
        break;
      case Value::Type::Integer:
        rc = sqlite3_bind_int64(stmt_, i + 1, v.AsInt());
        break;
      case Value::Type::Real:
        rc = sqlite3_bind_double(stmt_, i + 1, v.AsReal());
        break;
      case Value::Type::Text: {
        std::string s = v.AsText();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because s is destroyed at the end
        // of this case.
        rc = sqlite3_bind_text64(stmt_, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case Value::Type::Blob: {
        std::string s = v.AsText();
        rc = sqlite3_bind_blob64(stmt_, i + 1, s.data(), s.size(), SQLITE_TRANSIENT);
        break;
      }
    }
    if (rc != SQLITE_OK) return DbError(conn_->db);
  }
  return {};
}

util::Result<ExecResult> Stmt::Exec(const util::Context& ctx, std::initializer_list<Value> args) {
  return Exec(ctx, Args(args.begin(), args.size()));
}

util::Result<ExecResult> Stmt::Exec(const util::Context& ctx, Args args) {
  if (util::Error e = ctx.Err()) return util::Fail(e);
  if (util::Error e = Start(args)) return util::Fail(e);
  if (stmt_ == nullptr) return ExecResult{};
  int rc;
  // Rows a statement returns are stepped through and discarded.
  while ((rc = StepWith(conn_, stmt_, ctx)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    util::Error e = StepError(conn_, rc, ctx);
    // Reset on failure too, so the statement can be run again and holds no read open.
    sqlite3_reset(stmt_);
    return util::Fail(e);
  }
  // Read before the reset, from the connection's last completed change.
  ExecResult r{sqlite3_changes64(conn_->db), sqlite3_last_insert_rowid(conn_->db)};
  sqlite3_reset(stmt_);
  return r;
}

util::Result<Rows> Stmt::Query(const util::Context& ctx, std::initializer_list<Value> args) {
  return Query(ctx, Args(args.begin(), args.size()));
}

// The Rows keep a pointer to this Stmt, which must outlive them unless Conn::Query moves it into
// owned_.
util::Result<Rows> Stmt::Query(const util::Context& ctx, Args args) {
  if (util::Error e = ctx.Err()) return util::Fail(e);
  if (util::Error e = Start(args)) return util::Fail(e);
  Rows rows;
  rows.ctx_ = ctx;
  rows.stmt_ = this;
  return rows;
}

// ---- Rows ----

Rows::Rows(Rows&& other) noexcept
    : ctx_(other.ctx_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      owned_(std::move(other.owned_)),
      conn_(std::move(other.conn_)),
      err_(std::move(other.err_)),
      done_(other.done_) {}

// Closes its own statement and connection before taking the other's.
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Close();
    ctx_ = other.ctx_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    owned_ = std::move(other.owned_);
    conn_ = std::move(other.conn_);
    err_ = std::move(other.err_);
    done_ = other.done_;
  }
  return *this;
}

Rows::~Rows() { Close(); }

// Resetting ends the statement's read so the connection can commit or be released.
void Rows::Close() {
  if (stmt_ != nullptr && stmt_->stmt_ != nullptr) sqlite3_reset(stmt_->stmt_);
  stmt_ = nullptr;
  owned_.reset();  // the statement goes before its connection
  conn_.reset();
  done_ = true;
}

bool Rows::Next() {
  if (done_ || stmt_ == nullptr) return false;
  // A statement that prepared to nothing yields no rows.
  if (stmt_->stmt_ == nullptr) {
    done_ = true;
    return false;
  }
  int rc = StepWith(stmt_->conn_, stmt_->stmt_, ctx_);
  if (rc == SQLITE_ROW) return true;
  done_ = true;
  // SQLITE_DONE is the normal end; only another code sets err_.
  if (rc != SQLITE_DONE) err_ = StepError(stmt_->conn_, rc, ctx_);
  return false;
}

int Rows::ColumnCount() const { return (stmt_ && stmt_->stmt_) ? sqlite3_column_count(stmt_->stmt_) : 0; }

std::string Rows::ColumnName(int i) const {
  const char* n = (stmt_ && stmt_->stmt_) ? sqlite3_column_name(stmt_->stmt_, i) : nullptr;
  return n ? n : "";
}

// Valid only while stmt_ holds a row, that is after Next returned true.
Value::Type Rows::ColumnType(int i) const {
  switch (sqlite3_column_type(stmt_->stmt_, i)) {
    case SQLITE_INTEGER:
      return Value::Type::Integer;
    case SQLITE_FLOAT:
      return Value::Type::Real;
    case SQLITE_TEXT:
      return Value::Type::Text;
    case SQLITE_BLOB:
      return Value::Type::Blob;
    default:
      return Value::Type::Null;
  }
}

bool Rows::IsNull(int i) const { return sqlite3_column_type(stmt_->stmt_, i) == SQLITE_NULL; }
std::int64_t Rows::Int(int i) const { return sqlite3_column_int64(stmt_->stmt_, i); }
double Rows::Real(int i) const { return sqlite3_column_double(stmt_->stmt_, i); }
std::string Rows::Text(int i) const { return std::string(TextView(i)); }

// The view stays valid only until the next step, reset or type conversion of this column.
std::string_view Rows::TextView(int i) const {
  sqlite3_stmt* s = stmt_->stmt_;
  // Blobs are read as bytes; other types are read as text, so a number comes back in its text
  // form.
  const void* p = sqlite3_column_type(s, i) == SQLITE_BLOB ? sqlite3_column_blob(s, i)
                                                           : static_cast<const void*>(sqlite3_column_text(s, i));
  // Called after the pointer fetch, so the length is that of the converted form.
  int n = sqlite3_column_bytes(s, i);
  // A NULL column gives an empty view.
  if (p == nullptr) return {};
  return std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

// Copies the column, so the Value outlives the next step.
Value Rows::Get(int i) const {
  switch (ColumnType(i)) {
    case Value::Type::Null:
      return Value();
    case Value::Type::Integer:
      return Value(Int(i));
    case Value::Type::Real:
      return Value(Real(i));
    case Value::Type::Text:
      return Value(std::string(TextView(i)));
    case Value::Type::Blob:
      return Value::Blob(std::string(TextView(i)));
  }
  return Value();
}

std::vector<Value> Rows::Values() const {
  std::vector<Value> out;
  int n = ColumnCount();
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(Get(i));
  return out;
}

// ---- Conn ----

Conn::Conn(Conn&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::exchange(other.conn_, nullptr)), borrowed_(other.borrowed_) {}

// Gives back its own connection before taking the other's.
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::exchange(other.conn_, nullptr);
    borrowed_ = other.borrowed_;
  }
  return *this;
}

Conn::~Conn() { Release(); }

// A borrowed connection belongs to its pin and is never released here; only the handle is dropped.
void Conn::Release() {
  if (conn_ != nullptr && pool_ && !borrowed_) ReleaseConnection(*pool_, conn_);
  conn_ = nullptr;
  pool_.reset();
}

// A mark only holds while a read transaction is open: autocommit means none is, and a write on
// main means the view can include uncommitted changes of its own.
std::optional<std::int64_t> Conn::SnapshotMark() const {
  if (conn_ == nullptr || !conn_->snapshot_mark) return std::nullopt;
  if (sqlite3_get_autocommit(conn_->db) != 0 || sqlite3_txn_state(conn_->db, "main") == SQLITE_TXN_WRITE) {
    return std::nullopt;
  }
  return conn_->snapshot_mark;
}

sqlite3* Conn::Handle() const { return conn_ ? conn_->db : nullptr; }

util::Result<Stmt> Conn::Prepare(std::string_view sql) {
  if (conn_ == nullptr) return util::Fail(util::Error("sql: connection is already closed"));
  return PrepareOn(conn_, sql);
}

util::Result<ExecResult> Conn::Exec(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args) {
  return Exec(ctx, sql, Args(args.begin(), args.size()));
}

util::Result<ExecResult> Conn::Exec(const util::Context& ctx, std::string_view sql, Args args) {
  auto st = Prepare(sql);
  if (!st) return util::Fail(st.error());
  return st->Exec(ctx, args);
}

util::Result<Rows> Conn::Query(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args) {
  return Query(ctx, sql, Args(args.begin(), args.size()));
}

// The Stmt goes on the heap so the address the Rows hold stays valid when the Rows move; on
// failure it is destroyed before returning.
util::Result<Rows> Conn::Query(const util::Context& ctx, std::string_view sql, Args args) {
  auto st = Prepare(sql);
  if (!st) return util::Fail(st.error());
  auto owned = std::make_unique<Stmt>(std::move(*st));
  auto rows = owned->Query(ctx, args);
  if (!rows) return rows;
  rows->owned_ = std::move(owned);
  return rows;
}

util::Result<std::vector<Value>> Conn::QueryRow(const util::Context& ctx, std::string_view sql,
                                                std::initializer_list<Value> args) {
  return QueryRow(ctx, sql, Args(args.begin(), args.size()));
}

util::Result<std::vector<Value>> Conn::QueryRow(const util::Context& ctx, std::string_view sql, Args args) {
  auto rows = Query(ctx, sql, args);
  if (!rows) return util::Fail(rows.error());
  // Only the first row is read; the Rows close on return.
  if (!rows->Next()) {
    if (util::Error e = rows->Err()) return util::Fail(e);
    // An empty result is reported as ErrNoRows, separate from a failed step.
    return util::Fail(ErrNoRows());
  }
  return rows->Values();
}

util::Error Conn::RunScript(const util::Context& ctx, std::string_view sql) {
  if (conn_ == nullptr) return util::Error("sql: connection is already closed");
  while (!sql.empty()) {
    if (util::Error e = ctx.Err()) return e;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Each pass prepares the first statement of the text still left.
    if (sqlite3_prepare_v2(conn_->db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
      return DbError(conn_->db);
    }
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    // Blank or comment-only text prepares to null and is skipped; tail has already moved past it,
    // so the loop ends.
    if (raw == nullptr) continue;
    int rc;
    while ((rc = StepWith(conn_, raw, ctx)) == SQLITE_ROW) {
    }
    util::Error e;
    if (rc != SQLITE_DONE) e = StepError(conn_, rc, ctx);
    // Finalized before a step error is returned, so no statement stays open on the connection.
    sqlite3_finalize(raw);
    if (e) return e;
  }
  return {};
}

// ---- Tx ----

Tx& Tx::operator=(Tx&& other) noexcept {
  // Rolls back its own unfinished transaction before taking the other's.
  if (this != &other) {
    if (!done_) Rollback();
    conn_ = std::move(other.conn_);
    done_ = other.done_;
    nested_ = other.nested_;
  }
  return *this;
}

// Rolls back a transaction neither committed nor rolled back, unless it was moved away.
Tx::~Tx() {
  if (!done_ && conn_.conn_ != nullptr) Rollback();
}

util::Error Tx::Commit() { return Finish(true); }

util::Error Tx::Rollback() { return Finish(false); }

util::Error Tx::Finish(bool commit) {
  // A second Commit or Rollback fails without touching the connection.
  if (done_ || conn_.conn_ == nullptr) return util::Error("sql: transaction has already been committed or rolled back");
  done_ = true;
  sqlite3* db = conn_.conn_->db;
  util::Error e;
  if (nested_) {
    // A savepoint is released on both paths to leave the outer transaction; the first error is
    // kept.
    if (!commit) e = ExecRaw(db, "ROLLBACK TO ov_nested");
    if (util::Error r = ExecRaw(db, "RELEASE ov_nested"); r && !e) e = r;
  } else if (commit) {
    // Cleared before COMMIT so a failed commit still leaves no mark on the connection.
    conn_.conn_->snapshot_mark.reset();
    e = ExecRaw(db, "COMMIT");  // a failed COMMIT leaves the transaction open: the release rolls it back
    // Reported right after COMMIT, so the listener hears before the commit counts as ended.
    ReportMainWrite(conn_.conn_);
  } else if (sqlite3_get_autocommit(db) == 0) {
    e = ExecRaw(db, "ROLLBACK");
  }
  // Returns the connection; after a failed COMMIT, ReleaseConnection rolls back.
  conn_.Release();
  return e;
}

ThreadPin::ThreadPin(ThreadPin&& other) noexcept
    : pool_(std::move(other.pool_)), previous_(std::exchange(other.previous_, nullptr)) {}

// Restores the pin this one replaced, so pins on one thread must end in reverse order of creation.
ThreadPin::~ThreadPin() {
  if (!pool_) return;
  std::lock_guard lock(pool_->mu);
  if (previous_ != nullptr) {
    pool_->pinned[std::this_thread::get_id()] = previous_;
  } else {
    pool_->pinned.erase(std::this_thread::get_id());
  }
}

// ---- Pool ----

util::Result<Pool> Pool::Open(const std::string& path) { return OpenWithHook(path, ConnectHook); }

// Without O_TRUNC an existing file keeps its contents; 0600 applies only to a file created here.
util::Result<Pool> Pool::Create(const std::string& path) {
  if (path.empty()) return util::Fail(util::Error("sql: empty database path"));
  // An empty file is an empty database; an existing file is kept as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::Fail(util::PathError("open", path, errno));
  ::close(fd);
  return Open(path);
}

// Opens no connection yet; the file's identity is recorded now so every later open detects a
// replaced file.
util::Result<Pool> Pool::OpenWithHook(const std::string& path, ConnectHookFn hook) {
  if (path.empty()) return util::Fail(util::Error("sql: empty database path"));
  auto id = IdentityOf(path);
  if (!id) return util::Fail(util::WrapErr(id.error(), "sql: cannot open database file (%s)", path));
  Pool p;
  p.state_ = std::make_shared<PoolState>();
  p.state_->path = path;
  p.state_->file = *id;
  p.state_->hook = std::move(hook);
  return p;
}

void Pool::SetWorkingCopy() {
  if (state_) state_->working_copy = true;
}

std::int64_t Pool::MainCommits() const { return state_ ? state_->main_commits.load() : 0; }

// An empty function stores null, which TellMainWrite skips.
void Pool::SetMainWriteListener(MainWriteListener listener) {
  if (!state_) return;
  auto shared = listener ? std::make_shared<const MainWriteListener>(std::move(listener)) : nullptr;
  std::lock_guard lock(state_->listener_mu);
  state_->listener = std::move(shared);
}

// Records one main-database write by hand in the order a hooked commit follows: begun, then
// counted and told unless UncountedWrites is active, then ended.
void Pool::NoteMainWrite() {
  if (!state_) return;
  state_->commits_begun.fetch_add(1);
  if (t_uncounted_writes == 0) {
    state_->main_commits.fetch_add(1);
    TellMainWrite(*state_);
  }
  state_->commits_ended.fetch_add(1);
}

// Thread-local, so nested guards add up and only this thread's commits go uncounted.
UncountedWrites::UncountedWrites() { ++t_uncounted_writes; }
UncountedWrites::~UncountedWrites() { --t_uncounted_writes; }

const std::string& Pool::Path() const {
  static const std::string empty;
  return state_ ? state_->path : empty;
}

void Pool::SetMaxOpenConns(int n) {
  if (!state_) return;
  std::vector<Connection*> extra;
  {
    std::lock_guard lock(state_->mu);
    // Zero or less means no limit.
    state_->max_open = n > 0 ? n : 0;
    if (state_->max_open > 0 && state_->max_idle > state_->max_open) state_->max_idle = state_->max_open;
    // Surplus idle connections close now; connections in use above the limit close as they are
    // released.
    while (static_cast<int>(state_->idle.size()) > state_->max_idle) {
      extra.push_back(state_->idle.back());
      state_->idle.pop_back();
      state_->open--;
    }
  }
  state_->cv.notify_all();
  for (Connection* c : extra) CloseConnection(c);
}

void Pool::SetMaxIdleConns(int n) {
  if (!state_) return;
  std::vector<Connection*> extra;
  {
    std::lock_guard lock(state_->mu);
    // Zero or less keeps no idle connections: every release then closes its connection.
    state_->max_idle = n > 0 ? n : 0;
    if (state_->max_open > 0 && state_->max_idle > state_->max_open) state_->max_idle = state_->max_open;
    while (static_cast<int>(state_->idle.size()) > state_->max_idle) {
      extra.push_back(state_->idle.back());
      state_->idle.pop_back();
      state_->open--;
    }
  }
  for (Connection* c : extra) CloseConnection(c);
}

PoolStats Pool::Stats() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return PoolStats{state_->max_open, state_->open, state_->in_use, static_cast<int>(state_->idle.size())};
}

// A pinned thread gets its pinned connection as borrowed, even after Close, and without taking a
// slot.
util::Result<Conn> Pool::Acquire(const util::Context& ctx) {
  if (!state_) return util::Fail(ErrPoolClosed());
  PoolState& st = *state_;
  std::unique_lock lock(st.mu);
  if (!st.pinned.empty()) {
    auto pin = st.pinned.find(std::this_thread::get_id());
    if (pin != st.pinned.end()) return Conn(state_, pin->second, true);
  }
  for (;;) {
    if (st.closed) return util::Fail(ErrPoolClosed());
    if (util::Error e = ctx.Err()) return util::Fail(e);
    // Nothing means the pool is full, so wait; null means a slot was reserved, so open a
    // connection.
    if (auto taken = TakeLocked(st)) {
      if (*taken != nullptr) return Conn(state_, *taken);
      break;
    }
    // Wait for a connection to come back, looking at the context now and then.
    st.cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  return OpenCounted();
}

// Never waits and ignores pins; a failed open gives nothing and its error is dropped.
std::optional<Conn> Pool::TryAcquire() {
  if (!state_) return std::nullopt;
  PoolState& st = *state_;
  std::unique_lock lock(st.mu);
  if (st.closed) return std::nullopt;
  auto taken = TakeLocked(st);
  if (!taken) return std::nullopt;
  if (*taken != nullptr) return Conn(state_, *taken);
  lock.unlock();
  auto c = OpenCounted();
  if (!c) return std::nullopt;
  return std::move(*c);
}

// Opens the connection already counted as open and in use.
util::Result<Conn> Pool::OpenCounted() {
  PoolState& st = *state_;
  auto c = OpenConnection(st);
  // Gives back the slot TakeLocked reserved and wakes a waiter that can try again.
  if (!c) {
    {
      std::lock_guard lock(st.mu);
      st.open--;
      st.in_use--;
    }
    st.cv.notify_all();
    return util::Fail(c.error());
  }
  return Conn(state_, *c);
}

// The acquired connection is released as c goes out of scope.
util::Error Pool::Ping(const util::Context& ctx) {
  auto c = Acquire(ctx);
  return c ? util::Error() : c.error();
}

util::Result<Tx> Pool::BeginWith(const util::Context& ctx, std::string_view sql) {
  auto c = Acquire(ctx);
  if (!c) return util::Fail(c.error());
  // Borrowed means the thread's pinned transaction is open, so a savepoint opens inside it instead
  // of sql.
  const bool nested = c->borrowed_;
  auto r = c->Exec(ctx, nested ? std::string_view("SAVEPOINT ov_nested") : sql);
  if (!r) return util::Fail(r.error());
  return Tx(std::move(*c), nested);
}

ThreadPin Pool::PinThread(Tx& tx) { return PinThread(tx.conn_); }

// The replaced pin is kept in the ThreadPin and restored when it ends.
ThreadPin Pool::PinThread(Conn& conn) {
  std::lock_guard lock(state_->mu);
  Connection*& slot = state_->pinned[std::this_thread::get_id()];
  Connection* previous = std::exchange(slot, conn.conn_);
  return ThreadPin(state_, previous);
}

util::Result<Tx> Pool::Begin(const util::Context& ctx) { return BeginWith(ctx, "BEGIN"); }

bool Pool::Pinned() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->pinned.contains(std::this_thread::get_id());
}

// Example: ended reads 7, a commit then begins and begun reads 8, so there is no mark.
std::optional<std::int64_t> Pool::CommitMark() const {
  if (!state_) return std::nullopt;
  // Ended first: a commit that begins after it makes the two differ.
  const std::int64_t ended = state_->commits_ended.load();
  const std::int64_t begun = state_->commits_begun.load();
  if (begun != ended) return std::nullopt;
  return begun;
}

util::Result<Tx> Pool::BeginSnapshot(const util::Context& ctx) {
  auto c = Acquire(ctx);
  if (!c) return util::Fail(c.error());
  return BeginSnapshot(ctx, std::move(*c));
}

// A borrowed connection already reads inside the pinned transaction, so only a savepoint is opened
// and no mark is set.
util::Result<Tx> Pool::BeginSnapshot(const util::Context& ctx, Conn conn) {
  if (conn.borrowed_) {
    // The thread's pinned transaction reads on: a savepoint in it.
    if (auto r = conn.Exec(ctx, "SAVEPOINT ov_nested"); !r) return util::Fail(r.error());
    return Tx(std::move(conn), true);
  }
  const std::optional<std::int64_t> before = CommitMark();
  // A plain BEGIN starts no snapshot until the first read, which comes after before was taken.
  if (auto r = conn.Exec(ctx, "BEGIN"); !r) return util::Fail(r.error());
  Tx tx(std::move(conn), false);
  // Any read of the main database starts the snapshot.
  if (auto started = tx.QueryRow(ctx, "PRAGMA main.schema_version"); !started) return util::Fail(started.error());
  const std::optional<std::int64_t> after = CommitMark();
  // Example: before 12 and after 12 set mark 12, the snapshot seeing commits up to the twelfth; 12
  // and 13, or either absent, leave no mark.
  if (before && after && *before == *after) tx.conn_.conn_->snapshot_mark = before;
  return tx;
}

util::Result<Tx> Pool::BeginImmediate(const util::Context& ctx) { return BeginWith(ctx, "BEGIN IMMEDIATE"); }

util::Result<ExecResult> Pool::Exec(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args) {
  return Exec(ctx, sql, Args(args.begin(), args.size()));
}

util::Result<ExecResult> Pool::Exec(const util::Context& ctx, std::string_view sql, Args args) {
  auto c = Acquire(ctx);
  if (!c) return util::Fail(c.error());
  return c->Exec(ctx, sql, args);
}

util::Result<Rows> Pool::Query(const util::Context& ctx, std::string_view sql, std::initializer_list<Value> args) {
  return Query(ctx, sql, Args(args.begin(), args.size()));
}

// The Conn goes on the heap and into the Rows, so the connection returns to the pool when the Rows
// close, after their statement.
util::Result<Rows> Pool::Query(const util::Context& ctx, std::string_view sql, Args args) {
  auto c = Acquire(ctx);
  if (!c) return util::Fail(c.error());
  auto conn = std::make_unique<Conn>(std::move(*c));
  auto rows = conn->Query(ctx, sql, args);
  if (!rows) return rows;
  rows->conn_ = std::move(conn);
  return rows;
}

util::Result<std::vector<Value>> Pool::QueryRow(const util::Context& ctx, std::string_view sql,
                                                std::initializer_list<Value> args) {
  return QueryRow(ctx, sql, Args(args.begin(), args.size()));
}

util::Result<std::vector<Value>> Pool::QueryRow(const util::Context& ctx, std::string_view sql, Args args) {
  auto c = Acquire(ctx);
  if (!c) return util::Fail(c.error());
  return c->QueryRow(ctx, sql, args);
}

util::Error Pool::RunScript(const util::Context& ctx, std::string_view sql) {
  auto c = Acquire(ctx);
  if (!c) return c.error();
  return c->RunScript(ctx, sql);
}

util::Error Pool::Close() {
  if (!state_) return {};
  PoolState& st = *state_;
  std::vector<Connection*> idle;
  {
    std::unique_lock lock(st.mu);
    // Set first so no caller takes or keeps a connection from here on.
    st.closed = true;
    idle.swap(st.idle);
    st.open -= static_cast<int>(idle.size());
  }
  st.cv.notify_all();
  util::Error first;
  for (Connection* c : idle) {
    // sqlite3_close fails while statements remain; the first such error is kept and close_v2 then
    // closes the handle once they are finalized.
    if (sqlite3_close(c->db) != SQLITE_OK && !first) {
      first = DbError(c->db);
      sqlite3_close_v2(c->db);
    }
    delete c;
  }
  // Connections in use are closed by their release; wait for them.
  std::unique_lock lock(st.mu);
  // Waits until every Conn in use is released; a Conn still held on this thread would keep in_use
  // above zero.
  st.cv.wait(lock, [&] { return st.in_use == 0; });
  return first;
}

}  // namespace dbtools
