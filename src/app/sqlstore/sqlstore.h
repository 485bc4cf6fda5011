#pragma once
// The encrypted SQL store's client: every SQLCipher database of the
// application is reached through these handles. The databases live in the
// engine program (quenlor-sqlcipher, src/sqlengine/engine.h), which this
// client starts on first use: its own process group, ended with its parent
// and at the end of its input; requests and replies are frames over its
// pipes (sqlengine/frame.h).
//
//   register_db_encryption_key(path, key_hex);          // before the open
//   auto pool = DbPool::connect("sqlite:users/u1/vesko-book.db", folders);
//   auto [changed, id] = pool->execute("INSERT INTO t (a) VALUES (?)", JsonValue::array({5}));
//   JsonValue rows = pool->select("SELECT a FROM t", JsonValue::array());
//   co_await pool->select_async(...);                  // the same, from a coroutine
//
// URLs: "sqlite:" then a path. A relative path is resolved under the data
// folder D (on Linux the configuration folder C of the web view's
// databases is D too); an absolute one is kept. The lexically normal
// result, and the real path of what exists of it, must lie under D or C;
// anything else is "invalid connection url: URL". The key looked up is
// that of the mapped path text as it stands (so "sqlite:./users/..." is
// another path than "sqlite:users/..."). D is created when missing; no
// folder inside it is.
//
// Keys: DB_KEY_REGISTRY maps a file path to 64 lower-case hex digits (the
// raw SQLCipher key); registering again replaces the key for later opens.
// Keys go to the engine only in its open requests, never to a log; every
// copy here is zeroed before it is freed.
//
// The engine dying fails the requests in flight with "SQL engine stopped:
// REASON"; the next request starts a new engine, and each pool reopens on
// it with its path and key. A request the engine leaves unanswered past
// its own limits (the connection wait, twice the statement time-out and 5
// s) fails "SQL engine did not answer in time".
//
// Errors: sqlstore::Error, thrown; its text is what the web view sees:
//   Sql                "error returned from database: (code: N) M",
//                      "error with configuration: ...", "attempted to
//                      acquire a connection on a closed pool", "pool timed
//                      out while waiting for an open connection", "query
//                      result exceeds 64 MiB", "SQL engine stopped: ..."
//   Migration          the migrator's text
//   InvalidDbUrl       "invalid connection url: URL"
//   DatabaseNotLoaded  "database NAME not loaded"
//   UnsupportedDatatype "unsupported datatype: NAME"
// Thread-safe: pools may be used from any thread and task at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::app::sqlstore {

using codec::JsonValue;

class Error : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Sql, Migration, InvalidDbUrl, DatabaseNotLoaded, UnsupportedDatatype };
  Error(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

  static Error invalid_db_url(const std::string& url) { return {Kind::InvalidDbUrl, "invalid connection url: " + url}; }
  static Error not_loaded(const std::string& name) { return {Kind::DatabaseNotLoaded, "database " + name + " not loaded"}; }

 private:
  Kind kind_;
};

// The error as the web view receives it: its text as a JSON string.
JsonValue to_json(const Error& error);
// The debug name of a kind ("Sql", "InvalidDbUrl", ...).
const char* kind_name(Error::Kind kind);

// A key text that zeroes its bytes when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(const SecretText& other) : SecretText(other.view()) {}
  SecretText& operator=(const SecretText& other);
  ~SecretText();
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// DB_KEY_REGISTRY: any thread, never blocking on I/O.
void register_db_encryption_key(const std::string& path, std::string_view key_hex);
std::optional<SecretText> lookup_db_key(const std::string& path);

struct DbFolders {
  std::filesystem::path data;
  std::filesystem::path config;
};

// The file path of a database URL (see above); throws InvalidDbUrl.
std::string map_db_url(const std::string& url, const DbFolders& folders);

// One migration of a list, applied in a transaction at most once, recorded
// in `_quenlor_migrations` with the SHA-256 of its SQL.
struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
  enum class Direction : std::uint8_t { up, down } direction = Direction::up;
};
using MigrationList = std::vector<Migration>;

struct EngineOptions {
  std::filesystem::path program;  // empty: quenlor-sqlcipher beside this program
  std::chrono::milliseconds statement_timeout{60'000};
  // How long a request waits for a free connection of its pool.
  std::chrono::milliseconds acquire_timeout{30'000};
};

// Sets how the engine is started; takes effect at the next start.
void configure_engine(EngineOptions options);
// Ends the running engine (its input closed; it finishes what it holds).
void stop_engine();
// The running engine's process id, 0 when none runs (tests).
int engine_pid();

struct ExecuteResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

class DbPool {
 public:
  // Opens the database of `url` (see above); throws Error.
  static std::shared_ptr<DbPool> connect(const std::string& url, const DbFolders& folders);
  static boost::asio::awaitable<std::shared_ptr<DbPool>> connect_async(std::string url, DbFolders folders);
  // Opens the file at `path` as it stands (no URL mapping, no key looked
  // up) with `key` or none: `create` makes a missing file; `encrypt_plain`
  // lets a plain file opened with a key be encrypted in place first
  // (without it the keyed open's failure is the error). Throws Error.
  struct FileOptions {
    std::optional<SecretText> key;
    bool create = true;
    bool encrypt_plain = true;
  };
  static boost::asio::awaitable<std::shared_ptr<DbPool>> open_file_async(std::string path, FileOptions options);
  ~DbPool();  // the engine forgets the pool
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  ExecuteResult execute(const std::string& sql, const JsonValue& values);
  JsonValue select(const std::string& sql, const JsonValue& values);
  void migrate(const MigrationList& migrations);
  // Returns once every connection is closed; later use fails as closed.
  void close();

  boost::asio::awaitable<ExecuteResult> execute_async(std::string sql, JsonValue values);
  boost::asio::awaitable<JsonValue> select_async(std::string sql, JsonValue values);
  boost::asio::awaitable<void> migrate_async(MigrationList migrations);
  boost::asio::awaitable<void> close_async();

  const std::string& path() const { return path_; }

  struct Private;
  DbPool(const Private&, std::string path, std::optional<SecretText> key, bool create = true,
         bool encrypt_plain = true);

 private:
  JsonValue open_request(std::uint64_t id) const;
  JsonValue request(JsonValue body);
  boost::asio::awaitable<JsonValue> request_async(JsonValue body);

  std::string path_;
  std::optional<SecretText> key_;
  bool create_ = true;
  bool encrypt_plain_ = true;
  std::uint64_t pool_id_;
  std::mutex mutex_;
  std::uint64_t opened_on_ = 0;  // the engine generation it is open on
  bool closed_ = false;
};

}  // namespace quenlor::app::sqlstore
