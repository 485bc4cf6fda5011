// The per-bar candidate tables, built before the first bar and rebuilt for
// the later bars when the engine forced tickers flat (a margin call, the
// daily loss limit): their precomputed signals assumed positions the engine
// has since closed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "common/parallel/parallel.h"
#include "zir/backtest/backtester.h"
#include "zir/backtest/release_on_pool.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace signal_tables_detail {

// Largest score magnitude first, NaN after every number.
bool ranks_before(const EntryCandidate& a, const EntryCandidate& b) {
  const double x = std::fabs(a.score);
  const double y = std::fabs(b.score);
  if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
  return x > y;
}

// A stable sort by rank. A bar has a handful of candidates as a rule: an
// insertion sort takes them in place, where a merge sort would first ask
// for a buffer.
void rank_in_place(std::span<EntryCandidate> list) {
  constexpr std::size_t kInsertionSortLimit = 32;
  if (list.size() > kInsertionSortLimit) {
    std::stable_sort(list.begin(), list.end(), ranks_before);
    return;
  }
  for (std::size_t i = 1; i < list.size(); ++i) {
    const EntryCandidate moving = list[i];
    std::size_t j = i;
    for (; j > 0 && ranks_before(moving, list[j - 1]); --j) list[j] = list[j - 1];
    list[j] = moving;
  }
}

// The ranked ticker indices of `candidates` (which it reorders) into `out`;
// `shorts` is room for the short side when the sides are ranked apart.
void rank_candidates_into(std::vector<EntryCandidate>& candidates, bool separate_long_short_rank,
                          std::vector<EntryCandidate>& shorts, std::vector<std::size_t>& out) {
  out.clear();
  if (!separate_long_short_rank) {
    rank_in_place(candidates);
    for (const EntryCandidate& candidate : candidates) out.push_back(candidate.ticker);
    return;
  }
  shorts.clear();
  std::size_t longs = 0;
  for (const EntryCandidate& candidate : candidates) {
    if (candidate.is_long) {
      candidates[longs++] = candidate;
    } else {
      shorts.push_back(candidate);
    }
  }
  candidates.resize(longs);
  rank_in_place(candidates);
  rank_in_place(shorts);
  for (std::size_t i = 0; i < std::max(candidates.size(), shorts.size()); ++i) {
    if (i < candidates.size()) out.push_back(candidates[i].ticker);
    if (i < shorts.size()) out.push_back(shorts[i].ticker);
  }
}

// The bar index of each of a ticker's signal times on the run's strictly
// increasing axis. A ticker's signals come in time order as a rule, some
// bars apart: each search starts from where the axis's mean spacing puts
// the time past the bar found last and gallops from there (forward, or back
// towards that bar), a few predictable steps; only a time before the bar
// found last is searched for from the start of the axis. Nothing is built
// per call: a table of the axis would cost more than the few signals most
// runs place.
class BarCursor {
 public:
  explicit BarCursor(const std::vector<UtcDateTime>& dates) : dates_(dates) {
    if (dates.size() >= 2) {
      const std::int64_t span = (dates.back() - dates.front()).count();
      mean_step_ = span > 0 ? static_cast<std::uint64_t>(span) / (dates.size() - 1) : 0;
    }
  }

  std::optional<std::size_t> find(UtcDateTime time) {
    const std::size_t n = dates_.size();
    std::size_t low = 0;
    std::size_t high = n;
    if (at_ < n && !(time < dates_[at_])) {
      std::size_t guess = at_;
      if (mean_step_ > 0) {
        const std::uint64_t ahead = static_cast<std::uint64_t>((time - dates_[at_]).count()) / mean_step_;
        guess = at_ + static_cast<std::size_t>(std::min<std::uint64_t>(ahead, n - 1 - at_));
      }
      std::size_t step = 1;
      if (!(time < dates_[guess])) {
        // dates_[guess] <= time: widen the step until a bar lies beyond it.
        low = guess;
        high = guess + 1;
        while (high < n && !(time < dates_[high])) {
          low = high;
          step *= 2;
          high = std::min(n, low + step);
        }
      } else {
        // time < dates_[guess], and dates_[at_] <= time: widen the step back
        // until a bar at or before it.
        high = guess;
        low = guess - 1;
        while (low > at_ && time < dates_[low]) {
          high = low;
          step *= 2;
          low = low - at_ > step ? low - step : at_;
        }
      }
    }
    const auto found = std::lower_bound(dates_.begin() + static_cast<std::ptrdiff_t>(low),
                                        dates_.begin() + static_cast<std::ptrdiff_t>(high), time);
    if (found == dates_.end() || *found != time) return std::nullopt;
    at_ = static_cast<std::size_t>(found - dates_.begin());
    return at_;
  }

 private:
  const std::vector<UtcDateTime>& dates_;
  std::uint64_t mean_step_ = 0;  // nanoseconds a bar, 0: no guess
  std::size_t at_ = 0;
};

}  // namespace signal_tables_detail

namespace td = signal_tables_detail;

std::vector<std::size_t> rank_signal_candidates(const std::vector<EntryCandidate>& candidates,
                                                bool separate_long_short_rank) {
  std::vector<EntryCandidate> list(candidates);
  std::vector<EntryCandidate> shorts;
  std::vector<std::size_t> out;
  out.reserve(candidates.size());
  td::rank_candidates_into(list, separate_long_short_rank, shorts, out);
  return out;
}

SignalTables::ByTime SignalTables::by_time(const Lists& lists) const {
  ByTime out;
  const std::vector<UtcDateTime>& times = *bar_times;
  for (std::size_t j = 0; j < lists.bars() && j < times.size(); ++j) {
    const std::span<const std::size_t> list = lists.at(j);
    if (!list.empty()) out.insert(times[j], std::vector<std::size_t>(list.begin(), list.end()));
  }
  return out;
}

std::span<const std::size_t> SignalTables::all_signals_at(UtcDateTime time) const {
  const std::vector<UtcDateTime>& times = *bar_times;
  const auto found = std::lower_bound(times.begin(), times.end(), time);
  if (found == times.end() || *found != time) return {};
  return all_signals_by_bar.at_or_none(static_cast<std::size_t>(found - times.begin()));
}

void Backtester::build_signal_tables(std::size_t first_bar) {
  const std::vector<UtcDateTime>& dates = bars.dates();
  const std::size_t n = dates.size();
  tables.bar_times = bars.dates_cache;
  // Every per-bar table: earlier bars keep their lists.
  PerBarRuns<std::size_t>* const lists[] = {&tables.all_signals_by_bar, &tables.ranked_signals_by_bar,
                                            &tables.exits_signals_by_bar, &exit_signal_positions_};
  if (first_bar >= n) {
    for (PerBarRuns<std::size_t>* list : lists) list->set_counts(n, {});
    ranked_candidates_.set_counts(n, {});
    return;
  }

  // Each ticker's signals sorted onto their bars, tickers in index order, so
  // that within a bar the tickers keep their index order: a stable counting
  // sort by bar into one flat list (no list per bar), which the bars then
  // read in order. The tickers are taken in blocks, each placed and sorted
  // out on the compute pool: a block counts its signals per bar as it places
  // them, so that the counts, added up block after block, tell each block
  // where its signals go without waiting for the others. Each part writes
  // only its own block's or bar's share.
  const std::size_t span = n - first_bar;
  const std::size_t ticker_count = ticker_signals.size();
  // The table of every bar's full list, only for a run whose scripts may
  // read it; the other tables whatever the run.
  const bool all_lists = outputs.signal_lists;
  enum class Role : std::uint8_t { Other, Candidate, Exit };
  // Every field is set where an item is placed (the sorted list is laid out
  // without being cleared first). Indices take 32 bits, so that an item
  // takes 24 bytes: the items are written, sorted and read once each, and
  // their size is most of what that costs.
  struct Placed {
    std::uint32_t slot;
    std::uint32_t ticker;
    std::uint32_t position;  // of the signal in its ticker's map (kNoPlacedPosition: a same-bar exit)
    bool is_long;
    bool at_open;  // a candidate's side fills at the open
    Role role;
    double score;
  };
  constexpr std::uint32_t kNoPlacedPosition = std::numeric_limits<std::uint32_t>::max();
  struct FillScratch {
    std::vector<const Placed*> candidate_of_ticker;
    std::vector<EntryCandidate> candidates;
    std::vector<EntryCandidate> shorts;
    std::vector<std::size_t> ranked;
  };
  // What a build of few lists takes, kept on the thread for its next build
  // (the combinations of an optimisation build their tables one after
  // another on each worker), within a bound.
  struct KeptScratch {
    std::vector<std::vector<Placed>> placed_by_ticker;
    std::vector<Placed> items;
    std::vector<std::pair<std::size_t, std::size_t>> counts[3];
    std::vector<std::size_t> group_starts;
    FillScratch fill;
  };
  thread_local KeptScratch kept;
  constexpr std::size_t kKeptItems = std::size_t{1} << 16;
  // A few lists cost less to free here than to hand over to the pool, and
  // can be kept.
  constexpr std::size_t kListsFreedHere = 8;
  constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
  auto position_of = [](const Placed& item) {
    return item.position == kNoPlacedPosition ? kNoPosition : std::size_t{item.position};
  };
  auto fits_in_32_bits = [](std::size_t count) { return count < kNoPlacedPosition; };
  if (!fits_in_32_bits(span) || !fits_in_32_bits(ticker_count) ||
      std::any_of(ticker_signals.begin(), ticker_signals.end(),
                  [&](const TickerSignals& set) { return !fits_in_32_bits(set.signals.size()); })) {
    throw std::length_error("candidate tables: 2^32 or more bars, tickers or signals of one ticker");
  }
  // The per-bar passes take bars in runs of at least this many: a bar's
  // share of work is a few dozen items, less than handing out a task costs.
  constexpr std::size_t kBarsPerTask = 64;
  const bool rotational = settings.mode == BacktestMode::Rotational;
  // The blocks' counts take an entry per block and bar: enough blocks to
  // keep the workers busy, fewer on a long axis, so that the counts stay
  // within a few megabytes whatever the run's length (down to one block, a
  // sort done in one go).
  constexpr std::size_t kMostBlocks = 16;
  constexpr std::size_t kMostCountsPerTable = std::size_t{1} << 20;
  const std::size_t blocks_wanted = std::clamp<std::size_t>(kMostCountsPerTable / span, 1, kMostBlocks);
  const std::size_t tickers_per_block = std::max<std::size_t>(1, (ticker_count + blocks_wanted - 1) / blocks_wanted);
  const std::size_t block_count = (ticker_count + tickers_per_block - 1) / tickers_per_block;
  const bool few_lists = ticker_count <= kListsFreedHere;
  std::vector<std::vector<Placed>> placed_by_ticker;
  if (few_lists) placed_by_ticker = std::move(kept.placed_by_ticker);
  for (std::vector<Placed>& placed : placed_by_ticker) placed.clear();
  placed_by_ticker.resize(ticker_count);
  // Few signals for the bars (a signal every few dozen bars a ticker, most
  // runs): they are placed without the blocks' counts, which take an entry
  // per block and bar, and put in bar order by a stable sort of their own.
  std::size_t signal_total = 0;
  for (const TickerSignals& set : ticker_signals) signal_total += set.signals.size() + set.same_bar_exits.size();
  constexpr std::size_t kBarsPerSparseSignal = 8;
  const bool sparse = signal_total <= span / kBarsPerSparseSignal;
  // Per block and bar (block * span + slot): its signals, its candidates and
  // its exits.
  const std::size_t counted_blocks = sparse ? 0 : block_count;
  std::vector<std::uint32_t> block_slot_count(counted_blocks * span, 0);
  std::vector<std::uint32_t> block_candidate_count(counted_blocks * span, 0);
  std::vector<std::uint32_t> block_exit_count(counted_blocks * span, 0);
  quenlor::parallel::isolate([&] {
    quenlor::parallel::for_each_index(0, block_count, [&](std::size_t block) {
      std::uint32_t* counts = sparse ? nullptr : block_slot_count.data() + block * span;
      std::uint32_t* candidate_counts = sparse ? nullptr : block_candidate_count.data() + block * span;
      std::uint32_t* exit_counts = sparse ? nullptr : block_exit_count.data() + block * span;
      const std::size_t block_end = std::min(ticker_count, (block + 1) * tickers_per_block);
      for (std::size_t t = block * tickers_per_block; t < block_end; ++t) {
        const TickerSignals& set = ticker_signals[t];
        std::vector<Placed>& placed = placed_by_ticker[t];
        placed.reserve(set.signals.size() + set.same_bar_exits.size());
        td::BarCursor bar_of_time(dates);
        auto slot_of = [&](UtcDateTime time) -> std::optional<std::size_t> {
          const std::optional<std::size_t> bar = bar_of_time.find(time);
          if (!bar || *bar < first_bar) return std::nullopt;
          return *bar - first_bar;
        };
        auto place = [&](std::size_t slot, std::uint32_t position, const TradeSignal* signal, Role role) {
          const bool is_long = signal == nullptr || signal->is_long;
          placed.push_back({static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(t), position, is_long,
                            is_long ? set.long_entry_at_open : set.short_entry_at_open, role,
                            signal != nullptr ? signal->position_score : 0.0});
          if (counts == nullptr) return;
          ++counts[slot];
          candidate_counts[slot] += role == Role::Candidate ? 1 : 0;
          exit_counts[slot] += role == Role::Exit ? 1 : 0;
        };
        std::uint32_t position = 0;
        for (const auto& [time, signal] : set.signals) {
          const std::uint32_t at = position++;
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
        for (const auto& [time, signal] : set.same_bar_exits) {
          const std::optional<std::size_t> slot = slot_of(time);
          if (slot) place(*slot, kNoPlacedPosition, nullptr, Role::Exit);
        }
      }
    });
  });

  // A bar's full list: its other signals, then its ranked entries, then its
  // exits, from its items by_bar[begin, end). A ticker has one signal a bar,
  // so its candidate's signal position follows it through the ranking by
  // ticker index.
  std::unique_ptr<Placed[]> by_bar_owned;
  Placed* by_bar = nullptr;
  // Where a bar's lists go in each table.
  struct BarLists {
    std::span<std::size_t> all;
    std::span<std::size_t> ranked;
    std::span<RankedCandidate> plan;
    std::span<std::size_t> exits;
    std::span<std::size_t> positions;
  };
  auto lists_of_bar = [&](std::size_t j) {
    return BarLists{all_lists ? tables.all_signals_by_bar.at(j) : std::span<std::size_t>(),
                    tables.ranked_signals_by_bar.at(j), ranked_candidates_.at(j), tables.exits_signals_by_bar.at(j),
                    exit_signal_positions_.at(j)};
  };
  auto fill_bar = [&](std::size_t begin, std::size_t end, FillScratch& scratch, const BarLists& out) {
    const std::span<std::size_t> all = out.all;
    std::size_t listed = 0;
    scratch.candidates.clear();
    for (std::size_t k = begin; k < end; ++k) {
      const Placed& item = by_bar[k];
      switch (item.role) {
        case Role::Other:
          if (all_lists) all[listed++] = item.ticker;
          break;
        case Role::Candidate:
          scratch.candidates.push_back({item.ticker, item.score, item.is_long});
          scratch.candidate_of_ticker[item.ticker] = &item;
          break;
        case Role::Exit: break;
      }
    }
    if (!scratch.candidates.empty()) {
      td::rank_candidates_into(scratch.candidates, settings.separate_long_short_rank, scratch.shorts, scratch.ranked);
      const std::span<RankedCandidate> plan = out.plan;
      for (std::size_t i = 0; i < scratch.ranked.size(); ++i) {
        const std::size_t ticker = scratch.ranked[i];
        const Placed& item = *scratch.candidate_of_ticker[ticker];
        plan[i] = {ticker, position_of(item), item.at_open, false};
      }
      std::copy(scratch.ranked.begin(), scratch.ranked.end(), out.ranked.begin());
      if (all_lists) {
        std::copy(scratch.ranked.begin(), scratch.ranked.end(), all.begin() + static_cast<std::ptrdiff_t>(listed));
        listed += scratch.ranked.size();
      }
    }
    const std::span<std::size_t> positions = out.positions;
    if (!positions.empty()) {
      const std::span<std::size_t> exits = out.exits;
      std::size_t exit = 0;
      for (std::size_t k = begin; k < end; ++k) {
        const Placed& item = by_bar[k];
        if (item.role != Role::Exit) continue;
        positions[exit] = position_of(item);
        exits[exit++] = item.ticker;
        if (all_lists) all[listed++] = item.ticker;
      }
    }
  };

  // Every item of the bars' lists is written below (should that fail, the
  // lists end before first_bar).
  try {
    if (sparse) {
      // Every ticker's items in ticker order, then in bar order: the stable
      // sort keeps the order the blocks' counts would give within a bar. The
      // bars with items are then laid out and filled one by one, the others
      // only given their empty lists.
      kept.items.resize(signal_total);
      by_bar = kept.items.data();
      std::size_t count = 0;
      for (const std::vector<Placed>& placed : placed_by_ticker) {
        for (const Placed& item : placed) by_bar[count++] = item;
      }
      const auto by_slot = [](const Placed& a, const Placed& b) { return a.slot < b.slot; };
      if (!std::is_sorted(by_bar, by_bar + count, by_slot)) std::stable_sort(by_bar, by_bar + count, by_slot);
      using Counts = std::vector<std::pair<std::size_t, std::size_t>>;
      Counts& totals = kept.counts[0];
      Counts& candidates = kept.counts[1];
      Counts& exits = kept.counts[2];
      std::vector<std::size_t>& group_starts = kept.group_starts;
      for (Counts* list : {&totals, &candidates, &exits}) {
        list->clear();
        list->reserve(count);
      }
      group_starts.clear();
      group_starts.reserve(count + 1);
      for (std::size_t k = 0; k < count;) {
        const std::size_t slot = by_bar[k].slot;
        group_starts.push_back(k);
        std::size_t candidate_count = 0;
        std::size_t exit_count = 0;
        const std::size_t begin = k;
        for (; k < count && by_bar[k].slot == slot; ++k) {
          candidate_count += by_bar[k].role == Role::Candidate ? 1 : 0;
          exit_count += by_bar[k].role == Role::Exit ? 1 : 0;
        }
        totals.emplace_back(slot, k - begin);
        if (candidate_count > 0) candidates.emplace_back(slot, candidate_count);
        if (exit_count > 0) exits.emplace_back(slot, exit_count);
      }
      group_starts.push_back(count);
      if (all_lists) tables.all_signals_by_bar.set_sparse_counts_for_overwrite(first_bar, span, totals);
      tables.ranked_signals_by_bar.set_sparse_counts_for_overwrite(first_bar, span, candidates);
      tables.exits_signals_by_bar.set_sparse_counts_for_overwrite(first_bar, span, exits);
      ranked_candidates_.set_layout_for_overwrite(first_bar, tables.ranked_signals_by_bar);
      exit_signal_positions_.set_layout_for_overwrite(first_bar, tables.exits_signals_by_bar);
      // The bars are filled in bar order, each bar's lists where the bar
      // before's end: the tables are read off end to end.
      FillScratch& scratch = kept.fill;
      scratch.candidate_of_ticker.assign(ticker_count, nullptr);
      std::size_t* all_at = all_lists ? tables.all_signals_by_bar.items_from(first_bar).data() : nullptr;
      std::size_t* ranked_at = tables.ranked_signals_by_bar.items_from(first_bar).data();
      RankedCandidate* plan_at = ranked_candidates_.items_from(first_bar).data();
      std::size_t* exits_at = tables.exits_signals_by_bar.items_from(first_bar).data();
      std::size_t* positions_at = exit_signal_positions_.items_from(first_bar).data();
      std::size_t next_candidates = 0;
      std::size_t next_exits = 0;
      for (std::size_t g = 0; g + 1 < group_starts.size(); ++g) {
        const std::size_t slot = by_bar[group_starts[g]].slot;
        const std::size_t candidate_count =
            next_candidates < candidates.size() && candidates[next_candidates].first == slot
                ? candidates[next_candidates++].second
                : 0;
        const std::size_t exit_count =
            next_exits < exits.size() && exits[next_exits].first == slot ? exits[next_exits++].second : 0;
        const std::size_t total = group_starts[g + 1] - group_starts[g];
        if (total == 1) {
          // A bar with one signal (most bars that have any): its lists are
          // that signal alone, nothing to rank.
          const Placed& item = by_bar[group_starts[g]];
          if (all_lists) *all_at = item.ticker;
          if (item.role == Role::Candidate) {
            *ranked_at = item.ticker;
            *plan_at = {item.ticker, position_of(item), item.at_open, false};
          } else if (item.role == Role::Exit) {
            *exits_at = item.ticker;
            *positions_at = position_of(item);
          }
        } else {
          fill_bar(group_starts[g], group_starts[g + 1], scratch,
                   BarLists{all_lists ? std::span<std::size_t>(all_at, total) : std::span<std::size_t>(),
                            {ranked_at, candidate_count},
                            {plan_at, candidate_count},
                            {exits_at, exit_count},
                            {positions_at, exit_count}});
        }
        if (all_lists) all_at += total;
        ranked_at += candidate_count;
        plan_at += candidate_count;
        exits_at += exit_count;
        positions_at += exit_count;
      }
    } else {
      // Where each bar's list starts, and where each block's share of it
      // does within it: the blocks' counts added up block after block (each
      // block's count becomes its start, the running total), bar by bar on
      // the pool. The lengths of the bars' candidate and exit lists are
      // added up on the way, and laid out before the bars fill them.
      std::vector<std::size_t> slot_start(span + 1, 0);
      std::vector<std::size_t> slot_total(span, 0);
      std::vector<std::size_t> candidate_count(span, 0);
      std::vector<std::size_t> exit_count(span, 0);
      quenlor::parallel::isolate([&] {
        quenlor::parallel::for_ranges(0, span, kBarsPerTask, [&](quenlor::parallel::IndexRange range) {
          for (std::size_t slot = range.begin(); slot != range.end(); ++slot) {
            std::size_t total = 0;
            std::size_t candidates = 0;
            std::size_t exits = 0;
            for (std::size_t at = slot; at < block_count * span; at += span) {
              const std::uint32_t count = block_slot_count[at];
              block_slot_count[at] = static_cast<std::uint32_t>(total);
              total += count;
              candidates += block_candidate_count[at];
              exits += block_exit_count[at];
            }
            slot_total[slot] = total;
            candidate_count[slot] = candidates;
            exit_count[slot] = exits;
          }
        });
      });
      for (std::size_t slot = 0; slot < span; ++slot) slot_start[slot + 1] = slot_start[slot] + slot_total[slot];
      if (all_lists) tables.all_signals_by_bar.set_counts_for_overwrite(first_bar, slot_total);
      tables.ranked_signals_by_bar.set_counts_for_overwrite(first_bar, candidate_count);
      tables.exits_signals_by_bar.set_counts_for_overwrite(first_bar, exit_count);
      ranked_candidates_.set_counts_for_overwrite(first_bar, candidate_count);
      exit_signal_positions_.set_counts_for_overwrite(first_bar, exit_count);
      by_bar_owned = std::make_unique_for_overwrite<Placed[]>(slot_start[span]);
      by_bar = by_bar_owned.get();
      quenlor::parallel::isolate([&] {
        quenlor::parallel::for_each_index(0, block_count, [&](std::size_t block) {
          std::uint32_t* next = block_slot_count.data() + block * span;  // within the bar's list
          const std::size_t block_end = std::min(ticker_count, (block + 1) * tickers_per_block);
          for (std::size_t t = block * tickers_per_block; t < block_end; ++t) {
            for (const Placed& item : placed_by_ticker[t]) by_bar[slot_start[item.slot] + next[item.slot]++] = item;
          }
        });
      });
      quenlor::parallel::isolate([&] {
        quenlor::parallel::for_ranges(0, span, kBarsPerTask, [&](quenlor::parallel::IndexRange range) {
          FillScratch scratch{std::vector<const Placed*>(ticker_count, nullptr), {}, {}, {}};
          for (std::size_t slot = range.begin(); slot != range.end(); ++slot) {
            if (slot_start[slot] != slot_start[slot + 1]) {
              fill_bar(slot_start[slot], slot_start[slot + 1], scratch, lists_of_bar(first_bar + slot));
            }
          }
        });
      });
    }
  } catch (...) {
    for (PerBarRuns<std::size_t>* list : lists) list->set_counts(first_bar, {});
    ranked_candidates_.set_counts(first_bar, {});
    throw;
  }
  // The placed items, made on the pool in many lists, are freed there too.
  if (!few_lists) {
    using Placements = std::pair<std::vector<std::vector<Placed>>, std::unique_ptr<Placed[]>>;
    release_on_pool(std::make_shared<Placements>(std::move(placed_by_ticker), std::move(by_bar_owned)));
    return;
  }
  std::size_t kept_items = 0;
  for (const std::vector<Placed>& placed : placed_by_ticker) kept_items += placed.capacity();
  if (kept_items <= kKeptItems) kept.placed_by_ticker = std::move(placed_by_ticker);
  if (kept.items.capacity() > kKeptItems) kept.items = {};
}

void Backtester::note_candidates_with_data(std::size_t first_bar) {
  const std::size_t n = ranked_candidates_.bars();
  if (first_bar >= n) return;
  // Few bars with candidates: found by search, the others not visited.
  constexpr std::size_t kBarsPerSparseCandidate = 16;
  const std::span<const RankedCandidate> first_list = std::as_const(ranked_candidates_).at(first_bar);
  const std::span<const RankedCandidate> last_list = std::as_const(ranked_candidates_).at(n - 1);
  const std::size_t listed = static_cast<std::size_t>(last_list.data() + last_list.size() - first_list.data());
  if (listed * kBarsPerSparseCandidate <= n - first_bar) {
    ranked_candidates_.for_each_listed(first_bar, [&](std::size_t j, std::span<RankedCandidate> list) {
      for (RankedCandidate& candidate : list) candidate.has_data = has_data(candidate.ticker, j);
    });
    return;
  }
  quenlor::parallel::isolate([&] {
    quenlor::parallel::for_ranges(first_bar, n, [&](quenlor::parallel::IndexRange range) {
      for (std::size_t j = range.begin(); j != range.end(); ++j) {
        for (RankedCandidate& candidate : ranked_candidates_.at(j)) candidate.has_data = has_data(candidate.ticker, j);
      }
    });
  });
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
  auto rebuild = [&] {
    build_signal_tables(next);
    note_candidates_with_data(next);
  };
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
    if (regenerated > 0) rebuild();
    throw;
  }
  rebuild();
}

}  // namespace zir
