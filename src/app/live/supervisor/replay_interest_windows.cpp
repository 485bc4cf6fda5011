// The window functions of the execution interest and the bundle index they
// answer from.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/live/supervisor/replay_interest.h"
#include "common/ascii_case.h"
#include "zir/live_execution/live_execution_handler.h"

namespace quenlor::app {

namespace interest_windows_detail {

using zir::UtcDateTime;
using Sorted = ReplayBundleIndex::Sorted;

// Keeps a bar's two times together while sorting. `sorted_of` splits them into parallel vectors
// afterwards, so one index addresses both.
struct Row {
  UtcDateTime bar_time{};
  UtcDateTime start_time{};
};

// The sort must be stable: among equal bar times the rows keep bundle order, and the signal window
// relies on this when it takes the last row at or before t as the current bar.
Sorted sorted_of(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.bar_time < b.bar_time; });
  Sorted out;
  out.bar_times.reserve(rows.size());
  out.start_times.reserve(rows.size());
  for (const Row& row : rows) {
    out.bar_times.push_back(row.bar_time);
    out.start_times.push_back(row.start_time);
  }
  return out;
}

// The first place whose bar time is after t.
std::size_t first_after(const Sorted& bars, UtcDateTime t) {
  // Gives the size when no bar is later and 0 when none is at or before t, so callers test both
  // ends before indexing. With bar times 10:00, 10:05, 10:05 and t = 10:05 the result is 3, and
  // the place before it holds the later of the two equal bars.
  return static_cast<std::size_t>(std::upper_bound(bars.bar_times.begin(), bars.bar_times.end(), t) -
                                  bars.bar_times.begin());
}

// Both conditions matter: an incomplete bar of another kind is neither forming nor complete, so it
// enters none of the sorted views, though it still counts for the ticker's latest bar time.
bool is_forming(const zir::SourceBarEvent& bar) {
  return !bar.is_complete && bar.source_bar_kind == zir::SourceBarKind::IntradayObservation;
}

// The schedule whose `field` is the earliest after t (the first in map
// order among equal ones).
template <class Field>
const zir::AuctionSchedule* earliest_after(const ReplaySessionSchedules& schedules, UtcDateTime t, Field field) {
  // Stays null when no schedule lies after t, which callers must check. A field equal to t counts
  // as past, so at the very instant of a close the following session is chosen.
  const zir::AuctionSchedule* best = nullptr;
  for (const auto& [key, schedule] : schedules) {
    const UtcDateTime at = field(schedule);
    if (at > t && (best == nullptr || at < field(*best))) best = &schedule;
  }
  return best;
}

// One matching flag is enough, in any letter case. `cached_replay_window` uses this to restrict
// the reuse of windows whose prints were derived from quotes or daily bars.
bool is_synthetic_auction_print(const zir::TradeEvent& trade) {
  static constexpr std::string_view kLabels[] = {"auction_bid_ask_opening", "auction_bid_ask_closing",
                                                 "auction_eod_open", "auction_eod_close"};
  return std::any_of(trade.flags.begin(), trade.flags.end(), [](const std::string& flag) {
    return std::any_of(std::begin(kLabels), std::end(kLabels),
                       [&](std::string_view label) { return ascii_iequals(flag, label); });
  });
}

// Order and count matter: {a, b} does not equal {b, a}, so a caller must list its interest ids in
// the same order as when the window was stored.
bool same_ids(const std::vector<std::string>& a, std::span<const std::string> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace interest_windows_detail

namespace iw = interest_windows_detail;

// One pass over the source bars gathers rows per ticker, then each ticker is sorted once. The
// index keeps only a pointer to the bundle.
ReplayBundleIndex::ReplayBundleIndex(const zir::ReplaySealedBundle& bundle) : bundle_(&bundle) {
  struct Rows {
    std::vector<iw::Row> forming, complete, canonical;
    std::vector<Candidate> candidates;
    zir::UtcDateTime latest = zir::UtcDateTime::min();
  };
  std::unordered_map<zir::Ticker, Rows> rows;
  std::uint64_t position = 0;
  for (const zir::SourceBarEvent& bar : bundle.source_bars) {
    Rows& of = rows[bar.ticker];
    const iw::Row row{bar.bar.t, bar.start_time};
    // Taken from each bar whatever its kind, control bars included, because the horizon test must
    // see anything still to be delivered.
    of.latest = std::max(of.latest, bar.bar.t);
    if (iw::is_forming(bar)) of.forming.push_back(row);
    if (bar.is_complete) {
      of.complete.push_back(row);
      if (bar.source_bar_kind == zir::SourceBarKind::CanonicalSessionBar) of.canonical.push_back(row);
    }
    const double low = bar.bar.l;
    const double high = bar.bar.h;
    // The finite tests are needed besides the ordering: an infinite high would pass `low <= high`
    // and yield a useless band.
    if (bar.source_bar_kind != zir::SourceBarKind::Control && std::isfinite(high) && std::isfinite(low) && low > 0 &&
        low <= high) {
      of.candidates.push_back({bar.bar.t, bar.start_time, low, high, iw::is_forming(bar), position});
    }
    // Advances for skipped bars and other tickers too, so a candidate's position is its true place
    // in the bundle and can break ties.
    ++position;
  }
  tickers_.reserve(rows.size());
  for (auto& [ticker, of] : rows) {
    TickerBars bars;
    bars.forming = iw::sorted_of(std::move(of.forming));
    bars.complete = iw::sorted_of(std::move(of.complete));
    bars.canonical = iw::sorted_of(std::move(of.canonical));
    // The range search does a binary search on bar time, so the candidates must be in that order.
    std::stable_sort(of.candidates.begin(), of.candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.bar_time < b.bar_time; });
    bars.candidates = std::move(of.candidates);
    bars.latest_bar_time = of.latest;
    tickers_.emplace(ticker, std::move(bars));
  }
}

// The pointer lives as long as this index. A later `index_for` call that rebuilds the index
// invalidates it.
const ReplayBundleIndex::TickerBars* ReplayBundleIndex::bars_of(const zir::Ticker& ticker) const {
  const auto found = tickers_.find(ticker);
  return found == tickers_.end() ? nullptr : &found->second;
}

const ReplayBundleIndex& ReplayInterestState::index_for(const zir::ReplaySealedBundle& bundle) {
  const std::string& hash = bundle.manifest.revision_hash;
  // A sealed revision never changes, and a child sealed from it keeps its
  // source bars: the index of either serves the other. An unsealed bundle
  // (no hash) proves nothing, so it is indexed afresh.
  const bool same_bars = index_ && !hash.empty() && bundle.source_bars.size() == source_bar_count_ &&
                         (hash == revision_ || bundle.manifest.revision.parent_revision == revision_);
  // The sorted times remain valid, but the pointer must move to the bundle passed now, since
  // windows and manifest are read through it.
  if (same_bars) {
    index_->rebind(bundle);
  } else {
    index_.emplace(bundle);
    source_bar_count_ = bundle.source_bars.size();
  }
  // Updated on reuse as well, so a chain of children keeps matching: after r1, its child r2 is
  // accepted, then r3 whose parent is r2. A jump from r1 straight to r3 rebuilds the index.
  revision_ = hash;
  return *index_;
}

// Tries the auction windows or the forming bar first and falls through to the signal window when
// they give nothing. With both auction flags set, the first three branches are all skipped and the
// signal window serves both orders.
std::optional<ReplayInterestWindow> replay_execution_interest_window(const ReplayBundleIndex& index,
                                                                     const zir::Ticker& ticker, zir::UtcDateTime t,
                                                                     bool open_auction_order, bool close_auction_order,
                                                                     const ReplaySessionSchedules& schedules) {
  const zir::ReplaySealedBundle& bundle = index.bundle();
  const bool intraday = bundle.manifest.fidelity == zir::ReplayFidelity::IntradayBars;
  const ReplayBundleIndex::TickerBars* bars = index.bars_of(ticker);

  if (open_auction_order && !close_auction_order) {
    // Selected by reconciliation time, not by the open, so an order is still served between the
    // two. The window may then start before t.
    if (const auto* s = iw::earliest_after(schedules, t, [](const zir::AuctionSchedule& s) { return s.open_reconcile_at; })) {
      const zir::UtcDateTime start = s->opening_auction ? s->opening_auction->input_start : s->session_open;
      // With input from 09:28:00 and reconciliation at 09:30:05 the window is [09:28:00,
      // 09:28:01). A reconciliation less than a second after the start cuts it shorter.
      const zir::UtcDateTime end = std::min(s->open_reconcile_at, start + std::chrono::seconds(1));
      if (start < end) return ReplayInterestWindow{start, start, end, true};
    }
  } else if (close_auction_order && !open_auction_order) {
    if (const auto* s =
            iw::earliest_after(schedules, t, [](const zir::AuctionSchedule& s) { return s.canonical_close_at; })) {
      // Without a closing auction, a session close of 16:00:00 gives a start of 15:59:00.
      const zir::UtcDateTime start =
          s->closing_auction ? s->closing_auction->input_start : s->session_close - std::chrono::seconds(60);
      if (start < s->canonical_close_at) return ReplayInterestWindow{start, start, s->canonical_close_at, true};
    }
  } else if (!open_auction_order && !close_auction_order && bars != nullptr) {
    // Inside a forming bar: a short look at what traded, at most a minute.
    const iw::Sorted& forming = bars->forming;
    for (std::size_t i = iw::first_after(forming, t); i < forming.bar_times.size(); ++i) {
      // A bar that starts exactly at t does not count as forming yet; such an instant is left to
      // the signal window.
      if (forming.start_times[i] < t) {
        // In a bar from 10:00 to 10:05, t = 10:02:30 ends the look at 10:03:30, while t = 10:04:30
        // ends it at 10:05:00.
        const zir::UtcDateTime end = std::min(forming.bar_times[i], t + std::chrono::seconds(60));
        return ReplayInterestWindow{t, t, replay_bar_acquisition_end(intraday, schedules, t, end), false};
      }
    }
  }

  // The signal window, up to the next strategy bar.
  if (bars == nullptr) return std::nullopt;
  // Complete bars serve only a ticker without a single forming bar in the bundle; the two views
  // are never mixed.
  const iw::Sorted& considered = bars->forming.empty() ? bars->complete : bars->forming;
  const std::size_t after = iw::first_after(considered, t);
  if (after == 0) return std::nullopt;
  const std::size_t s = after - 1;  // the last in bundle order of the latest bar time at or before t
  // Steps over all bars sharing the current bar time, so `next` is strictly later than it.
  const std::size_t n = iw::first_after(considered, considered.bar_times[s]);
  if (n == considered.bar_times.size()) return std::nullopt;
  zir::UtcDateTime next = considered.bar_times[n];
  // A closing-auction order cannot settle before the session bar: with the next strategy bar at
  // 15:30 and the canonical one at 16:00, the window runs to 16:00.
  if (close_auction_order) {
    const std::size_t c = iw::first_after(bars->canonical, t);
    if (c < bars->canonical.bar_times.size()) next = std::max(next, bars->canonical.bar_times[c]);
  }
  if (considered.start_times[s] >= next) return std::nullopt;
  zir::UtcDateTime acquisition = t;
  // Skips closed hours: if t is 16:00 and the next forming bar starts at 09:30 the next day, data
  // is acquired from 09:30 while the window still starts at t. The maximum keeps t when that bar
  // has already begun.
  if (bundle.manifest.rth_only) {
    const std::size_t f = iw::first_after(bars->forming, t);
    if (f < bars->forming.bar_times.size()) acquisition = std::max(t, bars->forming.start_times[f]);
  }
  const zir::UtcDateTime end = replay_bar_acquisition_end(intraday, schedules, t, next);
  // Tested after the end is extended, so that both the logical and the acquisition interval are
  // known to be non-empty.
  if (t >= end || acquisition >= end) return std::nullopt;
  return ReplayInterestWindow{t, acquisition, end, false};
}

std::optional<ReplayInterestWindow> replay_execution_interest_window(const ReplayBundleIndex& index,
                                                                     const zir::Ticker& ticker, zir::UtcDateTime t,
                                                                     const zir::LiveExecutionHandler& handler,
                                                                     const ReplaySessionSchedules& schedules) {
  return replay_execution_interest_window(index, ticker, t, handler.has_working_paper_open_auction_order(ticker),
                                          handler.has_working_paper_close_auction_order(ticker), schedules);
}

// For a session from 09:30 to 16:00 and t = 09:00, an end of 09:15 stays, while 09:30 or 10:05
// becomes 16:00. An end already past the close is kept.
zir::UtcDateTime replay_bar_acquisition_end(bool intraday, const ReplaySessionSchedules& schedules, zir::UtcDateTime t,
                                       zir::UtcDateTime end) {
  if (!intraday) return end;
  const auto* s = iw::earliest_after(schedules, t, [](const zir::AuctionSchedule& s) { return s.session_close; });
  if (s == nullptr) return end;
  return end >= s->session_open ? std::max(end, s->session_close) : end;
}

// Each failed condition means more may come, so the answer is false, also when the last session
// has no schedule.
bool replay_execution_horizon_reached(const ReplayBundleIndex& index, const zir::Ticker& ticker, zir::UtcDateTime t,
                                      const ReplaySessionSchedules& schedules) {
  const zir::ReplaySealedBundle& bundle = index.bundle();
  const zir::SessionKey last{bundle.manifest.venue, bundle.manifest.end_session};
  const auto schedule = schedules.find(last);
  if (schedule == schedules.end() || t < schedule->second.canonical_close_at) return false;
  if (bundle.manifest.terminal_reconciliation_tail) return false;
  const bool settled = std::any_of(
      bundle.canonical_session_bars.begin(), bundle.canonical_session_bars.end(),
      [&](const zir::ReplayCanonicalSessionBar& bar) {
        return bar.ticker == ticker && bar.session == last &&
               bar.source_bar_kind == zir::SourceBarKind::CanonicalSessionBar;
      });
  if (!settled) return false;
  // A ticker without source bars passes this step. Here and for the windows below, an end exactly
  // at t counts as delivered.
  if (const auto* bars = index.bars_of(ticker); bars != nullptr && bars->latest_bar_time > t) return false;
  return std::none_of(bundle.execution_windows.begin(), bundle.execution_windows.end(),
                      [&](const zir::ReplayExecutionWindow& w) { return w.ticker == ticker && w.end_time > t; });
}

std::optional<ReplayObservationRange> replay_execution_observation_range(const ReplayBundleIndex& index,
                                                                         const zir::Ticker& ticker,
                                                                         zir::UtcDateTime acquisition_start,
                                                                         zir::UtcDateTime end) {
  const ReplayBundleIndex::TickerBars* bars = index.bars_of(ticker);
  if (bars == nullptr) return std::nullopt;
  const auto& candidates = bars->candidates;
  // Skips bars that end before the window does; the loop still has to check that a bar starts
  // early enough.
  auto it = std::lower_bound(candidates.begin(), candidates.end(), end,
                             [](const ReplayBundleIndex::Candidate& c, zir::UtcDateTime t) { return c.bar_time < t; });
  const ReplayBundleIndex::Candidate* best = nullptr;
  for (; it != candidates.end(); ++it) {
    // A later bar spans at least from the acquisition start to its own
    // time: once that is longer than the best span, none can beat it.
    if (best != nullptr && it->bar_time - acquisition_start > best->bar_time - best->start_time) break;
    if (it->start_time > acquisition_start) continue;
    const auto span = it->bar_time - it->start_time;
    // For a request from 10:01 to 10:03, a 10:00 to 10:05 bar spans 5 minutes. A bar ending at
    // 10:30 would span at least 29, so the loop stops there. Equal spans can appear out of bundle
    // order because candidates are sorted by time, hence the position test.
    if (best == nullptr || span < best->bar_time - best->start_time ||
        (span == best->bar_time - best->start_time && it->position < best->position)) {
      best = &*it;
    }
  }
  if (best == nullptr) return std::nullopt;
  return ReplayObservationRange{best->low, best->high, best->forming};
}

std::optional<zir::ReplayExecutionWindow> cached_replay_window(const zir::ReplaySealedBundle& bundle,
                                                               const zir::Ticker& ticker, zir::UtcDateTime start,
                                                               zir::UtcDateTime end, zir::ReplayWindowEvidence evidence,
                                                               std::span<const std::string> interest_ids) {
  using E = zir::ReplayWindowEvidence;
  for (const zir::ReplayExecutionWindow& w : bundle.execution_windows) {
    // The window must contain the whole request; partial overlaps are not joined. One with an
    // unknown gap never answers.
    if (!(w.ticker == ticker) || w.start_time > start || w.end_time < end ||
        w.coverage == zir::ReplayCoverageKind::UnknownGap) {
      continue;
    }
    const bool own_interest = w.evidence == evidence && iw::same_ids(w.interest_ids, interest_ids);
    const bool synthetic = std::any_of(w.trades.begin(), w.trades.end(), iw::is_synthetic_auction_print);
    // The synthetic test comes first, so a continuous tape holding even one such print loses its
    // general reuse and answers only its own interest.
    const bool answers =
        synthetic ? own_interest
                  : w.evidence == E::ContinuousTape ||
                        (w.evidence == evidence && (evidence == E::OpeningAuctionPrint || evidence == E::IntradayBars)) ||
                        own_interest;
    if (answers) return w;
  }
  return std::nullopt;
}

zir::UtcDateTime replay_window_coverage_end(const zir::ReplayExecutionWindow& window) {
  if (window.evidence != zir::ReplayWindowEvidence::PaperBookSettled) return window.end_time;
  const zir::UtcDateTime last = window.trades.empty() ? window.end_time : window.trades.back().event_time;
  // Takes the last trade as the latest, so trades must be in time order. For a window from 10:00
  // to 10:05 with its last print at 10:01:20, coverage ends at 10:01:20. A last print at 10:00
  // gives 10:00 plus 1 ns, which keeps the covered interval non-empty. Without trades the full end
  // is used.
  return std::min(window.end_time, std::max(window.start_time + std::chrono::nanoseconds(1), last));
}

}  // namespace quenlor::app
