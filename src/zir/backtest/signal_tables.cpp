// The per-bar candidate tables, built before the first bar and rebuilt for
// the later bars when the engine forced tickers flat (a margin call, the
// daily loss limit): their precomputed signals assumed positions the engine
// has since closed.
#include <algorithm>
#include <cstdint>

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
  // that within a bar the tickers keep their index order: one flat list in
  // that order, then a stable counting sort by bar (no list per bar).
  const std::size_t span = n - first_bar;
  enum class Role : std::uint8_t { Other, Candidate, Exit };
  struct Placed {
    std::size_t slot = 0;
    std::size_t ticker = 0;
    std::size_t position = 0;  // of a candidate's signal in its ticker's map
    double score = 0;
    bool is_long = true;
    Role role = Role::Other;
  };
  std::vector<Placed> placed;
  std::size_t signal_count = 0;
  for (const TickerSignals& set : ticker_signals) signal_count += set.signals.size() + set.same_bar_exits.size();
  placed.reserve(signal_count);
  std::vector<std::size_t> slot_start(span + 1, 0);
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
  auto place = [&](std::size_t slot, std::size_t ticker, std::size_t position, const TradeSignal* signal, Role role) {
    placed.push_back({slot, ticker, position, signal != nullptr ? signal->position_score : 0.0,
                      signal == nullptr || signal->is_long, role});
    ++slot_start[slot + 1];
  };
  for (std::size_t t = 0; t < ticker_signals.size(); ++t) {
    hint = first_bar;
    std::size_t position = 0;
    for (const auto& [time, signal] : ticker_signals[t].signals) {
      const std::size_t at = position++;
      const std::optional<std::size_t> slot = slot_of(time);
      if (!slot) continue;
      if (settings.mode == BacktestMode::Rotational) {
        place(*slot, t, at, &signal, Role::Candidate);
        continue;
      }
      switch (signal.signal_type) {
        case SignalType::Buy:
        case SignalType::Short:
        case SignalType::ScaleIn: place(*slot, t, at, &signal, Role::Candidate); break;
        case SignalType::Sell:
        case SignalType::Cover:
        case SignalType::ScaleOut:
        case SignalType::StopSell:
        case SignalType::StopCover: place(*slot, t, at, nullptr, Role::Exit); break;
        default: place(*slot, t, at, nullptr, Role::Other); break;
      }
    }
    hint = first_bar;
    for (const auto& [time, signal] : ticker_signals[t].same_bar_exits) {
      if (const std::optional<std::size_t> slot = slot_of(time)) place(*slot, t, 0, nullptr, Role::Exit);
    }
  }
  for (std::size_t slot = 0; slot < span; ++slot) slot_start[slot + 1] += slot_start[slot];
  std::vector<std::size_t> order(placed.size());
  {
    std::vector<std::size_t> next(slot_start.begin(), slot_start.end() - 1);
    for (std::size_t k = 0; k < placed.size(); ++k) order[next[placed[k].slot]++] = k;
  }

  // A bar's full list: its other signals, then its ranked entries, then its
  // exits. A ticker has one signal a bar, so its candidate's signal position
  // follows it through the ranking by ticker index.
  std::vector<std::size_t> position_of_ticker(ticker_signals.size());
  std::vector<std::size_t> others;
  std::vector<EntryCandidate> candidates;
  std::vector<std::size_t> exits;
  for (std::size_t slot = 0; slot < span; ++slot) {
    if (slot_start[slot] == slot_start[slot + 1]) continue;
    others.clear();
    candidates.clear();
    exits.clear();
    for (std::size_t k = slot_start[slot]; k < slot_start[slot + 1]; ++k) {
      const Placed& item = placed[order[k]];
      switch (item.role) {
        case Role::Other: others.push_back(item.ticker); break;
        case Role::Candidate:
          candidates.push_back({item.ticker, item.score, item.is_long});
          position_of_ticker[item.ticker] = item.position;
          break;
        case Role::Exit: exits.push_back(item.ticker); break;
      }
    }
    const std::size_t j = first_bar + slot;
    std::vector<std::size_t>& all = tables.all_signals_by_bar[j];
    all.reserve(others.size() + candidates.size() + exits.size());
    all.assign(others.begin(), others.end());
    if (!candidates.empty()) {
      std::vector<std::size_t> ranked = rank_signal_candidates(candidates, settings.separate_long_short_rank);
      std::vector<std::size_t>& positions = ranked_signal_positions_[j];
      positions.reserve(ranked.size());
      for (const std::size_t ticker : ranked) positions.push_back(position_of_ticker[ticker]);
      all.insert(all.end(), ranked.begin(), ranked.end());
      tables.ranked_signals.insert(dates[j], ranked);
      tables.ranked_signals_by_bar[j] = std::move(ranked);
    }
    if (!exits.empty()) {
      all.insert(all.end(), exits.begin(), exits.end());
      tables.exits_signals.insert(dates[j], exits);
      tables.exits_signals_by_bar[j] = exits;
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
