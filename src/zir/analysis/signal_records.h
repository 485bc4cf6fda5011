#pragma once
// The trade-signal records that the session utilities read and write: the
// fields of one bar's signal and the per-ticker signal maps keyed by bar
// time, in insertion order. The backtester owns these records; only what the
// session utilities touch is defined here, in a namespace of its own: the
// backtester's records of the same names have other layouts, and a program
// links both.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "zir/market/utc_time.h"
#include "zir/records/insertion_ordered_map.h"
#include "zir/records/stop_records.h"

namespace zir::session_signals {

enum class SignalType : std::uint8_t {
  Buy = 1,
  Sell = 2,
  Short = 3,
  Cover = 4,
  ScaleIn = 5,
  ScaleOut = 6,
  StopSell = 7,
  StopCover = 8,
  Rotational = 9,
};

enum class SignalStatus : std::uint8_t { Pending, Executed, Skipped };

// Buy, Short, ScaleIn.
constexpr bool is_entry_signal(SignalType type) noexcept {
  return type == SignalType::Buy || type == SignalType::Short || type == SignalType::ScaleIn;
}
// Sell, Cover, ScaleOut, StopSell, StopCover.
constexpr bool is_exit_signal(SignalType type) noexcept {
  return type == SignalType::Sell || type == SignalType::Cover || type == SignalType::ScaleOut ||
         type == SignalType::StopSell || type == SignalType::StopCover;
}
// Exits that close the whole position (every exit but ScaleOut).
constexpr bool is_closing_exit_signal(SignalType type) noexcept {
  return is_exit_signal(type) && type != SignalType::ScaleOut;
}

struct TradeSignal {
  UtcDateTime date{};
  SignalType signal_type = SignalType::Buy;
  SignalStatus status = SignalStatus::Pending;
  std::optional<StopType> from_stop;
  bool is_long = true;
  double price = std::numeric_limits<double>::quiet_NaN();
  double position_score = 0.0;
  double position_size = 0.0;
  std::uint8_t position_size_method = 0;
  std::int64_t shares = 0;

  bool operator==(const TradeSignal&) const = default;
};

struct BarTimeHash {
  std::size_t operator()(UtcDateTime time) const noexcept {
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(time.time_since_epoch().count()));
  }
};

// Signals of one ticker by bar time: lookup by time, insert-or-replace (a
// replaced entry keeps its place, a new one goes last).
using SignalMap = InsertionOrderedMap<UtcDateTime, TradeSignal, BarTimeHash>;

struct TickerSignals {
  SignalMap signals;
  SignalMap same_bar_exits;
};

}  // namespace zir::session_signals
