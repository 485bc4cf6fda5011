// The per-bar candidate tables, built before the first bar and rebuilt for
// the later bars when the engine forced tickers flat (a margin call, the
// daily loss limit): their precomputed signals assumed positions the engine
// has since closed.
#include <algorithm>

#include "zir/backtest/backtester.h"
#include "zir/error/interpreter_error.h"

namespace zir {

void Backtester::build_signal_tables(std::size_t first_bar) {
  const std::vector<UtcDateTime>& dates = bars.dates();
  const std::size_t n = dates.size();
  tables.all_signals_by_bar.resize(n);
  tables.ranked_signals_by_bar.resize(n);
  tables.exits_signals_by_bar.resize(n);
  if (first_bar >= n) return;

  // Earlier bars keep their entries and their place in the maps.
  const UtcDateTime cut = dates[first_bar];
  auto before_cut = [cut](UtcDateTime time, const std::vector<std::size_t>&) { return time < cut; };
  tables.all_signals.retain(before_cut);
  tables.ranked_signals.retain(before_cut);
  tables.exits_signals.retain(before_cut);
  ranked_signal_positions_.resize(n);
  for (std::size_t j = first_bar; j < n; ++j) {
    ranked_signal_positions_[j].clear();
    tables.all_signals_by_bar[j].clear();
    tables.ranked_signals_by_bar[j].clear();
    tables.exits_signals_by_bar[j].clear();
  }

  // Each ticker's signals sorted onto their bars, tickers in index order, so
  // that within a bar the tickers keep their index order.
  const std::size_t span = n - first_bar;
  std::vector<std::vector<std::size_t>> others(span);
  std::vector<std::vector<EntryCandidate>> candidates(span);
  std::vector<std::vector<std::size_t>> candidate_positions(span);  // of each candidate's signal in its map
  std::vector<std::vector<std::size_t>> exits(span);
  // A ticker's signals come in time order as a rule: each search starts at
  // the bar of the one before and widens its range by doubling, so that it
  // costs the log of the gap instead of the log of the whole axis. A signal
  // out of order searches from the cut.
  std::size_t hint = first_bar;
  auto slot_of = [&](UtcDateTime time) -> std::optional<std::size_t> {
    if (time < cut) return std::nullopt;
    std::size_t from = first_bar;
    std::size_t to = n;
    if (hint < n && dates[hint] <= time) {
      from = hint;
      std::size_t step = 1;
      while (from + step < n && dates[from + step] < time) {
        from += step;
        step *= 2;
      }
      to = std::min(from + step + 1, n);
    }
    const auto found = std::lower_bound(dates.begin() + static_cast<std::ptrdiff_t>(from),
                                        dates.begin() + static_cast<std::ptrdiff_t>(to), time);
    if (found == dates.end() || *found != time) return std::nullopt;
    hint = static_cast<std::size_t>(found - dates.begin());
    return hint - first_bar;
  };
  for (std::size_t t = 0; t < ticker_signals.size(); ++t) {
    hint = first_bar;
    std::size_t position = 0;
    for (const auto& [time, signal] : ticker_signals[t].signals) {
      const std::size_t at = position++;
      const std::optional<std::size_t> slot = slot_of(time);
      if (!slot) continue;
      if (settings.mode == BacktestMode::Rotational) {
        candidates[*slot].push_back({t, signal.position_score, signal.is_long});
        candidate_positions[*slot].push_back(at);
        continue;
      }
      switch (signal.signal_type) {
        case SignalType::Buy:
        case SignalType::Short:
        case SignalType::ScaleIn:
          candidates[*slot].push_back({t, signal.position_score, signal.is_long});
          candidate_positions[*slot].push_back(at);
          break;
        case SignalType::Sell:
        case SignalType::Cover:
        case SignalType::ScaleOut:
        case SignalType::StopSell:
        case SignalType::StopCover: exits[*slot].push_back(t); break;
        default: others[*slot].push_back(t); break;
      }
    }
    hint = first_bar;
    for (const auto& [time, signal] : ticker_signals[t].same_bar_exits) {
      if (const std::optional<std::size_t> slot = slot_of(time)) exits[*slot].push_back(t);
    }
  }

  // A bar's full list: its other signals, then its ranked entries, then its
  // exits. A ticker has one signal a bar, so its candidate's signal position
  // follows it through the ranking by ticker index.
  std::vector<std::size_t> position_of_ticker(ticker_signals.size());
  for (std::size_t slot = 0; slot < span; ++slot) {
    if (others[slot].empty() && candidates[slot].empty() && exits[slot].empty()) continue;
    const std::size_t j = first_bar + slot;
    std::vector<std::size_t>& all = tables.all_signals_by_bar[j];
    all = std::move(others[slot]);
    if (!candidates[slot].empty()) {
      std::vector<std::size_t> ranked = rank_signal_candidates(candidates[slot], settings.separate_long_short_rank);
      for (std::size_t i = 0; i < candidates[slot].size(); ++i) {
        position_of_ticker[candidates[slot][i].ticker] = candidate_positions[slot][i];
      }
      std::vector<std::size_t>& positions = ranked_signal_positions_[j];
      positions.reserve(ranked.size());
      for (const std::size_t ticker : ranked) positions.push_back(position_of_ticker[ticker]);
      all.insert(all.end(), ranked.begin(), ranked.end());
      tables.ranked_signals.insert(dates[j], ranked);
      tables.ranked_signals_by_bar[j] = std::move(ranked);
    }
    if (!exits[slot].empty()) {
      all.insert(all.end(), exits[slot].begin(), exits[slot].end());
      tables.exits_signals.insert(dates[j], exits[slot]);
      tables.exits_signals_by_bar[j] = std::move(exits[slot]);
    }
    tables.all_signals.insert(dates[j], all);
  }
}

void Backtester::reset_ticker_signals_after_engine_exit(std::size_t ticker, std::size_t bar) {
  reset_tickers_after_engine_exit({ticker}, bar);
}

void Backtester::reset_tickers_after_engine_exit(const std::vector<std::size_t>& tickers, std::size_t bar) {
  // A rotation ranks every bar's scores afresh and its signal sets carry no
  // generator: there is nothing to bring back in line.
  if (settings.mode == BacktestMode::Rotational || tickers.empty()) return;
  const std::size_t next = bar + 1;
  if (next >= bars.dates().size()) return;
  // Regenerating each ticker then rebuilding once gives the tables that a
  // rebuild after every ticker would; a failure still leaves the tables in
  // line with the tickers regenerated before it.
  std::size_t regenerated = 0;
  try {
    for (const std::size_t ticker : tickers) {
      ticker_signals.at(ticker).regenerate_from(next);
      ++regenerated;
    }
  } catch (...) {
    if (regenerated > 0) build_signal_tables(next);
    throw;
  }
  build_signal_tables(next);
}

}  // namespace zir
