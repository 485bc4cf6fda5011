#include "common/http/http_async.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_http_server.h"

namespace {

namespace asio = boost::asio;
using namespace quenlor::http;
using quenlor::async::BlockingPool;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using namespace std::chrono_literals;

// The server holds its answer until the io thread has done other work while
// the request is in flight. If the transfer blocked the io thread, that work
// could not happen and the server would answer 500 after its wait.
TEST(HttpAsync, TransferRunsOffTheIoThreadAndResumesOnIt) {
  FakeHttpServer server;
  std::promise<void> io_thread_free;
  auto io_free = io_thread_free.get_future().share();
  server.route("GET", "/held", [io_free](const auto&) {
    const bool ok = io_free.wait_for(10s) == std::future_status::ready;
    return FakeReply{.status = ok ? 200 : 500, .body = ok ? "released" : "io thread was blocked"};
  });

  asio::io_context io;
  BlockingPool pool(2);
  HttpClient client;
  std::optional<HttpResult> result;
  std::thread::id resumed_on;
  std::thread::id io_thread;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await async_send(pool, client, HttpRequest::get(server.url("/held")));
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        io_thread = std::this_thread::get_id();
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        co_await timer.async_wait(asio::use_awaitable);
        io_thread_free.set_value();
      },
      asio::detached);
  io.run();

  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().message;
  EXPECT_EQ(result->value().body, "released");
  EXPECT_EQ(resumed_on, io_thread);
}

TEST(HttpAsync, EventStreamAndErrorsComeBackToTheCoroutine) {
  FakeHttpServer server;
  server.route("GET", "/events", {.events = {"data: a\n\n", "data: b\n\n"}});
  asio::io_context io;
  BlockingPool pool(1);
  HttpClient client;
  std::vector<std::string> events;
  std::optional<HttpResult> streamed;
  std::optional<HttpResult> refused;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        streamed = co_await async_stream_events(pool, client, HttpRequest::get(server.url("/events")),
                                                [&](const SseEvent& e) {
                                                  events.push_back(e.data);
                                                  return true;
                                                });
        refused = co_await async_send(pool, client, HttpRequest::get("http://0.0.0.0:1/x").bearer("abcdef"));
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(streamed && *streamed);
  EXPECT_EQ(events, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().kind, HttpErrorKind::insecure_credentials);
}

TEST(BlockingPool, ReturnsMoveOnlyResultsAndOwnedCaptures) {
  asio::io_context io;
  BlockingPool pool(1);
  std::size_t length = 0;
  std::unique_ptr<int> moved;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::string text(1000, 'x');  // on the heap, owned by the call
        auto measure = [text = std::move(text)] { return text.size(); };
        length = co_await pool.run(std::move(measure));
        auto make = [] { return std::make_unique<int>(7); };
        moved = co_await pool.run(std::move(make));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(length, 1000u);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 7);
}

TEST(BlockingPool, RethrowsInTheCoroutineAndRefusesZeroThreads) {
  EXPECT_THROW(BlockingPool(0), std::invalid_argument);
  asio::io_context io;
  BlockingPool pool(1);
  std::string caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await pool.run([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(caught, "disk gone");
}

TEST(BlockingPool, CallsOneAfterAnotherStayOnTheThreadThatWentIdleLast) {
  // A pool that woke its longest idle thread would hand each call a
  // thread whose caches the others had long since replaced.
  asio::io_context io;
  BlockingPool pool(4);
  std::vector<std::thread::id> ran_on;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int call = 0; call < 12; ++call) {
          auto where = [] { return std::this_thread::get_id(); };
          ran_on.push_back(co_await pool.run(std::move(where)));
        }
      },
      asio::detached);
  io.run();
  ASSERT_EQ(ran_on.size(), 12u);
  for (const std::thread::id id : ran_on) EXPECT_EQ(id, ran_on.front());
  EXPECT_NE(ran_on.front(), std::this_thread::get_id());
}

TEST(BlockingPool, RunsAtMostItsThreadsAtOnceAndEveryQueuedCallBeforeTheJoin) {
  BlockingPool pool(2);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool open = false;
  std::vector<int> started;
  for (int call = 0; call < 6; ++call) {
    // Move-only, as asio's own handlers are.
    auto token = std::make_unique<int>(call);
    asio::post(pool.executor(), [&, token = std::move(token)] {
      std::unique_lock lock(mutex);
      started.push_back(*token);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --running;
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return started.size() == 2; });
    EXPECT_EQ(started.size(), 2u);
    open = true;
  }
  changed.notify_all();
  pool.join();
  EXPECT_EQ(most, 2);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  bool ran_after_join = false;
  asio::post(pool.executor(), [&] { ran_after_join = true; });
  pool.join();
  EXPECT_FALSE(ran_after_join);
}

TEST(BlockingPool, QueuedCallsStartInTheOrderHandedOver) {
  BlockingPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::vector<int> order;  // written by the pool's one thread alone
  asio::post(pool.executor(), [opened] { opened.wait(); });
  for (int call = 0; call < 5; ++call) asio::post(pool.executor(), [&order, call] { order.push_back(call); });
  gate.set_value();
  pool.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The awaiting coroutine's thread, and an executor whose execute() returns
// only once the function has run there: a pool thread that hands a result
// back through it goes on only after the coroutine has resumed and is done
// with what it got, the order in which a reference that thread kept would
// be dropped last, on the wrong thread.
class CoroutineThread {
 public:
  CoroutineThread() : thread_([this] { serve(); }) {}
  ~CoroutineThread() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::thread::id id() const { return thread_.get_id(); }
  asio::execution_context& context() { return context_; }

  template <class F>
  void run(F f, bool wait) {
    if (std::this_thread::get_id() == id() && wait) {
      f();
      return;
    }
    auto job = std::make_unique<Job<F>>(std::move(f));
    bool* done = &job->done;
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    changed_.notify_all();
    if (wait) changed_.wait(lock, [&] { return *done; });
  }

 private:
  struct AnyJob {
    virtual ~AnyJob() = default;
    virtual void run() = 0;
    bool done = false;  // under mutex_; read by a waiting caller
  };
  template <class F>
  struct Job : AnyJob {
    explicit Job(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::unique_ptr<AnyJob> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->run();
      lock.lock();
      job->done = true;
      finished_.push_back(std::move(job));  // kept until its waiter has seen it done
      changed_.notify_all();
    }
  }

  asio::execution_context context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<AnyJob>> queue_;
  std::vector<std::unique_ptr<AnyJob>> finished_;
  bool stopping_ = false;
  std::thread thread_;
};

struct WaitingExecutor {
  CoroutineThread* thread;
  bool wait = true;  // false once blocking.never is required (asio::post)

  asio::execution_context& query(asio::execution::context_t) const noexcept { return thread->context(); }
  WaitingExecutor require(asio::execution::blocking_t::never_t) const { return {thread, false}; }
  template <class F>
  void execute(F f) const {
    thread->run(std::move(f), wait);
  }
  bool operator==(const WaitingExecutor&) const noexcept = default;
};

// An error that notes the thread it is destroyed on.
struct NotedError {
  std::string text;
  std::mutex* mutex;
  std::vector<std::thread::id>* destroyed_on;
  ~NotedError() {
    const std::lock_guard lock(*mutex);
    destroyed_on->push_back(std::this_thread::get_id());
  }
};

TEST(BlockingPool, AFailureIsTheCoroutinesAloneOnceItResumes) {
  // Were the pool thread to keep a reference to the error, the last one
  // would go there, after the coroutine had read the text, unordered with
  // that read (the count lives in the C++ runtime, which ThreadSanitizer
  // cannot see): the error would be destroyed on the pool thread.
  std::mutex mutex;
  std::vector<std::thread::id> destroyed_on;
  std::size_t read = 0;
  std::thread::id coroutine_thread_id;
  {
    CoroutineThread coroutine_thread;
    coroutine_thread_id = coroutine_thread.id();
    BlockingPool pool(1);
    std::promise<void> finished;
    asio::co_spawn(
        WaitingExecutor{&coroutine_thread},
        [&]() -> asio::awaitable<void> {
          for (int round = 0; round < 3; ++round) {
            try {
              auto fail = [&]() -> int { throw NotedError{std::string(40, 'x') + " failed", &mutex, &destroyed_on}; };
              co_await pool.run(std::move(fail));
            } catch (const NotedError& e) {
              read += e.text.size();
            }
          }
        },
        [&](std::exception_ptr) { finished.set_value(); });
    ASSERT_EQ(finished.get_future().wait_for(20s), std::future_status::ready);
  }  // the pool's thread is joined: whatever it kept is gone
  EXPECT_EQ(read, 3 * 47u);
  ASSERT_EQ(destroyed_on.size(), 3u);
  for (const std::thread::id where : destroyed_on) EXPECT_EQ(where, coroutine_thread_id);
}

}  // namespace
