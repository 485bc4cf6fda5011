#pragma once
// Progress of a run's primary data fetch: how many of the run's tickers have
// their bars in place. A run counts one unit per ticker plus one final unit
// for evaluating the script.
//
// A FetchProgressState is shared by every context of one run: copies share
// the expected keys, the counter and the finished flag, so a report through
// any copy advances them all. Reports take no lock (one atomic add, one
// atomic exchange), so they may come from many threads at once; exactly one
// reporter sends "Interpreter inference". The callback must accept
// concurrent calls; reports may reach it out of order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "zir/market/ticker.h"

namespace zir {

// One progress report.
struct ZirExecutionProgress {
  double progress = 0.0;         // units done
  std::optional<double> total;   // units in all
  std::string message;           // what is being done

  bool operator==(const ZirExecutionProgress&) const = default;
};

using ProgressCallback = std::function<void(ZirExecutionProgress)>;
using SharedProgressCallback = std::shared_ptr<const ProgressCallback>;

struct FetchProgressState {
  std::shared_ptr<const std::unordered_set<std::string>> expected_keys;
  std::shared_ptr<std::atomic<std::uint64_t>> completed;
  std::shared_ptr<std::atomic<bool>> finished;
  std::uint64_t total = 0;  // tickers of the fetch, duplicates counted

  // A fresh state over the tickers' progress keys: nothing completed.
  static FetchProgressState for_tickers(std::span<const Ticker> tickers);
};

// The key under which progress counts a ticker: "sym:{symbol}",
// "ib:{contract id}", "futu:{market}:{code}" or "custom:{text}".
std::string progress_key(const Ticker& ticker);

// Sends a report when a callback is given.
void send_progress(const SharedProgressCallback& callback, std::uint64_t done, std::uint64_t tickers,
                   std::string message);

// Counts one ticker as in place and sends the reports it causes: nothing when
// the state is absent or finished or the ticker is not expected; otherwise
// "Fetching data {c}/{n} tickers" and, for the report that completes the
// count, "Interpreter inference" once.
void report_fetch_complete(const std::optional<FetchProgressState>& state, const SharedProgressCallback& callback,
                           const Ticker& ticker);

}  // namespace zir
