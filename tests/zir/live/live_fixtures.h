#pragma once
// Shared values of the live tests: instants, bars, slices and sessions.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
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

}  // namespace zir::live_test
