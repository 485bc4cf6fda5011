#pragma once
// An io_context run by several threads with a strand for the code under
// test, a sink that keeps every event, and helpers to run a coroutine to
// its end from a test.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "ordano/exec/unified/context.h"

namespace unified_test {

class Loop {
 public:
  explicit Loop(int threads = 3) : work_(io_.get_executor()), strand_(boost::asio::make_strand(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Loop() { stop(); }
  void stop() {
    work_.reset();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  boost::asio::any_io_executor strand() const { return strand_; }
  boost::asio::io_context& io() { return io_; }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(strand_, std::move(task), boost::asio::use_future).get();
  }
  void run(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(strand_, std::move(task), boost::asio::use_future).get();
  }
  // Runs `f` on the strand and waits for it.
  template <class F>
  void on_strand(F f) {
    std::promise<void> done;
    boost::asio::post(strand_, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::vector<std::thread> threads_;
};

class RecordingSink final : public ordano::UnifiedExecEventSink {
 public:
  struct Entry {
    std::string sub_id;
    ordano::UnifiedExecEvent event;
  };

  void send_event(const ordano::UnifiedExecTurn& turn, ordano::UnifiedExecEvent event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({turn.sub_id, std::move(event)});
    }
    changed_.notify_all();
  }
  void record_model_warning(const ordano::UnifiedExecTurn&, const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      warnings_.push_back(text);
    }
    changed_.notify_all();
  }

  std::vector<Entry> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  template <class T>
  std::vector<T> of_kind() const {
    std::vector<T> out;
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      if (const auto* v = std::get_if<T>(&e.event)) out.push_back(*v);
    }
    return out;
  }
  // Waits until `count` events of kind T arrived (false after `limit`).
  template <class T>
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += std::holds_alternative<T>(e.event);
      return n >= count;
    });
  }
  // The bytes of every delta of `call_id`, in order.
  std::string delta_bytes(const std::string& call_id) const {
    std::string out;
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      if (const auto* d = std::get_if<ordano::ExecCommandOutputDeltaEvent>(&e.event); d && d->call_id == call_id) {
        out += d->chunk.bytes;
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> events_;
  std::vector<std::string> warnings_;
};

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet)
// within five seconds.
inline bool process_gone(int pid) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0) return true;
    std::string text;
    try {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      return true;  // reaped while its stat was read ("No such process")
    }
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace unified_test
