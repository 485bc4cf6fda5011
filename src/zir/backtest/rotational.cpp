// The rotational bar: hold the best-ranked tickers. Every bar ranks the
// tickers by their scores; held positions that fell out of the ranks or
// whose score lost its sign are sold, and the best-ranked tickers not held
// are bought until the position limit is reached. Two scores steer the whole
// bar: 1e12 freezes the portfolio, 1e12 + 1 sells everything.
#include <cmath>
#include <limits>
#include <unordered_map>

#include "zir/backtest/backtester.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace rotational_detail {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kNoRotationScore = 1000000000000.0;
constexpr double kExitAllScore = 1000000000001.0;

bool near(double a, double b) { return std::fabs(a - b) < kEpsilon; }
bool near_zero(double a) { return std::fabs(a) <= kEpsilon; }
bool usable(double price) { return std::isfinite(price) && price > 0; }

struct Candidate {
  std::size_t ticker = 0;
  TradeSignal signal;
};

struct DeferredExit {
  TradeKey key;
  double price = 0;
  std::optional<StopType> stop;
};

// "WorstRankHeld" of 1 or more widens the ranks a held position may keep
// to at least that; without it the position limit is the worst rank, and
// no limit means no worst rank.
std::optional<std::uint64_t> worst_rank_held(const ZirContext& context, std::uint64_t max_positions) {
  const Value* option = context.get_option("WorstRankHeld");
  const std::int64_t* held = option != nullptr ? option->get_if<std::int64_t>() : nullptr;
  if (held != nullptr && *held >= 1) return std::max(static_cast<std::uint64_t>(*held), max_positions);
  if (max_positions == 0) return std::nullopt;
  return max_positions;
}

bool keep_open_positions(const ZirContext& context) {
  const Value* option = context.get_option("__keep_open_positions");
  const bool* flag = option != nullptr ? option->get_if<bool>() : nullptr;
  return flag != nullptr && *flag;
}

}  // namespace rotational_detail

namespace rd = rotational_detail;

void Backtester::process_rotational_bar(ZirContext& context, std::size_t bar) {
  const UtcDateTime time = bar_time_of(bar);
  if (rd::keep_open_positions(context) && bar + 1 == bars.dates().size()) {
    count_bars_in_trade(bar);
    return finalize_bar_state(bar);
  }
  count_bars_in_trade(bar);
  account.equity = calc_equity(bar, false);

  // The bar's valid candidates in ranking order, and their ranks.
  std::vector<rd::Candidate> candidates;
  std::unordered_map<std::size_t, std::uint64_t> ranks;
  bool no_rotation = false;
  bool exit_all = false;
  for (const std::size_t ticker : tables.ranked_signals_by_bar.at_or_none(bar)) {
    const TradeSignal* signal = ticker_signals[ticker].signals.find(time);
    if (!has_data(ticker, bar) || signal == nullptr || !rd::usable(signal->price)) continue;
    const double score = signal->position_score;
    if (rd::near(score, rd::kNoRotationScore)) {
      no_rotation = true;
      continue;
    }
    if (rd::near(score, rd::kExitAllScore)) {
      exit_all = true;
      continue;
    }
    if (rd::near_zero(score)) continue;
    ranks.emplace(ticker, ranks.size() + 1);
    candidates.push_back({ticker, *signal});
  }
  const std::optional<std::uint64_t> worst_rank = rd::worst_rank_held(context, settings.max_positions);

  // Exits: at the open at once, at the close after the margin and ruin checks.
  std::vector<rd::DeferredExit> deferred;
  auto take_exits = [&] {
    const std::vector<TradeKey> open(book.open_trades.begin(), book.open_trades.end());
    for (const TradeKey key : open) {
      const bool is_long = book.trade(key).is_long;
      const TickerSignals& set = ticker_signals[key.ticker];
      TradeSignal signal;
      if (const TradeSignal* found = set.signals.find(time)) {
        signal = *found;
      } else {
        signal.price = price_at(key.ticker, bar, PriceField::Close);
        signal.position_score = 0;
        signal.from_stop.reset();
      }
      const auto rank = ranks.find(key.ticker);
      const bool out_of_rank = rank == ranks.end() || (worst_rank && rank->second > *worst_rank);
      const double score = signal.position_score;
      const bool lost_sign = is_long ? (score < 0 || rd::near_zero(score)) : (score > 0 || rd::near_zero(score));
      if (!exit_all && !out_of_rank && !lost_sign) continue;
      if (is_long ? set.long_exit_at_open : set.short_exit_at_open) {
        close_trade_at_bar(key, bar, time, signal.from_stop, ExitReason::RegularExit, signal.price);
      } else {
        deferred.push_back({key, signal.price, signal.from_stop});
      }
    }
  };
  // The margin check, worst-case value and ruin, then the deferred exits;
  // false when a margin call or ruin ended the bar.
  auto settle = [&] {
    if (enforce_maintenance_margin(bar, time)) {
      finalize_bar_state(bar);
      return false;
    }
    const double worst = margin_equity(bar, time);
    record_worst_equity(bar, worst);
    if (is_ruined(worst)) {
      handle_account_ruin(bar);
      return false;
    }
    for (const rd::DeferredExit& exit : deferred) {
      close_trade_at_bar(exit.key, bar, time, exit.stop, ExitReason::RegularExit, exit.price);
    }
    deferred.clear();
    return true;
  };

  if (exit_all) {
    take_exits();
  } else if (!no_rotation) {
    take_exits();
    if (!settle()) return;
    MarginUsedMemo margin_used(*this);
    for (const rd::Candidate& candidate : candidates) {
      const std::size_t ticker = candidate.ticker;
      if (ticker < book.open_trades_by_ticker.size() && !book.open_trades_by_ticker[ticker].empty()) continue;
      if (reentry_delayed(ticker, bar)) continue;
      if (settings.max_positions > 0 && book.open_trades.size() >= settings.max_positions) break;
      if (!has_data(ticker, bar) || !rd::usable(candidate.signal.price)) continue;
      const double score = candidate.signal.position_score;
      if ((score > 0 && settings.max_long > 0) || (score < 0 && settings.max_short > 0)) {
        std::uint64_t longs = 0;
        for (const TradeKey key : book.open_trades) longs += book.trade(key).is_long ? 1 : 0;
        const std::uint64_t shorts = book.open_trades.size() - longs;
        if (score > 0 && longs >= settings.max_long) continue;
        if (score < 0 && shorts >= settings.max_short) continue;
      }
      const std::optional<EntryOrder> entry = size_entry(ticker, candidate.signal, time);
      if (!entry) continue;
      open_new_trade(*entry, time);
      margin_used.book_changed();
    }
  }
  if (settle()) finalize_bar_state(bar);
}

}  // namespace zir
