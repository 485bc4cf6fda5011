#pragma once
// How one TWS bar-history request is cut into bridge requests, and how long
// each may take. Pure, apart from reading the environment on every call:
//
//   ZIR_TWS_HIST_MODE          trimmed "legacy" -> Legacy, "seq" or
//                              "sequential" -> Sequential, else Parallel
//   ZIR_TWS_HIST_MAX_INFLIGHT  Parallel only: requests outstanding per fetch
//                              (trimmed, optional "+"); 0 or unparsable 2,
//                              at most 45
//   ZIR_TWS_SYNC_TIMEOUT_MS    a positive decimal (optional "+", not
//                              trimmed): every reply wait; else computed
//
// Plans (chunks oldest first, the last ending at the window's end):
//   daily, weekly, monthly  one chunk; with D the window's days, a started
//                           day counting whole (Monday 00:00 to Friday 23:59
//                           is 5 days): D < 32 D days, D >= 366 ceil(D/365)
//                           years, else ceil(D/7) weeks
//   intraday, Legacy        a fixed step per bar size: 1 min 1 D; 5 and 15
//                           mins 1 W; 30 mins, hours 1 M; n mins 1 D (n 1),
//                           2 D (n 2), 1 W (3..29), else 1 M
//   intraday, other modes   about 2000 bars per chunk (1 min 9 D, 5 mins
//                           6 W, 15 mins 4 M, 30 mins 8 M, hours 12 M), the
//                           oldest chunk shortened to what is left
// Chunks step back by their span (a month counting 28 days), so month
// chunks overlap their older neighbour; the merge drops the repeats.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zir/market/bar_size.h"
#include "zir/market/data_request.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class TwsHistMode : std::uint8_t { Legacy, Sequential, Parallel };
// "Legacy", "Sequential", "Parallel".
std::string_view tws_hist_mode_name(TwsHistMode mode) noexcept;

TwsHistMode tws_hist_mode();
std::size_t tws_hist_max_inflight(TwsHistMode mode);

struct TwsHistoricalStep {
  enum class Unit : std::uint8_t { Days, Weeks, Months, Years };
  Unit unit = Unit::Days;
  std::uint64_t count = 1;

  // count days, count*7 days, count*31 days, count*365 days.
  std::chrono::seconds approximate_duration() const noexcept;
  // "9 D", "6 W", "4 M", "2 Y".
  std::string duration_text() const;
  // The start of a request with this step ending at `end`: count calendar
  // months (12 a year) back, the day of month clamped; the approximate
  // duration back for days and weeks, or when the date cannot be formed.
  UtcDateTime request_start(UtcDateTime end) const;

  bool operator==(const TwsHistoricalStep&) const = default;
};

struct TwsHistoricalChunk {
  TwsHistoricalStep step;
  UtcDateTime end{};

  bool operator==(const TwsHistoricalChunk&) const = default;
};

std::vector<TwsHistoricalChunk> tws_historical_chunks_for_mode(UtcDateTime start, UtcDateTime end, BarSize bar_size,
                                                              TwsHistMode mode);

// Milliseconds one request over the request's window may take: the
// environment's value, else min(300000, base + days * per_day) by bar size
// (1 min 20000 + 10000/day, 5 mins 8000, 15 mins 5000, 30 mins 4000, other
// minutes 6000, 1 hour 2000, other hours 1500; daily 30000 + 100/day,
// weekly and monthly 45000 + 50/day), days at least 1.
std::uint64_t historical_timeout_ms(const DataRequest& request);

// Everything one fetch of [fetch_start, request end] needs: the mode, the
// requests outstanding, the chunks with their time-outs (each over its own
// span) and the reply wait (the longest time-out, within 15 s to 300 s).
struct TwsHistoryPlan {
  TwsHistMode mode = TwsHistMode::Parallel;
  std::size_t max_inflight = 1;
  std::vector<TwsHistoricalChunk> chunks;
  std::vector<std::uint64_t> timeouts_ms;  // one per chunk
  std::chrono::milliseconds reply_wait{15000};
};
TwsHistoryPlan plan_tws_history(const DataRequest& request, UtcDateTime fetch_start);

// "%Y%m%d-%H:%M:%S" of the UTC time.
std::string format_tws_historical_end(UtcDateTime time);

}  // namespace zir
