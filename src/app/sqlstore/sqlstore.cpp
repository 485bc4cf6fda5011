/*
 * Keeps the databases in a separate engine process and exchanges framed messages with it over
 * pipes. A pool turns each operation into a JSON request under its pool id; the shared client
 * numbers the request, parks its callback and writes the frame, and a reader thread matches
 * replies to callbacks by that number. Blocking calls wait on a future, while the async ones
 * resume on their coroutine's executor. A dead engine is replaced when next needed, under a new
 * generation number, which tells a pool to open again first. URLs are mapped to paths, and keys
 * looked up by path, before a pool opens.
 */
#include "app/sqlstore/sqlstore.h"

#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <system_error>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/process/process.h"
#include "common/process/unique_fd.h"
#include "sqlengine/frame.h"
#include "sqlengine/rows.h"

namespace quenlor::app::sqlstore {
namespace sqlstore_detail {

constexpr const char* kClosedPool = "attempted to acquire a connection on a closed pool";

// With ok set, value holds the answer; otherwise value is null and error says why.
struct Reply {
  bool ok = false;
  JsonValue value;
  std::string error;
};
using Callback = std::function<void(Reply)>;

// Completes the text the waiting requests fail with: an engine that leaves with status 3 gives
// "SQL engine stopped: exited with status 3".
std::string stop_reason(int status) {
  if (process::exited_normally(status)) return "exited with status " + std::to_string(process::exit_code_of(status));
  if (const int signal = process::terminating_signal(status)) return "killed by signal " + std::to_string(signal);
  return "ended";
}

// The engine is expected beside the running program: /opt/q/bin/quenlor gives
// /opt/q/bin/quenlor-sqlcipher. When the link cannot be read, the bare name is used.
std::filesystem::path default_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "quenlor-sqlcipher";
  return self.parent_path() / "quenlor-sqlcipher";
}

// The engine's parent-death signal comes when the thread that started it
// ends, not the process: engines are started from one thread that lives as
// long as the process does.
process::Child spawn_from_launcher(const process::SpawnRequest& request) {
  struct Launcher {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
  };
  // Made by the first call and never freed, since the detached thread goes on waiting on its mutex
  // and condition.
  static Launcher* launcher = [] {
    auto* made = new Launcher();
    std::thread([made] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock held(made->mutex);
          made->changed.wait(held, [&] { return !made->tasks.empty(); });
          task = std::move(made->tasks.front());
          made->tasks.pop_front();
        }
        // Run without the lock, so other threads can queue their starts while one is under way.
        task();
      }
    }).detach();
    return made;
  }();
  std::promise<process::Child> started;
  auto child = started.get_future();
  {
    std::lock_guard held(launcher->mutex);
    // The task refers to this call's own variables, which is possible only because the call waits
    // in get() for the child or the exception.
    launcher->tasks.push_back([&] {
      try {
        started.set_value(process::spawn(request));
      } catch (...) {
        started.set_exception(std::current_exception());
      }
    });
  }
  launcher->changed.notify_all();
  return child.get();
}

// The engine process and the requests waiting for its replies.
class EngineClient {
 public:
  static EngineClient& shared() {
    // Never destroyed: pools may outlive every static.
    static auto* client = new EngineClient();
    return *client;
  }

  // A running engine keeps the limits it was started with; the new program and limits reach the
  // next one. The answer limit below follows the new options from the next request on.
  void configure(EngineOptions options) {
    std::lock_guard held(mutex_);
    options_ = std::move(options);
  }

  // Sends `request` (an "id" is added) and hands its reply to `done`, on
  // the reader's thread or at once when the engine cannot be reached. The
  // engine generation the request went to.
  // `generation_out`, when given, is set before the reply can arrive.
  std::uint64_t send(JsonValue request, Callback done, std::uint64_t* generation_out = nullptr) {
    std::shared_ptr<Running> running;
    std::uint64_t id = 0;
    {
      std::unique_lock held(mutex_);
      if (!running_ || running_->dead) {
        std::string failure;
        try {
          start_locked();
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (!failure.empty()) {
          // The callback runs without the lock: it may send again, and the mutex is not recursive.
          // The returned 0 stands for no engine, and generation_out is left as the caller set it.
          held.unlock();
          done(Reply{false, nullptr, "SQL engine stopped: cannot start it: " + failure});
          return 0;
        }
      }
      running = running_;
      if (generation_out != nullptr) *generation_out = running->generation;
      id = ++next_id_;
      // The entry is in place before the frame is written, so even the fastest reply finds its
      // callback.
      running->pending.emplace(id, Pending{std::move(done), process::Clock::now() + answer_limit_locked()});
    }
    request["id"] = id;
    // Text that is not valid UTF-8 gets replacement characters; the default handler would throw
    // here, with the entry already pending.
    std::string payload = request.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    // The request, the payload and the frame each hold the key of an open request in turn, and
    // each is zeroed after its last use.
    wipe_key(request);
    std::string frame;
    frame.reserve(payload.size() + 4);
    sqlengine::append_frame_header(frame, payload.size());
    frame += payload;
    sodium_memzero(payload.data(), payload.size());
    bool written;
    {
      // Writing has a mutex of its own, which keeps frames whole. Under mutex_ a full pipe could
      // lock both sides: the reader needs mutex_ to deliver, and an engine whose replies are not
      // read may stop reading requests.
      std::lock_guard held(running->write_mutex);
      written = payload.size() <= sqlengine::kMaxRequestFrame && sqlengine::write_all(running->in.get(), frame);
    }
    sodium_memzero(frame.data(), frame.size());
    if (!written) {
      Callback failed;
      {
        std::lock_guard held(mutex_);
        // The reader may have failed this request already, when the engine ended or the deadline
        // passed. Whoever takes the entry out under the lock calls the callback, so it runs once.
        const auto found = running->pending.find(id);
        if (found != running->pending.end()) {
          failed = std::move(found->second.done);
          running->pending.erase(found);
        }
      }
      if (failed) {
        // Zeroing left the size of the frame as it was, so without the 4 header bytes it still
        // tells an oversized request from a failed write.
        failed(Reply{false, nullptr,
                     frame.size() - 4 > sqlengine::kMaxRequestFrame ? std::string("request exceeds 64 MiB")
                                                                    : std::string("SQL engine stopped: its input is closed")});
      }
    }
    return running->generation;
  }

  // The generation of the engine now running, started when none is.
  std::uint64_t current_generation() {
    std::lock_guard held(mutex_);
    if (!running_ || running_->dead) {
      try {
        start_locked();
      } catch (const std::exception&) {
        // A pool that was open on generation 1 sees 0 as a difference and tries to open again;
        // that send then reports why the engine does not start.
        return 0;
      }
    }
    return running_->generation;
  }

  // Closes the engine's input and waits until the reader has seen it end and failed whatever was
  // pending over to its own list. Must not be called from a reply callback on the reader's thread,
  // which would wait for itself.
  void stop() {
    std::shared_ptr<Running> running;
    {
      std::lock_guard held(mutex_);
      running = running_;
    }
    if (!running) return;
    {
      std::lock_guard held(running->write_mutex);
      running->in.reset();
    }
    std::unique_lock held(mutex_);
    ended_.wait(held, [&] { return running->dead; });
  }

  // The generation of the engine now running, 0 when none runs.
  std::uint64_t running_generation() {
    std::lock_guard held(mutex_);
    return running_ && !running_->dead ? running_->generation : 0;
  }

  int pid() {
    std::lock_guard held(mutex_);
    return running_ && !running_->dead ? running_->pid : 0;
  }

 private:
  struct Running;
  struct Pending {
    Callback done;
    process::Clock::time_point deadline;
  };

  // How long a request may go unanswered: the engine's own limits (a wait
  // for a connection, a statement) with room for a close that waits for
  // statements in flight; past it the request fails and a late reply is
  // dropped.
  std::chrono::milliseconds answer_limit_locked() const {
    // With an acquire timeout of 10 s and a statement timeout of 30 s this gives 10 + 2 × 30 + 5 =
    // 75 s.
    return options_.acquire_timeout + 2 * options_.statement_timeout + std::chrono::seconds(5);
  }

  // Run by the reader. The callbacks are gathered under the lock and called after it, as they may
  // send again; a reply that comes later finds no entry and is ignored.
  void expire(Running& running) {
    std::vector<Callback> expired;
    const auto now = process::Clock::now();
    {
      std::lock_guard held(mutex_);
      for (auto it = running.pending.begin(); it != running.pending.end();) {
        if (it->second.deadline <= now) {
          expired.push_back(std::move(it->second.done));
          it = running.pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& done : expired) done(Reply{false, nullptr, "SQL engine did not answer in time"});
  }

  // One start of the engine. The write mutex guards in, while pending and dead belong to the
  // client's mutex_. The sender, the reader and the client share it, so requests to an old engine
  // can still be failed after a new one has taken its place.
  struct Running {
    process::Child child;
    process::UniqueFd in;
    std::mutex write_mutex;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t generation = 0;
    int pid = 0;
    bool dead = false;
  };

  static void wipe_key(JsonValue& request) {
    const auto key = request.find("key");
    if (key != request.end() && key->is_string()) {
      // Taken by reference, so the characters in the request itself are zeroed and not those of a
      // copy.
      auto& text = key->get_ref<std::string&>();
      sodium_memzero(text.data(), text.size());
    }
  }

  // The caller holds mutex_, so two requests cannot start two engines. When the spawn throws,
  // neither running_ nor the generation has changed. Generations begin at 1, which leaves 0 free
  // to mean none.
  void start_locked() {
    process::SpawnRequest spawn;
    spawn.program = options_.program.empty() ? default_program() : options_.program;
    spawn.args = {"--parent-pid", std::to_string(::getpid()), "--statement-timeout-ms",
                  std::to_string(options_.statement_timeout.count()), "--acquire-timeout-ms",
                  std::to_string(options_.acquire_timeout.count())};
    spawn.stdin_stream = process::Stdio::pipe();
    spawn.stdout_stream = process::Stdio::pipe();
    spawn.stderr_stream = process::Stdio::inherit();
    auto running = std::make_shared<Running>();
    running->child = spawn_from_launcher(spawn);
    running->pid = running->child.id();
    running->in = running->child.take_stdin();
    running->generation = ++generation_;
    process::UniqueFd out = running->child.take_stdout();
    running_ = running;
    // The reader may use this without owning it because the shared client is never destroyed. It
    // alone holds the output end and a share of this start.
    std::thread([this, running, out = std::move(out)]() mutable { read_replies(running, std::move(out)); }).detach();
  }

  void read_replies(std::shared_ptr<Running> running, process::UniqueFd out) {
    sqlengine::FrameReader reader(sqlengine::kMaxReplyFrame);
    std::string buffer(1 << 16, '\0');
    std::string reason;
    for (;;) {
      pollfd readable{out.get(), POLLIN, 0};
      // Wakes at least about once a second, so overdue requests are failed even while the engine
      // stays silent.
      const int ready = ::poll(&readable, 1, 1000);
      if (ready < 0 && errno == EINTR) continue;
      expire(*running);
      if (ready == 0) continue;
      const ssize_t n = ::read(out.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // The end of the pipe or a read error leaves the reason empty; the exit status supplies it
      // below.
      if (n <= 0) break;
      // One read may bring several frames, so they are taken out until none is complete.
      reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      while (auto frame = reader.next()) deliver(*running, *frame);
      if (reader.failed()) {
        reason = "broken reply: " + reader.error();
        break;
      }
    }
    out.reset();
    {
      // Taken so that the descriptor is not closed in the middle of a send. From here on a write
      // fails, and its sender or this thread reports it.
      std::lock_guard held(running->write_mutex);
      running->in.reset();
    }
    if (reason.empty()) {
      // An engine that closed its output gets five seconds to exit by itself, so that its own
      // status is the one reported; after that its process group is killed.
      auto status = running->child.wait_until(process::Clock::now() + std::chrono::seconds(5));
      if (!status) {
        running->child.kill_group(SIGKILL);
        status = running->child.wait();
      }
      reason = stop_reason(*status);
    } else {
      running->child.kill_group(SIGKILL);
      running->child.wait();
    }
    std::map<std::uint64_t, Pending> pending;
    {
      // Marking it dead and taking the list happen under one lock: a request is either in the list
      // and failed below, or its send sees the dead engine and starts another.
      std::lock_guard held(mutex_);
      running->dead = true;
      pending.swap(running->pending);
    }
    ended_.notify_all();
    for (auto& [id, waiting] : pending) waiting.done(Reply{false, nullptr, "SQL engine stopped: " + reason});
  }

  // The first byte tells a binary rows reply from a JSON one. A JSON reply that cannot be parsed,
  // has no unsigned id or names a request no longer pending is dropped without a word.
  void deliver(Running& running, const std::string& frame) {
    if (!frame.empty() && frame[0] == static_cast<char>(sqlengine::RowTag::rows_reply)) {
      deliver_rows(running, frame);
      return;
    }
    JsonValue reply = JsonValue::parse(frame, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return;
    const auto id = reply.find("id");
    if (id == reply.end() || !id->is_number_unsigned()) return;
    Callback done;
    {
      std::lock_guard held(mutex_);
      const auto found = running.pending.find(id->get<std::uint64_t>());
      if (found == running.pending.end()) return;
      done = std::move(found->second.done);
      running.pending.erase(found);
    }
    if (const auto ok = reply.find("ok"); ok != reply.end()) {
      done(Reply{true, std::move(*ok), {}});
    } else {
      const auto error = reply.find("error");
      done(Reply{false, nullptr, error != reply.end() && error->is_string() ? error->get<std::string>() : "SQL engine failed"});
    }
  }

  void deliver_rows(Running& running, const std::string& frame) {
    if (frame.size() < 9) return;
    std::uint64_t id = 0;
    // Bytes 1 to 8 hold the request id, lowest byte first, so the loop starts from the last: 05 01
    // followed by six zero bytes gives 261. The rows begin at byte 9.
    for (int i = 8; i >= 1; --i) id = (id << 8) | static_cast<unsigned char>(frame[i]);
    Callback done;
    {
      std::lock_guard held(mutex_);
      const auto found = running.pending.find(id);
      if (found == running.pending.end()) return;
      done = std::move(found->second.done);
      running.pending.erase(found);
    }
    Reply reply;
    try {
      reply = Reply{true, sqlengine::decode_rows(std::string_view(frame).substr(9)), {}};
    } catch (const std::exception& e) {
      // Rows that cannot be decoded fail their own request. An exception leaving the reader's
      // thread would end the process.
      reply = Reply{false, nullptr, e.what()};
    }
    done(std::move(reply));
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  EngineOptions options_;
  std::shared_ptr<Running> running_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_id_ = 0;
};

// Blocks until the reply, the deadline or the end of the engine. A reply callback must not use it,
// since it would hold up the thread that reads the replies.
Reply send_and_wait(JsonValue request, std::uint64_t* generation = nullptr) {
  // Shared because std::function needs a callable it can copy, and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  const std::uint64_t sent =
      EngineClient::shared().send(std::move(request), [promise](Reply reply) { promise->set_value(std::move(reply)); });
  if (generation) *generation = sent;
  return future.get();
}

struct AsyncSent {
  Reply reply;
  std::uint64_t generation = 0;
};

// Hands the reply to the awaiting coroutine's executor.
struct SendInitiation {
  std::shared_ptr<std::uint64_t> generation;
  JsonValue request;
  template <class Handler>
  void operator()(Handler handler) {
    // The coroutine's handler can only be moved, while the callback has to be copyable, hence the
    // shared pointer.
    auto shared = std::make_shared<Handler>(std::move(handler));
    // The reply may resume the waiting coroutine, and end the frame this
    // object lives in, before send returns: nothing of `this` is used after
    // the call, and the generation is written before any reply can come.
    const std::shared_ptr<std::uint64_t> slot = generation;
    (void)EngineClient::shared().send(
        std::move(request),
        [shared](Reply reply) {
          // The coroutine continues on its own executor; called directly it would run on the
          // reader's thread and delay the other replies.
          auto executor = boost::asio::get_associated_executor(*shared);
          boost::asio::post(executor,
                            [shared, reply = std::move(reply)]() mutable { std::move(*shared)(std::move(reply)); });
        },
        slot.get());
  }
};

boost::asio::awaitable<AsyncSent> send_async(JsonValue request) {
  // Shared with the send, which fills it in before the reply can come; it stays 0 when no engine
  // could be started.
  auto generation = std::make_shared<std::uint64_t>(0);
  auto reply_of = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Reply)>(
      SendInitiation{generation, std::move(request)}, boost::asio::use_awaitable);
  Reply reply = co_await std::move(reply_of);
  co_return AsyncSent{std::move(reply), *generation};
}

JsonValue value_or_throw(Reply reply, Error::Kind kind = Error::Kind::Sql) {
  if (!reply.ok) throw Error(kind, reply.error);
  return std::move(reply.value);
}

// Expects [rows, last id], so [3,42] gives 3 rows and id 42; an answer of another shape leaves the
// result as constructed.
ExecuteResult execute_result(const JsonValue& value) {
  ExecuteResult result;
  if (value.is_array() && value.size() == 2) {
    result.rows_affected = value[0].get<std::uint64_t>();
    result.last_insert_id = value[1].get<std::int64_t>();
  }
  return result;
}

// Only the up migrations are sent, in the order given. The checksum is the SHA-256 of the SQL text
// in hex, so a change of a single character, even a space, gives another one.
JsonValue migrations_json(const MigrationList& migrations) {
  JsonValue list = JsonValue::array();
  for (const Migration& migration : migrations) {
    if (migration.direction != Migration::Direction::up) continue;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(migration.sql.data()), migration.sql.size());
    // Two digits for each of the 32 digest bytes and the closing null: 65 characters.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    JsonValue entry = JsonValue::object();
    entry["version"] = migration.version;
    entry["description"] = migration.description;
    entry["sql"] = migration.sql;
    entry["checksum"] = hex;
    list.push_back(std::move(entry));
  }
  return list;
}

// Ids start at 1 and are not used again within the process, so a late drop cannot hit a newer
// pool.
std::uint64_t next_pool_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Whether `path` lies at or under `root`, both lexically normal.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Whole components are compared, not characters: /data/app2 does not lie under /data/app, though
  // its text begins the same.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Resolves the links in the part of the path that exists and appends the rest, so a database not
// yet created can be checked too. On an error the path is only normalised as text.
std::filesystem::path real_or_self(const std::filesystem::path& path) {
  std::error_code error;
  auto real = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : real;
}

// The key registry.
struct KeyRegistry {
  std::mutex mutex;
  std::map<std::string, SecretText> keys;
};

// Never destroyed, so keys can still be looked up while statics are being torn down.
KeyRegistry& key_registry() {
  static auto* registry = new KeyRegistry();
  return *registry;
}

}  // namespace sqlstore_detail

using namespace sqlstore_detail;

// Only the text crosses over; the kind of the error is not in it.
JsonValue to_json(const Error& error) { return JsonValue(error.what()); }

const char* kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Sql: return "Sql";
    case Error::Kind::Migration: return "Migration";
    case Error::Kind::InvalidDbUrl: return "InvalidDbUrl";
    case Error::Kind::DatabaseNotLoaded: return "DatabaseNotLoaded";
    case Error::Kind::UnsupportedDatatype: return "UnsupportedDatatype";
  }
  return "Sql";
}

SecretText::SecretText(std::string_view text) {
  text_.reserve(text.size());
  text_.assign(text);
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    // The old secret is zeroed first, since reserve may free its buffer. The test for
    // self-assignment keeps this from wiping the very text to be copied.
    sodium_memzero(text_.data(), text_.size());
    text_.clear();
    text_.reserve(other.text_.size());
    text_.assign(other.text_);
  }
  return *this;
}

SecretText::~SecretText() { sodium_memzero(text_.data(), text_.size()); }

void register_db_encryption_key(const std::string& path, std::string_view key_hex) {
  KeyRegistry& registry = key_registry();
  std::lock_guard held(registry.mutex);
  // A second registration for a path replaces the key. Pools already made keep the copy they took
  // when they were opened.
  registry.keys.insert_or_assign(path, SecretText(key_hex));
}

std::optional<SecretText> lookup_db_key(const std::string& path) {
  KeyRegistry& registry = key_registry();
  std::lock_guard held(registry.mutex);
  const auto found = registry.keys.find(path);
  if (found == registry.keys.end()) return std::nullopt;
  return found->second;
}

std::string map_db_url(const std::string& url, const DbFolders& folders) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || url.compare(0, colon, "sqlite") != 0) throw Error::invalid_db_url(url);
  const std::string rest = url.substr(colon + 1);
  // System calls end a path at a null character, so the file opened would not be the one checked.
  if (rest.find('\0') != std::string::npos) throw Error::invalid_db_url(url);
  const std::filesystem::path relative(rest);
  const std::filesystem::path mapped = relative.is_absolute() ? relative : folders.data / relative;
  const std::filesystem::path normal = mapped.lexically_normal();
  const std::filesystem::path data = folders.data.lexically_normal();
  const std::filesystem::path config = folders.config.lexically_normal();
  if (!lies_under(normal, data) && !lies_under(normal, config)) throw Error::invalid_db_url(url);
  // Links may not lead out: what exists of the path, resolved, stays under
  // one of the folders as they really are.
  const std::filesystem::path real = real_or_self(normal);
  if (!lies_under(real, real_or_self(data)) && !lies_under(real, real_or_self(config))) {
    throw Error::invalid_db_url(url);
  }
  // The path goes out as mapped, not normalised. Keys are found by this exact text, so they have
  // to be registered under the same spelling.
  return mapped.string();
}

void configure_engine(EngineOptions options) { EngineClient::shared().configure(std::move(options)); }
void stop_engine() { EngineClient::shared().stop(); }
int engine_pid() { return EngineClient::shared().pid(); }

// ---- DbPool

struct DbPool::Private {};

// Private is defined only in this source file, so make_shared can reach the constructor while
// other code cannot supply its first argument.
DbPool::DbPool(const Private&, std::string path, std::optional<SecretText> key, bool create, bool encrypt_plain)
    : path_(std::move(path)), key_(std::move(key)), create_(create), encrypt_plain_(encrypt_plain),
      pool_id_(next_pool_id()) {}

DbPool::~DbPool() {
  // An engine that no longer runs took the pool with it; none is started
  // just to forget it.
  if (opened_on_ == 0 || opened_on_ != EngineClient::shared().running_generation()) return;
  JsonValue drop = JsonValue::object();
  drop["op"] = "drop";
  drop["pool"] = pool_id_;
  // Sent without waiting for the reply, since a destructor may run on any thread, the reader's
  // included.
  EngineClient::shared().send(std::move(drop), [](Reply) {});
}

// The pool id is chosen on this side and stays the same when the pool is opened again on a new
// engine. Without a key the field is left out altogether.
JsonValue DbPool::open_request(std::uint64_t) const {
  JsonValue open = JsonValue::object();
  open["op"] = "open";
  open["pool"] = pool_id_;
  open["path"] = path_;
  if (key_) open["key"] = std::string(key_->view());
  open["create"] = create_;
  if (!encrypt_plain_) open["encrypt_plain"] = false;
  return open;
}

namespace {

// Creates the data folder with its parents; one that exists already is no error. Folders named
// inside the URL are not created here.
std::string prepare_folder(const DbFolders& folders) {
  std::error_code error;
  std::filesystem::create_directories(folders.data, error);
  if (error) throw Error(Error::Kind::Sql, "error with configuration: Couldn't create app config dir");
  return {};
}

}  // namespace

// The URL is checked before anything is created on disk. When the open fails, opened_on_ has not
// been set, and the destructor has nothing to drop.
std::shared_ptr<DbPool> DbPool::connect(const std::string& url, const DbFolders& folders) {
  std::string path = map_db_url(url, folders);
  prepare_folder(folders);
  auto pool = std::make_shared<DbPool>(Private{}, path, lookup_db_key(path));
  std::uint64_t generation = 0;
  value_or_throw(send_and_wait(pool->open_request(0), &generation));
  pool->opened_on_ = generation;
  return pool;
}

boost::asio::awaitable<std::shared_ptr<DbPool>> DbPool::connect_async(std::string url, DbFolders folders) {
  std::string path = map_db_url(url, folders);
  prepare_folder(folders);
  auto pool = std::make_shared<DbPool>(Private{}, path, lookup_db_key(path));
  AsyncSent sent = co_await send_async(pool->open_request(0));
  value_or_throw(std::move(sent.reply));
  pool->opened_on_ = sent.generation;
  co_return pool;
}

// Takes the path and the key from its caller: neither the folder rules for URLs nor the key
// registry applies, and no folder is created.
boost::asio::awaitable<std::shared_ptr<DbPool>> DbPool::open_file_async(std::string path, FileOptions options) {
  auto pool = std::make_shared<DbPool>(Private{}, std::move(path), std::move(options.key), options.create,
                                       options.encrypt_plain);
  AsyncSent sent = co_await send_async(pool->open_request(0));
  value_or_throw(std::move(sent.reply));
  pool->opened_on_ = sent.generation;
  co_return pool;
}

// Opens the pool again when the engine has changed. A pool opened on generation 1 whose engine
// died finds generation 2 here, sends its open request and only then the statement. The request
// that was in flight when the engine died is not repeated; its caller gets the error.
JsonValue DbPool::request(JsonValue body) {
  bool reopen = false;
  {
    std::lock_guard held(mutex_);
    if (closed_) throw Error(Error::Kind::Sql, kClosedPool);
    reopen = opened_on_ != EngineClient::shared().current_generation();
  }
  if (reopen) {
    std::uint64_t generation = 0;
    value_or_throw(send_and_wait(open_request(0), &generation));
    std::lock_guard held(mutex_);
    opened_on_ = generation;
  }
  body["pool"] = pool_id_;
  return value_or_throw(send_and_wait(std::move(body)));
}

boost::asio::awaitable<JsonValue> DbPool::request_async(JsonValue body) {
  bool reopen = false;
  {
    // The lock ends with this block, before the first co_await: a coroutine may resume on another
    // thread, and a std::mutex has to be unlocked by the thread that locked it.
    std::lock_guard held(mutex_);
    if (closed_) throw Error(Error::Kind::Sql, kClosedPool);
    reopen = opened_on_ != EngineClient::shared().current_generation();
  }
  if (reopen) {
    AsyncSent sent = co_await send_async(open_request(0));
    value_or_throw(std::move(sent.reply));
    std::lock_guard held(mutex_);
    opened_on_ = sent.generation;
  }
  body["pool"] = pool_id_;
  AsyncSent sent = co_await send_async(std::move(body));
  co_return value_or_throw(std::move(sent.reply));
}

namespace {

JsonValue statement_body(const char* op, std::string sql, JsonValue values) {
  JsonValue body = JsonValue::object();
  body["op"] = op;
  body["sql"] = std::move(sql);
  // A null from the caller means no parameters, and the engine still gets an array.
  body["values"] = values.is_null() ? JsonValue::array() : std::move(values);
  return body;
}

}  // namespace

ExecuteResult DbPool::execute(const std::string& sql, const JsonValue& values) {
  return execute_result(request(statement_body("execute", sql, values)));
}

JsonValue DbPool::select(const std::string& sql, const JsonValue& values) {
  return request(statement_body("select", sql, values));
}

void DbPool::migrate(const MigrationList& migrations) {
  JsonValue body = JsonValue::object();
  body["op"] = "migrate";
  body["migrations"] = migrations_json(migrations);
  try {
    request(std::move(body));
  } catch (const Error& e) {
    // Whatever fails, a closed pool included, is reported as a migration error with its text
    // unchanged.
    throw Error(Error::Kind::Migration, e.what());
  }
}

void DbPool::close() {
  {
    std::lock_guard held(mutex_);
    if (closed_) return;
    // Set before the request is sent, so new statements are refused at once while those in flight
    // finish. A second close returns without waiting for the first, and an error in the reply is
    // not raised.
    closed_ = true;
  }
  JsonValue body = JsonValue::object();
  body["op"] = "close";
  body["pool"] = pool_id_;
  send_and_wait(std::move(body));
}

boost::asio::awaitable<ExecuteResult> DbPool::execute_async(std::string sql, JsonValue values) {
  co_return execute_result(co_await request_async(statement_body("execute", std::move(sql), std::move(values))));
}

boost::asio::awaitable<JsonValue> DbPool::select_async(std::string sql, JsonValue values) {
  co_return co_await request_async(statement_body("select", std::move(sql), std::move(values)));
}

boost::asio::awaitable<void> DbPool::migrate_async(MigrationList migrations) {
  JsonValue body = JsonValue::object();
  body["op"] = "migrate";
  body["migrations"] = migrations_json(migrations);
  // Holds the error until the handler has ended; it is thrown after that as a migration error.
  std::optional<Error> failure;
  try {
    co_await request_async(std::move(body));
  } catch (const Error& e) {
    failure.emplace(Error::Kind::Migration, e.what());
  }
  if (failure) throw *failure;
}

boost::asio::awaitable<void> DbPool::close_async() {
  {
    // As in the blocking close, the flag is set under the lock, which is gone before the coroutine
    // suspends.
    std::lock_guard held(mutex_);
    if (closed_) co_return;
    closed_ = true;
  }
  JsonValue body = JsonValue::object();
  body["op"] = "close";
  body["pool"] = pool_id_;
  co_await send_async(std::move(body));
}

}  // namespace quenlor::app::sqlstore
