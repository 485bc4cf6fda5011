#pragma once
// Pieces shared by the replay session tests: an application with a
// recording view, a replay child registered in the session registry (and
// taken out again), the preparation payloads it was sent, a clock whose
// waits pass at once, a provider of scripted bars, and bars by the minute.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/live/replay/preparation_control.h"
#include "app/live/supervisor/replay_loop.h"
#include "app/live/supervisor/session_registry.h"
#include "replay_fixtures.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/in_memory_providers.h"

namespace replay_session_testing {

using namespace replay_testing;
using quenlor::codec::JsonValue;

// A replay child of `seed` in the registry while it lives.
struct RegisteredChild {
  RegisteredChild(quenlor::app::App& app, const ReplayChildSessionSeed& seed) : app_(app), run_id(seed.run_id) {
    auto session = std::make_unique<LiveStrategySession>();
    session->run_id = seed.run_id;
    session->label = seed.label;
    session->descriptor = seed.descriptor;
    session->shared->run_id = seed.run_id;
    control = std::make_unique<ControlSender>();
    auto [tx, rx] = quenlor::async::make_channel<SessionControl>(kReplayControlCapacity);
    *control = tx;
    session->control = std::move(tx);
    receiver = std::move(rx);
    shared = session->shared;
    app_.runtime().block_on(insert_session(std::move(session)));
  }
  ~RegisteredChild() {
    control.reset();
    auto taken = app_.runtime().block_on(take_session(run_id));
    if (taken) taken->control = ControlSender();
  }
  LiveSessionStatus status() {
    return app_.runtime().block_on([](std::shared_ptr<SessionShared> s) -> boost::asio::awaitable<LiveSessionStatus> {
      auto held = co_await s->status.lock();
      co_return *held;
    }(shared));
  }
  // Sends a control the way the session commands do.
  void send(SessionControl control_value) {
    ASSERT_EQ(control->try_send(control_value), ControlSender::TrySend::Sent);
  }
  // Closes the channel: every sender gone.
  void close() {
    control.reset();
    app_.runtime().block_on([](std::string id) -> boost::asio::awaitable<void> {
      auto& registry = live_sessions();
      auto held = co_await registry.lock.write();
      if (auto found = registry.sessions.find(id); found != registry.sessions.end()) {
        found->second->control = ControlSender();
      }
    }(run_id));
  }

  quenlor::app::App& app_;
  std::string run_id;
  std::unique_ptr<ControlSender> control;
  ControlReceiver receiver;
  std::shared_ptr<SessionShared> shared;
};

// The "preparation" objects of the progress events sent for `run_id`.
inline std::vector<JsonValue> preparations(const app_testing::RecordingSink& sink, const std::string& run_id) {
  std::vector<JsonValue> out;
  for (const auto& e : sink.named("live-replay-progress")) {
    if (e.payload.contains("preparation") && e.payload["runId"] == run_id) out.push_back(e.payload["preparation"]);
  }
  return out;
}

inline std::vector<std::string> phases(const app_testing::RecordingSink& sink, const std::string& run_id) {
  std::vector<std::string> out;
  for (const auto& p : preparations(sink, run_id)) out.push_back(p["phase"].get<std::string>());
  return out;
}

inline std::vector<std::string> statuses(const app_testing::RecordingSink& sink, const std::string& run_id) {
  std::vector<std::string> out;
  for (const auto& e : sink.named("live-session-status")) {
    if (e.payload["run_id"] == run_id && e.payload.contains("status")) out.push_back(e.payload["status"].get<std::string>());
  }
  return out;
}

// A clock whose waits pass at once, moving its time to their end; it
// records every wait asked of it (from its time then).
class InstantClock final : public PreparationClock {
 public:
  Clock::time_point now() const override {
    std::lock_guard held(mutex_);
    return now_;
  }
  boost::asio::awaitable<void> sleep_until(Clock::time_point at) const override {
    {
      std::lock_guard held(mutex_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(at - now_));
      if (at > now_) now_ = at;
    }
    co_return;
  }
  std::vector<std::chrono::seconds> waits() const {
    std::lock_guard held(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  mutable Clock::time_point now_{};
  mutable std::vector<std::chrono::seconds> waits_;
};

// History by request: each ticker's bars of one bar size (those inside the
// request's window are given), a failure scripted per ticker and call, and
// the requests seen and the most running at once.
class ScriptedHistory final : public zir::DataProvider {
 public:
  using Failure = std::function<std::optional<zir::InterpreterError>(const zir::DataRequest&, int call)>;

  void set_bars(const zir::Ticker& ticker, zir::BarSize size, std::vector<zir::Bar> bars) {
    std::lock_guard held(mutex_);
    bars_[{ticker.to_string(), size.to_string()}] = std::move(bars);
  }
  void fail_with(Failure failure) {
    std::lock_guard held(mutex_);
    failure_ = std::move(failure);
  }
  // Each fetch waits until released (none: it answers at once).
  void hold_fetches(bool on) {
    std::lock_guard held(mutex_);
    holding_ = on;
    released_.notify_all();
  }
  std::vector<zir::DataRequest> requests() const {
    std::lock_guard held(mutex_);
    return requests_;
  }
  int calls_for(const std::string& ticker) const {
    std::lock_guard held(mutex_);
    int n = 0;
    for (const auto& r : requests_) n += r.ticker.to_string() == ticker ? 1 : 0;
    return n;
  }
  int most_in_flight() const { return most_; }
  // Waits until `n` fetches are running at once.
  bool wait_in_flight(int n) {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, std::chrono::seconds(10), [&] { return in_flight_ >= n; });
  }

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    std::unique_lock held(mutex_);
    requests_.push_back(request);
    const int call = static_cast<int>(requests_.size());
    ++in_flight_;
    most_ = std::max(most_.load(), in_flight_);
    changed_.notify_all();
    released_.wait(held, [&] { return !holding_; });
    --in_flight_;
    if (failure_) {
      if (auto error = failure_(request, call)) throw *error;
    }
    std::vector<zir::Bar> out;
    const auto found = bars_.find({request.ticker.to_string(), request.bar_size.to_string()});
    if (found != bars_.end()) {
      for (const auto& bar : found->second) {
        if (bar.t >= request.start_date && bar.t <= request.end_date) out.push_back(bar);
      }
    }
    return zir::bars_to_ticker_data(out, request.bar_size, request.adjust_type);
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker&) const override { return {}; }
  bool has_ticker_data(const zir::Ticker&, zir::BarSize) const override { return false; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, std::vector<zir::Bar>> bars_;
  Failure failure_;
  bool holding_ = false;
  mutable std::vector<zir::DataRequest> requests_;
  mutable int in_flight_ = 0;
  mutable std::atomic<int> most_{0};
};

inline zir::InterpreterError transient(std::string text = "slow down") {
  return zir::InterpreterError(zir::InterpreterError::TransientData{zir::TransientDataErrorKind::Pacing, std::move(text)});
}

// A bar at `t` with its close.
inline zir::Bar bar_at(zir::UtcDateTime t, double close, std::int64_t volume = 100) {
  return zir::Bar{close, close + 1, close - 1, close, volume, t};
}

// Five-minute bars over [from, to), closes rising from `first`.
inline std::vector<zir::Bar> five_minute_bars(zir::UtcDateTime from, zir::UtcDateTime to, double first = 100) {
  std::vector<zir::Bar> out;
  double close = first;
  for (auto t = from; t < to; t += std::chrono::minutes(5)) out.push_back(bar_at(t, close += 0.1));
  return out;
}

}  // namespace replay_session_testing
