#pragma once
// What the robustness protocol gets back from the backtests it asks for: the
// records of one run, the market series it fetches, and the BacktestRunner
// through which it asks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace zir::robustness {

// A calendar date (no time of day); ordered naturally.
using Date = std::chrono::year_month_day;

constexpr Date make_date(int year, unsigned month, unsigned day) {
  return Date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

// Days since 1970-01-01: a dense integer key for a date.
inline std::int64_t day_number(Date date) {
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// "YYYY-MM-DD" (years outside 0..9999 keep their sign and digits).
std::string format_date(Date date);

// A pair of dates, both included.
struct DateWindow {
  Date first;
  Date last;

  bool contains(Date date) const { return first <= date && date <= last; }
  bool operator==(const DateWindow&) const = default;
};

// The error of an operation that can fail: a full sentence for the user.
struct Failure {
  std::string text;
};

// A value or the text of why there is none.
template <class T>
class Fallible : public quenlor::Result<T, std::string> {
 public:
  Fallible(T value) : quenlor::Result<T, std::string>(std::move(value)) {}  // NOLINT: implicit by design
  Fallible(Failure failure) : quenlor::Result<T, std::string>(std::move(failure.text)) {}  // NOLINT
};

// One trade of a run that carries a date and a profit (account currency;
// above 0 counts as a win).
struct TradeLite {
  Date date;
  double profit = 0;

  bool operator==(const TradeLite&) const = default;
};

// The result of one backtest run over one window.
struct RunOutcome {
  std::vector<Date> dates;     // the run's bar dates, ascending
  std::vector<double> equity;  // portfolio equity after each bar, one per date
  std::vector<TradeLite> trades;
  double sharpe = 0;       // annualised, as the backtester reports it
  double car = 0;          // compound annual return as a fraction (0.12 for 12%)
  double max_dd = 0;       // maximum system drawdown as a positive fraction
  double net_profit = 0;   // fraction of initial equity; not read by the protocol
  std::uint64_t num_trades = 0;  // may exceed trades.size() when rows lacked a date or profit
};

// Daily closes of a symbol. Unusable when the two lists differ in length.
struct MarketSeries {
  std::string symbol;
  std::vector<Date> dates;  // ascending
  std::vector<double> closes;
};

struct BaseCost {
  double bps = 0;      // per side, in basis points
  std::string source;  // where it came from, e.g. "override"
};

struct NativeCost {
  std::int64_t mode = 0;  // 1 fraction of notional, 2 currency per order, 3 currency per share or contract
  double amount = 0;
};

// The protocol's access to backtests and market data. The caller owns the
// runner and lends it to run_protocol for the whole run.
//
// Calls are blocking and strictly one at a time: the protocol never starts an
// operation before the previous one has returned, and it runs on whichever
// thread called it (a caller on an asynchronous runtime runs the protocol on a
// blocking worker). Operations are non-const so that an implementation may
// keep caches.
//
// Windows: every window the protocol passes to run_window lies inside the
// full run's first and last date, and every benchmark window inside a window
// run's dates. An implementation can therefore serve all window runs from the
// bars its main run already loaded instead of fetching them again per window.
// The protocol asks for each window at a given cost multiple at most once.
class BacktestRunner {
 public:
  virtual ~BacktestRunner() = default;

  // The strategy re-run with unchanged settings over [first, last], its
  // commission scaled by `cost_multiplier` (1.0 = the configured cost).
  virtual Fallible<RunOutcome> run_window(Date first, Date last, double cost_multiplier) = 0;

  // A buy-and-hold run of `symbol` over [first, last] under the same execution
  // settings; its dates must be those of the strategy's run over that window.
  virtual Fallible<RunOutcome> run_benchmark_window(const std::string& symbol, Date first, Date last) = 0;

  // The symbol of the broad market series used to classify regimes.
  virtual std::string regime_proxy_symbol() = 0;

  // Daily closes of `symbol` covering `dates`, with history before them for
  // warm-up; nothing when there is no data.
  virtual Fallible<std::optional<MarketSeries>> market_closes(const std::string& symbol,
                                                              std::span<const Date> dates) = 0;

  virtual BaseCost base_bps() = 0;
  // The strategy's own commission setting, when one is known.
  virtual std::optional<NativeCost> native_cost_base() = 0;
  // Whether a nonzero commission is configured that a multiplier can scale.
  virtual bool has_nonzero_costs() = 0;
  virtual bool rth_enforced() = 0;
  // Findings of functions that look into the future in the script.
  virtual std::vector<std::string> future_fn_flags() = 0;
  virtual bool missing_stop_loss() = 0;
  // The name of the data provider used.
  virtual std::string provider() = 0;
};

}  // namespace zir::robustness
