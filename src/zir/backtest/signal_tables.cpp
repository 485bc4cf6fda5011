// The per-bar candidate tables, built before the first bar and rebuilt for
// the later bars when the engine forced tickers flat (a margin call, the
// daily loss limit): their precomputed signals assumed positions the engine
// has since closed.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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
  exit_signal_positions_.resize(n);
  for (std::size_t j = first_bar; j < n; ++j) {
    ranked_signal_positions_[j].clear();
    exit_signal_positions_[j].clear();
    tables.all_signals_by_bar[j].clear();
    tables.ranked_signals_by_bar[j].clear();
    tables.exits_signals_by_bar[j].clear();
  }

  // Each ticker's signals sorted onto their bars, tickers in index order, so
  // that within a bar the tickers keep their index order: one flat list in
  // that order, then a stable counting sort by bar (no list per bar). The
  // tickers are placed and the bars' lists built on the oneTBB pool (each
  // writes only its own ticker's or bar's part); the maps by time are then
  // filled in bar order.
  const std::size_t span = n - first_bar;
  const std::size_t ticker_count = ticker_signals.size();
  enum class Role : std::uint8_t { Other, Candidate, Exit };
  struct Placed {
    std::size_t slot = 0;
    std::size_t ticker = 0;
    std::size_t position = 0;  // of the signal in its ticker's map (kNoPosition: a same-bar exit)
    double score = 0;
    bool is_long = true;
    Role role = Role::Other;
  };
  constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
  const bool rotational = settings.mode == BacktestMode::Rotational;
  std::vector<std::vector<Placed>> placed_by_ticker(ticker_count);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ticker_count), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t t = range.begin(); t != range.end(); ++t) {
        const TickerSignals& set = ticker_signals[t];
        std::vector<Placed>& placed = placed_by_ticker[t];
        placed.reserve(set.signals.size() + set.same_bar_exits.size());
        // A ticker's signals come in time order as a rule: each search starts
        // at the bar of the one before and widens its range by doubling, so
        // that it costs the log of the gap instead of the log of the whole
        // axis. A signal out of order searches from the cut.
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
        auto place = [&](std::size_t slot, std::size_t position, const TradeSignal* signal, Role role) {
          placed.push_back({slot, t, position, signal != nullptr ? signal->position_score : 0.0,
                            signal == nullptr || signal->is_long, role});
        };
        std::size_t position = 0;
        for (const auto& [time, signal] : set.signals) {
          const std::size_t at = position++;
          const std::optional<std::size_t> slot = slot_of(time);
          if (!slot) continue;
          if (rotational) {
            place(*slot, at, &signal, Role::Candidate);
            continue;
          }
          switch (signal.signal_type) {
            case SignalType::Buy:
            case SignalType::Short:
            case SignalType::ScaleIn: place(*slot, at, &signal, Role::Candidate); break;
            case SignalType::Sell:
            case SignalType::Cover:
            case SignalType::ScaleOut:
            case SignalType::StopSell:
            case SignalType::StopCover: place(*slot, at, nullptr, Role::Exit); break;
            default: place(*slot, at, nullptr, Role::Other); break;
          }
        }
        hint = first_bar;
        for (const auto& [time, signal] : set.same_bar_exits) {
          if (const std::optional<std::size_t> slot = slot_of(time)) place(*slot, kNoPosition, nullptr, Role::Exit);
        }
      }
    });
  });

  // The stable counting sort by bar over the tickers' lists in index order.
  std::vector<std::size_t> slot_start(span + 1, 0);
  std::vector<const Placed*> order;
  {
    std::size_t placed_count = 0;
    for (const std::vector<Placed>& placed : placed_by_ticker) {
      placed_count += placed.size();
      for (const Placed& item : placed) ++slot_start[item.slot + 1];
    }
    for (std::size_t slot = 0; slot < span; ++slot) slot_start[slot + 1] += slot_start[slot];
    order.resize(placed_count);
    std::vector<std::size_t> next(slot_start.begin(), slot_start.end() - 1);
    for (const std::vector<Placed>& placed : placed_by_ticker) {
      for (const Placed& item : placed) order[next[item.slot]++] = &item;
    }
  }

  // A bar's full list: its other signals, then its ranked entries, then its
  // exits. A ticker has one signal a bar, so its candidate's signal position
  // follows it through the ranking by ticker index. Each bar also makes the
  // copies its entries in the maps by time will hold.
  struct MapLists {
    std::vector<std::size_t> ranked;
    std::vector<std::size_t> exits;
    std::vector<std::size_t> all;
  };
  std::vector<MapLists> map_lists(span);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, span), [&](const tbb::blocked_range<std::size_t>& range) {
      std::vector<std::size_t> position_of_ticker(ticker_count);
      std::vector<std::size_t> others;
      std::vector<EntryCandidate> candidates;
      std::vector<std::size_t> exits;
      std::vector<std::size_t> exit_positions;
      for (std::size_t slot = range.begin(); slot != range.end(); ++slot) {
        if (slot_start[slot] == slot_start[slot + 1]) continue;
        others.clear();
        candidates.clear();
        exits.clear();
        exit_positions.clear();
        for (std::size_t k = slot_start[slot]; k < slot_start[slot + 1]; ++k) {
          const Placed& item = *order[k];
          switch (item.role) {
            case Role::Other: others.push_back(item.ticker); break;
            case Role::Candidate:
              candidates.push_back({item.ticker, item.score, item.is_long});
              position_of_ticker[item.ticker] = item.position;
              break;
            case Role::Exit:
              exits.push_back(item.ticker);
              exit_positions.push_back(item.position);
              break;
          }
        }
        const std::size_t j = first_bar + slot;
        MapLists& lists = map_lists[slot];
        std::vector<std::size_t>& all = tables.all_signals_by_bar[j];
        all.reserve(others.size() + candidates.size() + exits.size());
        all.assign(others.begin(), others.end());
        if (!candidates.empty()) {
          std::vector<std::size_t> ranked = rank_signal_candidates(candidates, settings.separate_long_short_rank);
          std::vector<std::size_t>& positions = ranked_signal_positions_[j];
          positions.reserve(ranked.size());
          for (const std::size_t ticker : ranked) positions.push_back(position_of_ticker[ticker]);
          all.insert(all.end(), ranked.begin(), ranked.end());
          lists.ranked = ranked;
          tables.ranked_signals_by_bar[j] = std::move(ranked);
        }
        if (!exits.empty()) {
          all.insert(all.end(), exits.begin(), exits.end());
          lists.exits = exits;
          tables.exits_signals_by_bar[j] = exits;
          exit_signal_positions_[j] = exit_positions;
        }
        lists.all = all;
      }
    });
  });

  std::size_t bars_listed = 0;
  for (std::size_t slot = 0; slot < span; ++slot) bars_listed += slot_start[slot] != slot_start[slot + 1] ? 1 : 0;
  tables.all_signals.reserve(tables.all_signals.size() + bars_listed);
  for (std::size_t slot = 0; slot < span; ++slot) {
    if (slot_start[slot] == slot_start[slot + 1]) continue;
    const UtcDateTime time = dates[first_bar + slot];
    MapLists& lists = map_lists[slot];
    if (!tables.ranked_signals_by_bar[first_bar + slot].empty()) {
      tables.ranked_signals.insert(time, std::move(lists.ranked));
    }
    if (!tables.exits_signals_by_bar[first_bar + slot].empty()) {
      tables.exits_signals.insert(time, std::move(lists.exits));
    }
    tables.all_signals.insert(time, std::move(lists.all));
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
