// Reading TWS bar-history replies, beside parsing the same replies into
// nlohmann::json and nothing more:
//   TwsDecodeMerge      50 replies of 2,000 zone-dated one-minute bars read as
//                       OHLCVItem lists, every date converted from its zone,
//                       and merged into one ascending series (each reply
//                       overlapping the one before it by 100 bars, as month
//                       chunks do)
//   NlohmannParseOnly   the same 50 payloads through nlohmann::json::parse
// Read ns_per_bar of both: their ratio is what decoding, zone conversion,
// checking and merging cost over a bare parse (the goal is at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zir/bridge/tws/tws_history_fetch.h"
#include "zir/bridge/tws/tws_replies.h"

namespace {

constexpr std::size_t kReplies = 50;
constexpr std::size_t kBarsPerReply = 2000;
constexpr std::size_t kOverlap = 100;

// The payloads, built once: minute bars from 2023-01-03 09:30 New York time,
// trading hours only, in the bridge's form.
const std::vector<std::string>& payloads() {
  static const std::vector<std::string> built = [] {
    std::vector<std::string> out;
    const long day_seconds = 86400;
    const long first_day = 1672704000;  // 2023-01-03T00:00:00Z
    auto bar_text = [&](std::size_t index, std::string& into) {
      // 390 minutes a trading day, weekdays only.
      const std::size_t day = index / 390;
      const std::size_t minute = index % 390;
      const std::size_t weekday_day = day / 5 * 7 + day % 5;
      const long local = first_day + static_cast<long>(weekday_day) * day_seconds + (9 * 3600 + 30 * 60) +
                         static_cast<long>(minute) * 60;
      const long days = local / day_seconds;
      const long seconds = local % day_seconds;
      // Civil date of `days` (proleptic Gregorian).
      long z = days + 719468;
      const long era = z / 146097;
      const long doe = z - era * 146097;
      const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      const long mp = (5 * doy + 2) / 153;
      const long d = doy - (153 * mp + 2) / 5 + 1;
      const long m = mp < 10 ? mp + 3 : mp - 9;
      const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
      const double price = 100.0 + static_cast<double>(index % 997) * 0.01;
      char text[256];
      std::snprintf(text, sizeof text,
                    "{\"Date\":\"%04ld%02ld%02ld %02ld:%02ld:00 US/Eastern\",\"Open\":%.2f,\"High\":%.2f,"
                    "\"Low\":%.2f,\"Close\":%.2f,\"Volume\":%zu}",
                    y, m, d, seconds / 3600, seconds / 60 % 60, price, price + 0.25, price - 0.25, price + 0.05,
                    1000 + index % 5000);
      into += text;
    };
    for (std::size_t reply = 0; reply < kReplies; ++reply) {
      std::string payload = "[";
      const std::size_t first = reply * (kBarsPerReply - kOverlap);
      for (std::size_t i = 0; i < kBarsPerReply; ++i) {
        if (i > 0) payload += ',';
        bar_text(first + i, payload);
      }
      payload += ']';
      out.push_back(std::move(payload));
    }
    return out;
  }();
  return built;
}

void set_counters(benchmark::State& state) {
  state.counters["ns_per_bar"] = benchmark::Counter(
      static_cast<double>(kReplies * kBarsPerReply) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void TwsDecodeMerge(benchmark::State& state) {
  const std::vector<std::string>& replies = payloads();
  const zir::UtcDateTime start = zir::make_utc(2000, 1, 1);
  const zir::UtcDateTime end = zir::make_utc(2100, 1, 1);
  for (auto _ : state) {
    std::vector<zir::OHLCVItem> items;
    items.reserve(kReplies * kBarsPerReply);
    for (const std::string& payload : replies) {
      std::vector<zir::OHLCVItem> bars = zir::read_ohlcv_items(payload);
      items.insert(items.end(), std::make_move_iterator(bars.begin()), std::make_move_iterator(bars.end()));
    }
    const std::vector<zir::CachedBar> merged = zir::merge_fetched_bars({}, items, start, end);
    benchmark::DoNotOptimize(merged.data());
  }
  set_counters(state);
}
BENCHMARK(TwsDecodeMerge)->Unit(benchmark::kMillisecond);

void NlohmannParseOnly(benchmark::State& state) {
  const std::vector<std::string>& replies = payloads();
  for (auto _ : state) {
    std::size_t count = 0;
    for (const std::string& payload : replies) count += nlohmann::json::parse(payload).size();
    benchmark::DoNotOptimize(count);
  }
  set_counters(state);
}
BENCHMARK(NlohmannParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
