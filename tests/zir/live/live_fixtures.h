#pragma once
// Shared values of the live tests: instants, bars, slices and sessions; and
// the bounded waits every test that runs work on another thread uses, so
// that a lost wake-up fails the test with a message instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/session_resolution.h"
#include "zir/live/slice_records.h"
#include "zir/market/bar.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir::live_test {

using namespace std::chrono_literals;

inline TradingDate date(int y, unsigned m, unsigned d) {
  return TradingDate{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// 2024-03-15 at a UTC time of day.
inline UtcDateTime at(unsigned h, unsigned m, unsigned s = 0, std::int64_t ns = 0) {
  return make_utc(2024, 3, 15, h, m, s, ns);
}

inline Bar bar(double o, double h, double l, double c, std::int64_t v, UtcDateTime t) { return Bar{o, h, l, c, v, t}; }
inline Bar flat(double price, std::int64_t v, UtcDateTime t) { return Bar{price, price, price, price, v, t}; }

// The text of the InterpreterError `call` throws, or "no error".
template <class F>
std::string thrown_text(F&& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "no error";
}

inline Ticker sym(const std::string& text) { return Ticker::symbol(text); }

// A slice with closed bars (each at its own time; one bar per ticker), no
// working bars.
inline TimeSlice closed_slice(std::vector<std::pair<Ticker, Bar>> bars) {
  TimeSlice slice;
  for (auto& [ticker, closed] : bars) {
    slice.timestamp = closed.t;
    slice.bars.emplace(ticker, closed);
  }
  return slice;
}

// One regular session on 2024-03-15 with the given UTC segments; data
// expected through `completed`, daily bar at 00:00 UTC of the date.
inline ResolvedExchangeSession session(std::vector<UtcInterval> segments, UtcDateTime completed,
                                       VenueKey venue = VenueKey::Nyse) {
  ResolvedExchangeSession s;
  s.segments = std::move(segments);
  s.session = SessionKey{venue, date(2024, 3, 15)};
  s.session_open = s.segments.front().start;
  s.session_close = s.segments.back().end;
  s.completed_at = completed;
  s.canonical_daily_timestamp = make_utc(2024, 3, 15);
  return s;
}

// ---- bounded waits
//
// Real time after which a wait of a test counts as hung. A safety net only:
// the tests move manual clocks and wait on latches, so nothing takes this
// long unless a wake-up was lost.
inline constexpr std::chrono::seconds kHungAfter{20};

// Ends the running test with a failure naming what hung (GoogleTest reports
// the exception and goes on with the next test).
[[noreturn]] inline void fail_hung(std::string_view what) {
  throw std::runtime_error(std::string(what) + " still blocked after " + std::to_string(kHungAfter.count()) +
                           " s of real time (a lost wake-up?)");
}

// Work a test runs on a thread of its own, such as a consumer blocked in
// next_slice while the test moves the clock. `release` must unblock the work
// from any state (advance the manual clock far, end the feeds); it runs only
// when the work hung, or when the test ends early (a failed assertion) with
// the work still blocked. Work that a release does not unblock aborts the
// run with a message: a std::async future would otherwise block the test's
// end forever.
template <class T>
class Background {
 public:
  Background(std::function<T()> work, std::function<void()> release)
      : release_(std::move(release)), future_(std::async(std::launch::async, std::move(work))) {}
  Background(Background&&) noexcept = default;
  Background& operator=(Background&&) = delete;
  ~Background() {
    if (future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      release_and_wait("work left running at the end of the test");
    }
  }

  // The work's result (or its exception), waited for at most kHungAfter.
  T get(std::string_view what) {
    if (future_.wait_for(kHungAfter) != std::future_status::ready) {
      release_and_wait(what);
      fail_hung(what);
    }
    return future_.get();
  }

 private:
  void release_and_wait(std::string_view what) {
    if (release_) release_();
    if (future_.wait_for(kHungAfter) != std::future_status::ready) {
      std::fprintf(stderr, "%.*s: still blocked after its release, aborting rather than hanging\n",
                   static_cast<int>(what.size()), what.data());
      std::abort();
    }
  }

  std::function<void()> release_;
  std::future<T> future_;
};

// A stop token requested after kHungAfter of real time: the bound of a wait
// that takes a stop token (ChannelReceiver::recv, LiveSynchronizer::next_slice).
class RealTimeLimit {
 public:
  RealTimeLimit()
      : timer_([this](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any cv;
          std::unique_lock lock(mutex);
          cv.wait_for(lock, ended, kHungAfter, [] { return false; });
          if (!ended.stop_requested()) source_.request_stop();
        }) {}
  RealTimeLimit(const RealTimeLimit&) = delete;
  RealTimeLimit& operator=(const RealTimeLimit&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  bool expired() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::jthread timer_;  // after source_: stopped and joined first
};

}  // namespace zir::live_test
