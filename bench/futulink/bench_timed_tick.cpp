// The scheduler's idle tick, beside the plain loop a good engineer would
// write over the same times:
//   ours      claim_tick on a registry of 4,096 scheduled timed orders, none
//             due, none stale, none quarantined: expire_stale, claim_due and
//             claim_ambiguous, which find nothing and write nothing
//   baseline  the same three selections over a vector of the orders' fire,
//             retry and reconcile times and quarantine flags
// Both in turn within one benchmark (bench_support::time_over_baseline);
// "ratio" is ours over the baseline, the goal at most 3.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "futulink/timed/registry.h"
#include "futulink/timed/scheduler.h"
#include "support/time_over_baseline.h"

namespace {

using namespace futulink;

constexpr std::int64_t kNow = 1'900'000'000'000;
constexpr std::size_t kOrders = kMaxTimedOrders;

FutuOrderSpec order(std::size_t i) {
  FutuOrderSpec spec;
  spec.header = {1, 281756475296104ULL, 2};
  spec.trd_side = 1;
  spec.order_type = 2;
  spec.code = "AAPL";
  spec.qty = 100.0 + static_cast<double>(i);
  spec.sec_market = 2;
  return spec;
}

std::string pending_id(std::size_t i) {
  std::string out = "quenlor:timed:";
  out.append(std::to_string(1'000'000 + i));
  return out;
}

struct Times {
  std::int64_t fire;
  std::int64_t retry;
  std::int64_t reconcile;
  bool awaiting;
};

// The plain selections: the indices each of the three would take.
std::size_t plain_tick(const std::vector<Times>& times, std::int64_t now, std::vector<std::size_t>& expired,
                       std::vector<std::size_t>& due, std::vector<std::size_t>& ambiguous) {
  expired.clear();
  due.clear();
  ambiguous.clear();
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!times[i].awaiting && now - times[i].fire > TIMED_MISFIRE_LIMIT_MS) expired.push_back(i);
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!times[i].awaiting && times[i].fire <= now && times[i].retry <= now) due.push_back(i);
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i].awaiting && times[i].reconcile <= now) ambiguous.push_back(i);
  }
  return expired.size() + due.size() + ambiguous.size();
}

void BM_IdleTick(benchmark::State& state) {
  TimedOrderRegistry registry = TimedOrderRegistry::in_memory();
  std::vector<Times> times;
  for (std::size_t i = 0; i < kOrders; ++i) {
    // Spread over the next hours, the way a day's session edges are.
    const std::int64_t fire = kNow + 60'000 + static_cast<std::int64_t>(i) * 1'000;
    if (!registry.register_inner(pending_id(i), TimedSessionEdge::Close, fire, order(i), std::nullopt, kNow,
                                 "place_timed_market")
             .ok()) {
      std::abort();
    }
    times.push_back({fire, 0, 0, false});
  }
  std::vector<std::size_t> expired, due, ambiguous;
  bench_support::time_over_baseline(
      state,
      [&] {
        auto claims = claim_tick(registry, kNow);
        if (!claims.ok()) std::abort();
        return claims.value().expired.size() + claims.value().due.size() + claims.value().ambiguous.size();
      },
      [&] { return plain_tick(times, kNow, expired, due, ambiguous); });
  state.counters["orders"] = static_cast<double>(registry.pending().size());
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
