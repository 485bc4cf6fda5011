#pragma once
// The SQL engine: pools of SQLCipher connections, one per database the
// application opened, served to the requests that arrive as frames
// (frame.h). It lives in its own program because SQLCipher defines the same
// sqlite3_* symbols as the system SQLite that the window's libraries load.
//
// Requests (one JSON object each; every one has "id", a number echoed in
// its reply, and "op"):
//   {"op":"open","pool":P,"path":F,"key":K?,"create":B}
//       a pool on file F: each connection runs PRAGMA key = "x'K'" first
//       (K: 64 lower-case hex digits, the raw key), then foreign keys on,
//       a 5 s busy time-out, and SELECT count(*) FROM sqlite_master. A
//       plain file opened with a key is encrypted in place first
//       (encrypt_plain_file below) unless "encrypt_plain" is false, when
//       the keyed open's own failure is the answer. Answers true.
//   {"op":"execute","pool":P,"sql":S,"values":[...]}   [changes, last row id]
//   {"op":"select","pool":P,"sql":S,"values":[...]}    [{column: value}...]
//   {"op":"migrate","pool":P,"migrations":[{"version":V,"description":D,"sql":S}...]}
//   {"op":"close","pool":P}    closes the pool's connections (waiting for
//       those in use); later requests on it fail as on a closed pool
//   {"op":"drop","pool":P}     closes and forgets the pool (no reply)
// Replies: {"id":N,"ok":VALUE} or {"id":N,"error":TEXT}; a select's rows
// come in the row encoding of rows.h instead of JSON text.
//
// Values bind by JSON kind: null NULL, a string TEXT, a number REAL (5
// binds 5.0), anything else its compact JSON text. Columns decode by
// storage class: INTEGER a number, REAL a number written with a fraction
// (5.0; an infinity null), TEXT a string (null when not UTF-8), BLOB an
// array of byte values. Two columns of one name keep the first one's place
// and the last one's value.
//
// Texts: SQLite's failures "error returned from database: (code: N) M"
// (N the extended result code); "error with configuration: ..."; "attempted
// to acquire a connection on a closed pool"; "pool timed out while waiting
// for an open connection"; "query result exceeds 64 MiB"; a statement that
// runs past the statement time-out (60 s) is interrupted ("(code: 9)
// interrupted").
//
// Keys never appear in a reply or a log; the engine's copies are zeroed
// before their memory is released.
//
// Threads: requests run on a fixed set of workers fed through a bounded
// queue (the reader waits while it is full); a pool hands each connection
// to one request at a time (at most 10 open). Replies are written whole,
// one at a time, by `ReplySink`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::sqlengine {

// A decoded request; `error` set when the text is not a valid one (the id
// is kept when it could be read, so the reply can still name it).
struct Request {
  std::optional<std::uint64_t> id;
  std::string op;
  std::uint64_t pool = 0;
  std::string path;
  std::optional<std::string> key;
  bool create = true;
  bool encrypt_plain = true;
  std::string sql;
  nlohmann::json values = nlohmann::json::array();
  nlohmann::json migrations = nlohmann::json::array();
  std::string error;
  ~Request();
};

// Reads one request text (the fuzz target's entry).
Request parse_request(std::string_view text);

struct EngineOptions {
  std::chrono::milliseconds statement_timeout{60'000};
  std::chrono::milliseconds acquire_timeout{30'000};
  std::size_t result_limit = std::size_t{64} << 20;
  std::size_t workers = 16;
  std::size_t queue_bound = 256;
};

// Takes a whole reply text; called from many threads, one call at a time.
using ReplySink = std::function<void(std::string reply)>;

class Pool;

class Engine {
 public:
  Engine(EngineOptions options, ReplySink sink);
  ~Engine();  // finish(), if not done
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Queues a request (waits while the queue is full).
  void submit(std::string request);
  // Runs every queued request, then closes every pool.
  void finish();

  // One request to its reply, on the calling thread (workers, tests).
  std::optional<std::string> run(const Request& request);

 private:
  void worker();
  std::shared_ptr<Pool> pool_of(std::uint64_t id);
  std::string open(const Request& request);

  EngineOptions options_;
  ReplySink sink_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::mutex pools_mutex_;
  std::map<std::uint64_t, std::shared_ptr<Pool>> pools_;
};

// Encrypts the plain database at `path` under `key_hex` in place: the WAL
// checkpointed, journal mode DELETE, a new sibling (0600) attached with the
// key, sqlcipher_export into it, user_version copied, the sibling flushed
// and renamed over the file, the folder flushed, stale -wal/-shm/-journal
// files removed. A failure leaves the file as it was; the text says why.
std::optional<std::string> encrypt_plain_file(const std::string& path, const std::string& key_hex);

// The versions line of `--version`.
std::string version_text();

}  // namespace quenlor::sqlengine
