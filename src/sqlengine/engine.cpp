/*
 * Runs database requests on worker threads over pools of SQLCipher connections. A request text is
 * queued by submit(), taken by a worker, parsed, run against the pool it names and answered
 * through the sink; "drop" gets no answer. Failures below run() travel as exceptions and become
 * error replies there. Queue, pool map and each pool have their own mutex, and slow work such as
 * opening or closing files is mostly done with the mutex released. A connection belongs to one
 * request at a time, through a Lease, and finish() lets the workers drain the queue before it
 * closes the pools.
 */
#include "sqlengine/engine.h"
#include "sqlengine/rows.h"

// Has to stand ahead of the include, or the header does not see it.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/codec/json_text_writer.h"
#include "common/codec/utf8.h"

namespace quenlor::sqlengine {
namespace {

using Clock = std::chrono::steady_clock;

// Limits per pool. Age and idle time are checked when a connection is about to be reused, not by a
// timer, so an unused one can stay open longer.
constexpr int kMaxConnections = 10;
constexpr auto kIdleLimit = std::chrono::seconds(600);
constexpr auto kLifetimeLimit = std::chrono::seconds(1800);
constexpr const char* kClosedPool = "attempted to acquire a connection on a closed pool";
constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
constexpr const char* kResultTooLarge = "query result exceeds 64 MiB";

// Overwrites the characters before clear(), which sets the size to 0 and would leave nothing to
// count. explicit_bzero is used because a plain memset on a string about to die may be optimised
// away.
void wipe(std::string& text) noexcept {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// A failure whose text is what the reply carries.
class EngineError : public std::runtime_error {
 public:
  // Code 0 marks a failure that carries no SQLite result code, such as a pool timeout.
  explicit EngineError(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

std::string database_error_text(int code, std::string_view message) {
  return "error returned from database: (code: " + std::to_string(code) + ") " + std::string(message);
}

// Reads the handle's latest error, so it must be called before anything else runs on that handle.
// The handle is null when SQLite could not allocate one.
EngineError database_error(sqlite3* db) {
  const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  const char* message = db ? sqlite3_errmsg(db) : "out of memory";
  return EngineError(database_error_text(code, message), code);
}

// SQLite's result code says it; the text only for a failure without one.
bool is_not_a_database(int code, std::string_view text) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  if (code != 0) return (code & 0xff) == SQLITE_NOTADB;
  return text.find("file is not a database") != std::string_view::npos;
}

}  // namespace

// Owns one handle. The progress handler keeps a raw pointer to this object, so it must stay at its
// address while the handle is open; the unique_ptr that carries it around sees to that. A deadline
// of max() means no time limit.
struct Connection {
  sqlite3* db = nullptr;
  Clock::time_point created = Clock::now();
  Clock::time_point last_used = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

namespace {

// Called by SQLite while a statement runs. A nonzero result interrupts the statement, whose step
// then fails with SQLITE_INTERRUPT.
int past_deadline(void* connection) {
  return Clock::now() > static_cast<Connection*>(connection)->deadline ? 1 : 0;
}

// Runs a statement text that returns nothing the caller needs.
void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw database_error(db);
}

// The x'...' form hands SQLCipher the raw key rather than a passphrase to derive one from. The
// pieces around the key take 16 and 3 characters, within the 24 reserved, so the string never
// regrows and leaves no copy of the key in a freed buffer.
std::string key_pragma(const std::string& key_hex) {
  std::string pragma;
  pragma.reserve(key_hex.size() + 24);
  pragma += "PRAGMA key = \"x'";
  pragma += key_hex;
  pragma += "'\";";
  return pragma;
}

std::unique_ptr<Connection> open_connection(const std::string& path, const std::optional<std::string>& key, bool create) {
  auto connection = std::make_unique<Connection>();
  // NOMUTEX turns off SQLite's own locking on the handle, so two threads must never use one
  // connection at once. The pool keeps to that by handing each out to a single holder.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &connection->db, flags, nullptr);
  // A failed open may still leave a handle. It supplies the better message, and the Connection's
  // destructor closes it when the exception leaves.
  if (rc != SQLITE_OK) {
    const std::string message = connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc);
    throw EngineError(database_error_text(rc, message), rc);
  }
  sqlite3_extended_result_codes(connection->db, 1);
  if (key) {
    std::string pragma = key_pragma(*key);
    const int keyed = sqlite3_exec(connection->db, pragma.c_str(), nullptr, nullptr, nullptr);
    wipe(pragma);
    if (keyed != SQLITE_OK) throw database_error(connection->db);
  }
  // SQLite keeps this setting per connection, so it is repeated for each one the pool opens.
  exec(connection->db, "PRAGMA foreign_keys = ON");
  sqlite3_busy_timeout(connection->db, 5000);
  // Forces a read of the first page, so a wrong key or a file that is no database fails here and
  // not in a later request. Engine::open relies on this to recognise a plain file.
  exec(connection->db, "SELECT count(*) FROM sqlite_master");
  // Asks past_deadline about every 1000 virtual machine instructions. It is installed last, so the
  // statements above run without a deadline.
  sqlite3_progress_handler(connection->db, 1000, past_deadline, connection.get());
  return connection;
}

// Whether two path texts name one file (another spelling, a link).
bool same_file(const std::string& a, const std::string& b) {
  // Equal texts match even when the file does not exist. Otherwise both must exist and share
  // device and inode.
  if (a == b) return true;
  struct stat first{}, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::uint64_t next_temp_number() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// The caller's flags let this flush a directory as well as a file.
void flush_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw EngineError(std::string("cannot open ") + path + " to flush it: " + std::strerror(errno));
  const int synced = ::fsync(fd);
  // close() may overwrite errno, so the fsync error is kept first.
  const int saved = errno;
  ::close(fd);
  if (synced != 0) throw EngineError(std::string("cannot flush ") + path + ": " + std::strerror(saved));
}

// JSON values of a request bound to the statement's parameters in order.
void bind_values(sqlite3* db, sqlite3_stmt* statement, const nlohmann::json& values) {
  const int count = sqlite3_bind_parameter_count(statement);
  int index = 1;
  for (const auto& value : values) {
    // Surplus values are ignored, and parameters without a value stay NULL, which is SQLite's
    // default.
    if (index > count) break;
    int rc = SQLITE_OK;
    if (value.is_null()) {
      rc = sqlite3_bind_null(statement, index);
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the bytes need not outlive the call.
      // The JSON dump below depends on that, as its string dies with the branch.
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (value.is_number()) {
      // Integers go in as doubles too: 3 is bound as 3.0, which a column with INTEGER affinity
      // stores as 3 again.
      rc = sqlite3_bind_double(statement, index, value.get<double>());
    } else {
      // Booleans, arrays and objects are bound as their JSON text, so true becomes the four
      // characters "true".
      const std::string text = value.dump();
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throw database_error(db);
    ++index;
  }
}

// Least significant byte first, whatever the machine's order: 0x01020304 is written as 04 03 02
// 01.
void append_u32(std::string& out, std::uint32_t n) {
  char bytes[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                   static_cast<char>((n >> 24) & 0xff)};
  out.append(bytes, 4);
}

// The low half goes first, which keeps the whole eight bytes little-endian.
void append_u64(std::string& out, std::uint64_t n) {
  append_u32(out, static_cast<std::uint32_t>(n & 0xffffffffu));
  append_u32(out, static_cast<std::uint32_t>(n >> 32));
}

void append_bytes(std::string& out, const void* data, std::size_t size) {
  append_u32(out, static_cast<std::uint32_t>(size));
  out.append(static_cast<const char*>(data), size);
}

// One column value in the row encoding (rows.h).
void append_column(std::string& out, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      out.push_back(static_cast<char>(RowTag::integer));
      append_u64(out, static_cast<std::uint64_t>(sqlite3_column_int64(statement, column)));
      return;
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(statement, column);
      // An infinity, such as SQLite makes of 9e999, is sent as null.
      if (!std::isfinite(value)) {
        out.push_back(static_cast<char>(RowTag::null));
        return;
      }
      std::uint64_t bits;
      // Copies the bit pattern unchanged, so the value survives exactly: 1.0 is sent as
      // 0x3ff0000000000000.
      std::memcpy(&bits, &value, sizeof bits);
      out.push_back(static_cast<char>(RowTag::real));
      append_u64(out, bits);
      return;
    }
    case SQLITE_TEXT: {
      // The text is fetched before its length is asked for, because the fetch may convert the
      // value and the length must be that of the UTF-8 form.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      // Text that is not valid UTF-8 is sent as null, whereas column names are repaired by
      // lossy_utf8.
      if (!codec::is_valid_utf8(view)) {
        out.push_back(static_cast<char>(RowTag::null));
        return;
      }
      out.push_back(static_cast<char>(RowTag::text));
      append_bytes(out, view.data(), view.size());
      return;
    }
    case SQLITE_BLOB: {
      const void* bytes = sqlite3_column_blob(statement, column);
      const int size = sqlite3_column_bytes(statement, column);
      out.push_back(static_cast<char>(RowTag::blob));
      append_bytes(out, bytes, static_cast<std::size_t>(size));
      return;
    }
    default:
      out.push_back(static_cast<char>(RowTag::null));
  }
}

// The keys of a statement's rows: one per distinct column name at its
// first place, with the column whose value it takes (the last of that name).
struct RowShape {
  std::vector<std::string> keys;
  std::vector<int> columns;
};

RowShape row_shape(sqlite3_stmt* statement) {
  RowShape shape;
  std::unordered_map<std::string, std::size_t> slot_of;
  const int count = sqlite3_column_count(statement);
  for (int column = 0; column < count; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    std::string key = codec::lossy_utf8(name ? name : "");
    // For columns a, b, a the keys are a, b and the columns 2, 1: the second a finds slot 0 taken
    // and puts its own index there. Names that become equal only after the UTF-8 repair are merged
    // the same way.
    const auto [at, added] = slot_of.emplace(key, shape.keys.size());
    if (added) {
      shape.keys.push_back(std::move(key));
      shape.columns.push_back(column);
    } else {
      shape.columns[at->second] = column;
    }
  }
  return shape;
}

struct StatementOutcome {
  std::uint64_t changes = 0;
  std::size_t rows = 0;
};

// Runs every statement of `sql` on the connection; rows of a select are
// appended to `rows_out` in the row encoding.
StatementOutcome run_statements(Connection& connection, const std::string& sql, const nlohmann::json& values,
                                std::string* rows_out, std::size_t result_limit,
                                std::chrono::milliseconds statement_timeout) {
  sqlite3* db = connection.db;
  StatementOutcome outcome;
  const char* tail = sql.data();
  const char* const end = sql.data() + sql.size();
  // Each pass prepares one statement and moves `tail` to the text after it. Statements that ran
  // before a failing one are not undone here.
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &statement, &next) != SQLITE_OK) {
      throw database_error(db);
    }
    tail = next ? next : end;
    // Blank space or a comment prepares to no statement.
    if (!statement) continue;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> held(statement, sqlite3_finalize);
    // Every statement is bound from the start of the list: two statements with one parameter each,
    // given [1, 2], both get 1.
    bind_values(db, statement, values);
    const bool read_only = sqlite3_stmt_readonly(statement) != 0;
    RowShape shape;
    bool shaped = false;
    // Each statement gets the full timeout afresh, so a text of several may take a multiple of it.
    connection.deadline = Clock::now() + statement_timeout;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // The connection goes back to the pool after a failure too. A deadline left behind would
        // interrupt later work that sets none, such as a migration.
        connection.deadline = Clock::time_point::max();
        throw database_error(db);
      }
      // Without a buffer the rows are stepped through and dropped, since the statement must still
      // run to its end.
      if (!rows_out) continue;
      // The shape is written after the first step has returned a row, so a statement without rows
      // adds no bytes. In a text with several selects, each one's rows follow a shape of their
      // own.
      if (!shaped) {
        shape = row_shape(statement);
        shaped = true;
        rows_out->push_back(static_cast<char>(RowTag::shape));
        append_u32(*rows_out, static_cast<std::uint32_t>(shape.keys.size()));
        for (const std::string& key : shape.keys) append_bytes(*rows_out, key.data(), key.size());
      }
      rows_out->push_back(static_cast<char>(RowTag::row));
      for (std::size_t slot = 0; slot < shape.keys.size(); ++slot) {
        append_column(*rows_out, statement, shape.columns[slot]);
      }
      ++outcome.rows;
      // Checked after a whole row is appended, so the buffer can pass the limit by up to one row
      // before this throws. Shape records and bytes already in the buffer count as well.
      if (rows_out->size() > result_limit) {
        connection.deadline = Clock::time_point::max();
        throw EngineError(kResultTooLarge);
      }
    }
    connection.deadline = Clock::time_point::max();
    // After a read sqlite3_changes still reports the previous write. An update of 3 rows followed
    // by a select therefore adds 3, not 6.
    if (!read_only) outcome.changes += static_cast<std::uint64_t>(sqlite3_changes(db));
  }
  return outcome;
}

// `value` is pasted in unescaped, so it must already be JSON: id 7 with "true" gives
// {"id":7,"ok":true}.
std::string ok_reply(std::uint64_t id, std::string_view value) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":";
  out.append(value);
  out.push_back('}');
  return out;
}

// The id is null when the request had none that could be read. The text is repaired to valid UTF-8
// and then escaped, as it may quote the request or a database message.
std::string error_reply(std::optional<std::uint64_t> id, std::string_view text) {
  std::string out = "{\"id\":";
  out += id ? std::to_string(*id) : std::string("null");
  out += ",\"error\":";
  codec::append_json_string(out, codec::lossy_utf8(text));
  out.push_back('}');
  return out;
}

}  // namespace

// ---- the pool

class Pool {
 public:
  // Opens nothing yet; connections are made on demand in acquire(). The pool keeps its own copy of
  // the key for that, until the destructor wipes it.
  Pool(std::string path, std::optional<std::string> key, bool create, const EngineOptions& options)
      : path_(std::move(path)), key_(std::move(key)), create_(create), options_(options) {}
  ~Pool() {
    if (key_) wipe(*key_);
  }

  const std::string& path() const { return path_; }

  // Turns false as soon as close() begins, even while connections are still in use.
  bool is_open() {
    std::lock_guard held(mutex_);
    return !closed_;
  }

  // A connection for one request; back with release().
  std::unique_ptr<Connection> acquire() {
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::unique_lock held(mutex_);
    for (;;) {
      if (closed_) throw EngineError(kClosedPool);
      // Takes the most recently released connection first. One past either limit is destroyed and
      // gives up its place, and the search goes on: idle for 700 s is too long even if it was
      // opened just 800 s ago.
      while (!idle_.empty()) {
        std::unique_ptr<Connection> connection = std::move(idle_.back());
        idle_.pop_back();
        const auto now = Clock::now();
        if (now - connection->last_used < kIdleLimit && now - connection->created < kLifetimeLimit) {
          return connection;
        }
        --open_;
      }
      if (open_ < kMaxConnections) {
        // The place is claimed before the mutex is released, so threads opening at the same time
        // cannot pass the maximum between them. Opening may wait on a locked file, and other
        // requests should not wait for that.
        ++open_;
        held.unlock();
        try {
          return open_connection(path_, key_, create_);
        } catch (...) {
          held.lock();
          // Gives the claimed place back and wakes the waiters, or the pool would shrink by one
          // with every failed open.
          --open_;
          changed_.notify_all();
          throw;
        }
      }
      // A timeout counts as failure only if the pool is still full with nothing idle. If a
      // connection came back at the last moment, the loop goes round and takes it.
      if (changed_.wait_until(held, deadline) == std::cv_status::timeout && open_ >= kMaxConnections &&
          idle_.empty()) {
        throw EngineError(kPoolTimedOut);
      }
    }
  }

  void release(std::unique_ptr<Connection> connection) {
    std::unique_lock held(mutex_);
    connection->last_used = Clock::now();
    if (closed_) {
      // Closed before a closing pool counts it gone.
      held.unlock();
      connection.reset();
      held.lock();
      --open_;
    } else {
      idle_.push_back(std::move(connection));
    }
    held.unlock();
    // Acquirers and close() wait on the same condition variable, so waking just one could pick a
    // thread that cannot go on.
    changed_.notify_all();
  }

  // Closes every connection, waiting for those in use to come back.
  void close() {
    // The idle connections are moved out and destroyed with the mutex released, and are counted
    // gone only afterwards. So open_ reaches 0 when the handles have really been closed.
    std::vector<std::unique_ptr<Connection>> closing;
    std::unique_lock held(mutex_);
    closed_ = true;
    closing.swap(idle_);
    held.unlock();
    const auto closed = static_cast<int>(closing.size());
    closing.clear();
    held.lock();
    open_ -= closed;
    changed_.notify_all();
    // Waits without a time limit. A thread must not call this while it holds a Lease on the same
    // pool, or it waits for itself.
    changed_.wait(held, [&] { return open_ == 0; });
  }

 private:
  std::string path_;
  std::optional<std::string> key_;
  bool create_;
  EngineOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  // Counts idle connections, those in use and those being opened. It stays between 0 and
  // kMaxConnections.
  int open_ = 0;
  bool closed_ = false;
};

namespace {

// A connection held for one request.
class Lease {
 public:
  // If acquire() throws, the Lease was never built and its destructor does not run, so nothing is
  // released. The pool must outlive the Lease.
  explicit Lease(Pool& pool) : pool_(pool), connection_(pool.acquire()) {}
  ~Lease() { pool_.release(std::move(connection_)); }
  Connection& operator*() { return *connection_; }

 private:
  Pool& pool_;
  std::unique_ptr<Connection> connection_;
};

// The checksum is taken as the request gives it; nothing here computes it from the SQL.
std::string checksum_of(const nlohmann::json& migration) {
  const auto found = migration.find("checksum");
  if (found == migration.end() || !found->is_string()) throw EngineError("migration without a checksum");
  return found->get<std::string>();
}

std::string run_migrations(Connection& connection, const nlohmann::json& migrations) {
  sqlite3* db = connection.db;
  exec(db,
       "CREATE TABLE IF NOT EXISTS _quenlor_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
       "installed_on TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, success INTEGER NOT NULL, checksum TEXT NOT NULL, "
       "execution_time INTEGER NOT NULL)");
  struct Wanted {
    std::string description;
    std::string sql;
    std::string checksum;
  };
  // The map sorts by version, so migrations run in ascending order however the request lists them.
  // If a version is listed twice, the later entry wins.
  std::map<std::int64_t, Wanted> wanted;
  for (const auto& migration : migrations) {
    if (!migration.is_object() || !migration.contains("version") || !migration["version"].is_number_integer() ||
        !migration.contains("sql") || !migration["sql"].is_string()) {
      throw EngineError("malformed migration");
    }
    const auto version = migration["version"].get<std::int64_t>();
    const auto description = migration.value("description", std::string());
    wanted[version] = Wanted{description, migration["sql"].get<std::string>(), checksum_of(migration)};
  }
  std::map<std::int64_t, std::pair<bool, std::string>> applied;
  {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT version, success, checksum FROM _quenlor_migrations ORDER BY version", -1,
                           &statement, nullptr) != SQLITE_OK) {
      throw database_error(db);
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> held(statement, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
      applied[sqlite3_column_int64(statement, 0)] = {sqlite3_column_int(statement, 1) != 0, text ? text : ""};
    }
    if (rc != SQLITE_DONE) throw database_error(db);
  }
  // The whole record is checked before any new migration runs. A caller must therefore send every
  // migration already applied, unchanged, and not just the new ones.
  for (const auto& [version, record] : applied) {
    if (!record.first) {
      throw EngineError("migration " + std::to_string(version) + " is partially applied; fix and remove row from "
                        "`_quenlor_migrations` table");
    }
    const auto found = wanted.find(version);
    if (found == wanted.end()) {
      throw EngineError("migration " + std::to_string(version) +
                        " was previously applied but is missing in the resolved migrations");
    }
    if (found->second.checksum != record.second) {
      throw EngineError("migration " + std::to_string(version) + " was previously applied but has been modified");
    }
  }
  for (const auto& [version, migration] : wanted) {
    // Goes by version, not by the highest one applied: with 1 and 3 recorded and 1, 2, 3 sent, 2
    // runs now.
    if (applied.count(version)) continue;
    const auto started = Clock::now();
    try {
      // The migration and its row in the table share one transaction, so neither is kept without
      // the other. The migration's SQL cannot contain a BEGIN of its own, as SQLite does not nest
      // them. Migrations committed earlier in the loop stay applied if a later one fails.
      exec(db, "BEGIN");
      exec(db, migration.sql.c_str());
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db,
                             "INSERT INTO _quenlor_migrations (version, description, success, checksum, "
                             "execution_time) VALUES (?1, ?2, 1, ?3, ?4)",
                             -1, &statement, nullptr) != SQLITE_OK) {
        throw database_error(db);
      }
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> held(statement, sqlite3_finalize);
      sqlite3_bind_int64(statement, 1, version);
      sqlite3_bind_text(statement, 2, migration.description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 3, migration.checksum.c_str(), -1, SQLITE_TRANSIENT);
      // The time is taken before the COMMIT, as the row must be part of the transaction.
      sqlite3_bind_int64(statement, 4,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
      if (sqlite3_step(statement) != SQLITE_DONE) throw database_error(db);
      exec(db, "COMMIT");
    } catch (const EngineError& e) {
      // The INSERT statement has been finalized by the unwinding at this point. The result is
      // ignored because there may be no transaction to roll back, for instance when BEGIN itself
      // failed; the first error is already held in `e`.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw EngineError("while executing migration " + std::to_string(version) + ": " + e.what());
    }
  }
  return "true";
}

}  // namespace

// ---- requests

Request::~Request() {
  if (key) wipe(*key);
}

Request parse_request(std::string_view text) {
  Request request;
  // Parsing without exceptions gives a discarded value for bad text. Refusals in this function are
  // put in request.error, which run() looks at before anything else.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    request.error = "request is not a JSON object";
    return request;
  }
  // The parsed key is wiped however this ends.
  struct WipeKey {
    // Declared after `document`, so it is destroyed first and the reference still holds.
    nlohmann::json& document;
    ~WipeKey() {
      const auto key = document.find("key");
      if (key != document.end() && key->is_string()) wipe(key->get_ref<std::string&>());
    }
  } wipe_key{document};
  // The id is read before the other members so that later refusals can carry it. Negative and
  // fractional numbers are refused.
  if (const auto id = document.find("id"); id != document.end() && id->is_number_unsigned()) {
    request.id = id->get<std::uint64_t>();
  } else {
    request.error = "request without a numeric id";
    return request;
  }
  // Sets the error but cannot end the parse, so a caller that needs the value at once has to look
  // at request.error, as is done for "op".
  const auto text_member = [&](const char* name, std::string& into, bool required) {
    const auto found = document.find(name);
    if (found == document.end() || found->is_null()) {
      if (required) request.error = std::string("request without `") + name + "`";
      return;
    }
    if (!found->is_string()) {
      request.error = std::string("`") + name + "` must be a string";
      return;
    }
    into = found->get<std::string>();
  };
  text_member("op", request.op, true);
  if (!request.error.empty()) return request;
  if (const auto pool = document.find("pool"); pool != document.end()) {
    if (!pool->is_number_unsigned()) {
      request.error = "`pool` must be a non-negative integer";
      return request;
    }
    request.pool = pool->get<std::uint64_t>();
  }
  if (request.op == "open") {
    text_member("path", request.path, true);
    if (const auto key = document.find("key"); key != document.end() && !key->is_null()) {
      if (!key->is_string()) {
        request.error = "`key` must be a string";
        return request;
      }
      const auto& hex = key->get_ref<const std::string&>();
      // 64 digits are 32 bytes. key_pragma puts the key straight into SQL text, so nothing but
      // these digits may pass.
      const bool well_formed =
          hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
      if (!well_formed) {
        request.error = "`key` must be 64 lower-case hexadecimal digits";
        return request;
      }
      request.key.emplace();
      request.key->reserve(64);
      request.key->assign(hex);
    }
    if (const auto create = document.find("create"); create != document.end()) {
      if (!create->is_boolean()) {
        request.error = "`create` must be true or false";
        return request;
      }
      request.create = create->get<bool>();
    }
    if (const auto encrypt = document.find("encrypt_plain"); encrypt != document.end()) {
      if (!encrypt->is_boolean()) {
        request.error = "`encrypt_plain` must be true or false";
        return request;
      }
      request.encrypt_plain = encrypt->get<bool>();
    }
  } else if (request.op == "execute" || request.op == "select") {
    text_member("sql", request.sql, true);
    if (const auto values = document.find("values"); values != document.end() && !values->is_null()) {
      if (!values->is_array()) {
        request.error = "`values` must be an array";
        return request;
      }
      request.values = std::move(*values);
    }
  } else if (request.op == "migrate") {
    const auto migrations = document.find("migrations");
    if (migrations == document.end() || !migrations->is_array()) {
      request.error = "`migrations` must be an array";
      return request;
    }
    request.migrations = std::move(*migrations);
  } else if (request.op != "close" && request.op != "drop") {
    request.error = "unknown request `" + codec::lossy_utf8(request.op) + "`";
  }
  return request;
}

// ---- in-place encryption

std::optional<std::string> encrypt_plain_file(const std::string& path, const std::string& key_hex) {
  // The database is copied into an encrypted file beside it, which is then renamed over it. Until
  // the rename, a failure leaves the file at `path` in place as a plain database. Returns nothing
  // on success, else the failure text.
  sqlite3* db = nullptr;
  std::string temp;
  bool temp_made = false;
  const auto fail = [&](const std::string& text) -> std::optional<std::string> {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    // Removes the temporary file only if this call created it, so another's file of that name is
    // left alone.
    if (temp_made) ::unlink(temp.c_str());
    return text;
  };
  try {
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      return fail(database_error_text(rc, message));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    // Opened without a key, so this read fails unless the file really is a plain database.
    exec(db, "SELECT count(*) FROM sqlite_master");
    // The checkpoint moves the WAL's content into the main file and DELETE mode does away with the
    // WAL, since the rename below replaces that one file alone.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    exec(db, "PRAGMA journal_mode = DELETE");
    // sqlcipher_export does not carry user_version over, so it is read here and set on the copy
    // afterwards.
    std::int64_t user_version = 0;
    {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) {
        throw database_error(db);
      }
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> held(statement, sqlite3_finalize);
      if (sqlite3_step(statement) == SQLITE_ROW) user_version = sqlite3_column_int64(statement, 0);
    }
    // Placed in the same folder because rename() works only within one filesystem. Process id and
    // counter keep names apart, as in "app.db.encrypting-4321-1".
    temp = path + ".encrypting-" + std::to_string(::getpid()) + "-" + std::to_string(next_temp_number());
    // O_EXCL refuses a name that already exists, and 0600 limits the file to its owner from the
    // start. SQLite takes the empty file as a new database.
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + temp + ": " + std::strerror(errno));
    ::close(fd);
    temp_made = true;
    {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS quenlor_encrypted KEY ?2", -1, &statement, nullptr) !=
          SQLITE_OK) {
        throw database_error(db);
      }
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> held(statement, sqlite3_finalize);
      // Must be the same raw x'...' form as in key_pragma, or open_connection could not open the
      // result.
      std::string raw_key = "x'" + key_hex + "'";
      sqlite3_bind_text(statement, 1, temp.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 2, raw_key.c_str(), static_cast<int>(raw_key.size()), SQLITE_TRANSIENT);
      // The result is kept while the binding and the local key text are cleared, so both happen on
      // failure too.
      const int attached = sqlite3_step(statement);
      sqlite3_clear_bindings(statement);
      wipe(raw_key);
      if (attached != SQLITE_DONE) throw database_error(db);
    }
    exec(db, "SELECT sqlcipher_export('quenlor_encrypted')");
    exec(db, ("PRAGMA quenlor_encrypted.user_version = " + std::to_string(user_version)).c_str());
    exec(db, "DETACH DATABASE quenlor_encrypted");
    if (sqlite3_close_v2(db) != SQLITE_OK) throw EngineError("cannot close " + path);
    db = nullptr;
    // The copy is flushed before the rename, so a crash cannot leave `path` naming a half-written
    // file. The folder is flushed after it, to make the rename itself last.
    flush_path(temp, O_RDONLY);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      return fail("cannot rename " + temp + " over " + path + ": " + std::strerror(errno));
    }
    // The temporary name is gone now. If the folder flush fails, the failure is returned with the
    // encrypted file already in place.
    temp_made = false;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "app.db" has an empty parent, which stands for the current folder.
    flush_path(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
    // Side files left from the plain database must not be applied to the new one. Usually there
    // are none, so the results are ignored.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    return std::nullopt;
  } catch (const EngineError& e) {
    return fail(e.what());
  }
}

std::string version_text() {
  std::string cipher = "unknown";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &statement, nullptr) == SQLITE_OK) {
      if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (text) cipher = text;
      }
      sqlite3_finalize(statement);
    }
  }
  if (db) sqlite3_close_v2(db);
  return std::string("quenlor-sqlcipher: SQLite ") + sqlite3_libversion() + ", SQLCipher " + cipher;
}

// ---- the engine

Engine::Engine(EngineOptions options, ReplySink sink) : options_(options), sink_(std::move(sink)) {
  // A setting of 0 still starts one worker, without which submit() would fill the queue and block.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, options_.workers); ++i) {
    workers_.emplace_back([this] { worker(); });
  }
}

Engine::~Engine() { finish(); }

void Engine::submit(std::string request) {
  std::unique_lock held(queue_mutex_);
  // Blocks the caller while the queue is full. Once finish() has begun, the request is discarded
  // without a reply.
  queue_changed_.wait(held, [&] { return queue_.size() < options_.queue_bound || stopping_; });
  if (stopping_) return;
  queue_.push_back(std::move(request));
  queue_changed_.notify_all();
}

void Engine::finish() {
  {
    std::lock_guard held(queue_mutex_);
    // Lets the destructor run after an explicit finish().
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  queue_changed_.notify_all();
  // Joined before the pools are closed, so no worker still holds a connection that close() would
  // wait for.
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  std::map<std::uint64_t, std::shared_ptr<Pool>> pools;
  {
    std::lock_guard held(pools_mutex_);
    pools.swap(pools_);
  }
  for (auto& [id, pool] : pools) pool->close();
}

void Engine::worker() {
  for (;;) {
    std::string text;
    {
      std::unique_lock held(queue_mutex_);
      queue_changed_.wait(held, [&] { return !queue_.empty() || stopping_; });
      // An empty queue here means the engine is stopping. Requests already queued are still run
      // and answered first.
      if (queue_.empty()) return;
      text = std::move(queue_.front());
      queue_.pop_front();
    }
    queue_changed_.notify_all();
    Request request = parse_request(text);
    // The raw text may hold a key; the parsed request has its own copy and wipes that when it is
    // destroyed.
    wipe(text);
    // Called with no lock held, so with several workers the sink can be entered by more than one
    // at a time, and replies may come out of request order.
    if (auto reply = run(request)) sink_(std::move(*reply));
  }
}

// Returns shared ownership, so the pool outlives a "drop" by another worker while this request
// uses it. An unknown id reads the same as a closed pool.
std::shared_ptr<Pool> Engine::pool_of(std::uint64_t id) {
  std::lock_guard held(pools_mutex_);
  const auto found = pools_.find(id);
  if (found == pools_.end()) throw EngineError(kClosedPool);
  return found->second;
}

std::string Engine::open(const Request& request) {
  auto pool = std::make_shared<Pool>(request.path, request.key, request.create, options_);
  try {
    // Opens one connection to prove the path and key before the pool is put in the map. It then
    // goes idle, ready for the first request.
    Lease lease(*pool);
  } catch (const EngineError& e) {
    // An encrypted file opened with a wrong key also reports "not a database". encrypt_plain_file
    // then fails on its first read without a key, and the file stays as it was.
    if (!request.key || !request.encrypt_plain || !is_not_a_database(e.code(), e.what())) throw;
    {
      std::lock_guard held(pools_mutex_);
      for (const auto& [id, other] : pools_) {
        // A closed pool stays in the map until it is dropped or replaced, so its state has to be
        // asked.
        if (id != request.pool && same_file(other->path(), request.path) && other->is_open()) {
          throw EngineError("error with configuration: SQLCipher migration failed: the database file is open "
                            "elsewhere; close it first");
        }
      }
    }
    if (const auto failure = encrypt_plain_file(request.path, *request.key)) {
      throw EngineError("error with configuration: SQLCipher migration failed: " + *failure);
    }
    pool = std::make_shared<Pool>(request.path, request.key, request.create, options_);
    Lease reopened(*pool);
  }
  std::shared_ptr<Pool> replaced;
  {
    std::lock_guard held(pools_mutex_);
    auto& slot = pools_[request.pool];
    replaced = std::move(slot);
    slot = std::move(pool);
  }
  // Closed after pools_mutex_ is released, because close() waits for running requests and would
  // hold up every other pool meanwhile.
  if (replaced) replaced->close();
  return "true";
}

std::optional<std::string> Engine::run(const Request& request) {
  if (!request.error.empty()) return error_reply(request.id, request.error);
  // parse_request leaves the error empty only after it has set the id.
  const std::uint64_t id = *request.id;
  try {
    if (request.op == "open") return ok_reply(id, open(request));
    if (request.op == "drop") {
      std::shared_ptr<Pool> pool;
      {
        std::lock_guard held(pools_mutex_);
        const auto found = pools_.find(request.pool);
        if (found != pools_.end()) {
          pool = std::move(found->second);
          pools_.erase(found);
        }
      }
      // "drop" closes the pool and forgets it, and an unknown id is no error. "close" answers and
      // leaves the closed pool in the map.
      if (pool) pool->close();
      return std::nullopt;
    }
    const std::shared_ptr<Pool> pool = pool_of(request.pool);
    if (request.op == "close") {
      pool->close();
      return ok_reply(id, "true");
    }
    Lease lease(*pool);
    if (request.op == "migrate") return ok_reply(id, run_migrations(*lease, request.migrations));
    if (request.op == "execute") {
      const StatementOutcome outcome =
          run_statements(*lease, request.sql, request.values, nullptr, options_.result_limit, options_.statement_timeout);
      // Read while the lease still holds the connection, because the value belongs to it. If this
      // text inserted nothing, it is the row id of an earlier insert on the same connection, or 0.
      const auto last = sqlite3_last_insert_rowid((*lease).db);
      return ok_reply(id, "[" + std::to_string(outcome.changes) + "," + std::to_string(last) + "]");
    }
    // Rows are answered in binary, not JSON: a tag byte, the id in eight bytes, then the records.
    // A select without rows is just those 9 bytes.
    std::string reply(1, static_cast<char>(RowTag::rows_reply));
    append_u64(reply, id);
    const std::size_t envelope = reply.size();
    // The 9 bytes of envelope are added to the limit so that they do not count against the result.
    // If this throws, the partial reply is discarded and a JSON error goes out in its place.
    run_statements(*lease, request.sql, request.values, &reply, options_.result_limit + envelope,
                   options_.statement_timeout);
    return reply;
  } catch (const EngineError& e) {
    return error_reply(id, e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it must be caught ahead of it to get this text.
    return error_reply(id, "out of memory");
  } catch (const std::exception& e) {
    return error_reply(id, e.what());
  }
}

}  // namespace quenlor::sqlengine
