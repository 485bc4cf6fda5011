/*
 * Turns one-minute bars into a session's daily bar, held as a map from minute start to bar. Live
 * observations wait in a pending list until complete_bootstrap sets the watermark, which then
 * divides the sources: history supplies bars up to it, live data those strictly after it. Both
 * routes end in insert_bar, and the map it fills is what the quality and folding methods read.
 * preview needs the bootstrap and joins the two readings, while finalize_from_reconciled takes its
 * bar from the caller without looking at the minutes.
 */
#include "zir/live/session_daily_accumulator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "zir/error/interpreter_error.h"
#include "zir/live/live_math.h"

namespace zir {
namespace {

constexpr std::int64_t kMinuteNs = 60'000'000'000;

// Rounds down to the minute start, also before the epoch, where % gives a negative remainder: -1
// ns leaves -1, corrected to 59,999,999,999, so the result is -60,000,000,000 ns rather than 0.
UtcDateTime minute_of(UtcDateTime t) noexcept {
  std::int64_t ns = t.time_since_epoch().count();
  std::int64_t remainder = ns % kMinuteNs;
  if (remainder < 0) remainder += kMinuteNs;
  return UtcDateTime{std::chrono::nanoseconds{ns - remainder}};
}

[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

bool positive_finite(double value) noexcept { return std::isfinite(value) && value > 0; }

}  // namespace

std::string format_utc_display(UtcDateTime time) {
  std::string text = format_rfc3339_utc(time);
  if (const std::size_t t = text.find('T'); t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  text.append(" UTC");
  return text;
}

bool is_valid_ohlcv(const Bar& bar) noexcept {
  // The finite tests run first, so no NaN reaches min or max. With open 10 and close 12, the low
  // may be at most 10 and the high at least 12; zero volume passes.
  return positive_finite(bar.o) && positive_finite(bar.h) && positive_finite(bar.l) && positive_finite(bar.c) &&
         bar.l <= std::min(bar.o, bar.c) && bar.h >= std::max({bar.o, bar.c, bar.l}) && bar.v >= 0;
}

SessionDailyAccumulator::SessionDailyAccumulator(ResolvedExchangeSession session) : resolved_(std::move(session)) {
  // The parameter has been moved from by now, so the checks read the member.
  const ResolvedExchangeSession& s = resolved_;
  // all_of is true for an empty list, so emptiness needs its own test; front() below relies on it.
  const bool segments_ok = !s.segments.empty() && std::all_of(s.segments.begin(), s.segments.end(),
                                                              [](const UtcInterval& i) { return i.start < i.end; });
  if (!segments_ok || !(s.session_open < s.session_close) || s.completed_at < s.session_close) {
    fail("resolved exchange session has invalid boundaries");
  }
  // quality_through takes the first segment's start as the opening minute, which holds only if it
  // is the session open.
  if (s.segments.front().start != s.session_open) fail("first trading segment must begin at session_open");
}

bool SessionDailyAccumulator::accepts_timestamp(UtcDateTime t) const noexcept {
  // The minute's start is tested, not the instant itself, so the answer agrees with the key
  // insert_bar stores under.
  const UtcDateTime minute = minute_of(t);
  return std::any_of(resolved_.segments.begin(), resolved_.segments.end(),
                     [&](const UtcInterval& segment) { return segment.contains(minute); });
}

void SessionDailyAccumulator::insert_bar(const Bar& bar, bool merge) {
  // Validity comes before the segment test, so an invalid bar throws even when its time would have
  // been ignored.
  if (!is_valid_ohlcv(bar)) fail("session accumulator received an invalid OHLCV bar");
  if (!accepts_timestamp(bar.t)) return;
  const UtcDateTime key = minute_of(bar.t);
  Bar stored = bar;
  stored.t = key;
  if (!merge) {
    minutes_.insert_or_assign(key, stored);
    return;
  }
  // try_emplace leaves an existing minute untouched and returns its slot. The merge keeps the
  // first open and takes the latest close, so the order of calls matters: 10/12/9/11 with volume
  // 100, merged with high 13, low 10, close 12 and volume 50, gives 10/13/9/12 with volume 150.
  auto [slot, inserted] = minutes_.try_emplace(key, stored);
  if (inserted) return;
  Bar& minute = slot->second;
  minute.h = std::max(minute.h, bar.h);
  minute.l = std::min(minute.l, bar.l);
  minute.c = bar.c;
  minute.v = live_math::saturating_add(minute.v, bar.v);
}

void SessionDailyAccumulator::insert_observation(const LiveBarObservation& observation) {
  // The id is recorded before the bar is inserted, so it counts as seen even if insert_bar ignores
  // the bar. This matters most for merges, whose volume would otherwise be added twice;
  // observations without an id are not de-duplicated.
  if (observation.observation_id && !seen_observation_ids_.insert(*observation.observation_id).second) return;
  insert_bar(observation.bar, observation.merge);
}

void SessionDailyAccumulator::ingest_live(const LiveBarObservation& observation) {
  if (!watermark_) {
    // Only the time is checked here. Prices are checked when complete_bootstrap replays the list,
    // so an invalid pending bar makes that call throw.
    if (accepts_timestamp(observation.bar.t)) pending_.push_back(observation);
    return;
  }
  // Strictly after, to mirror the <= applied to history: a bar exactly at the watermark belongs to
  // history alone.
  if (!(observation.bar.t > *watermark_)) return;
  insert_observation(observation);
}

BarQualityMetadata SessionDailyAccumulator::complete_bootstrap(const std::vector<Bar>& history,
                                                               UtcDateTime watermark, UtcDateTime through) {
  // Checked before anything is cleared, so a refused watermark leaves the earlier state intact.
  if (watermark < resolved_.session_open) fail("session bootstrap watermark precedes the exchange open");
  minutes_.clear();
  seen_observation_ids_.clear();
  canonical_.reset();
  watermark_ = watermark;
  for (const Bar& bar : history) {
    if (bar.t <= watermark) insert_bar(bar, false);
  }
  std::vector<LiveBarObservation> pending = std::move(pending_);
  pending_.clear();
  // Merges and replacements depend on order, so the replay is sorted by bar time, then id, then
  // receipt time. An absent id sorts before any present one, and full ties keep their arrival
  // order.
  std::stable_sort(pending.begin(), pending.end(), [](const LiveBarObservation& a, const LiveBarObservation& b) {
    if (a.bar.t != b.bar.t) return a.bar.t < b.bar.t;
    if (a.observation_id != b.observation_id) return a.observation_id < b.observation_id;
    return a.observed_at < b.observed_at;
  });
  for (const LiveBarObservation& observation : pending) {
    if (observation.bar.t > watermark) insert_observation(observation);
  }
  // state_ still holds its value from before this bootstrap, and quality_through may pass an old
  // PreviewEligible on, so the state is decided again here and written over the one returned.
  BarQualityMetadata quality = quality_through(through);
  state_ = quality.opening_bar_seen && quality.missing_intervals.empty() ? DataQualityState::LiveCompleteSoFar
                                                                          : DataQualityState::DataGap;
  quality.state = state_;
  return quality;
}

Bar SessionDailyAccumulator::fold_minutes(UtcDateTime bound) const {
  // lower_bound leaves out the bound itself: 14:33 folds the minutes up to 14:32. The map is
  // ascending, so the first entry gives the open and the last the close.
  const auto end = minutes_.lower_bound(bound);
  if (end == minutes_.begin()) fail("session accumulator contains no accepted bars");
  Bar folded = minutes_.begin()->second;
  for (auto it = std::next(minutes_.begin()); it != end; ++it) {
    const Bar& minute = it->second;
    folded.h = std::max(folded.h, minute.h);
    folded.l = std::min(folded.l, minute.l);
    folded.c = minute.c;
    folded.v = live_math::saturating_add(folded.v, minute.v);
  }
  folded.t = resolved_.canonical_daily_timestamp;
  return folded;
}

// Unlike preview, this does not check completeness; gaps are simply folded over.
Bar SessionDailyAccumulator::forming_bar() const { return fold_minutes(resolved_.completed_at); }

// Walks each expected minute before the minute of `t`. For a segment from 14:30 and t = 14:33:20,
// it expects 14:30, 14:31 and 14:32; if 14:31 is absent, it is listed as missing while
// observed_through is still 14:33, so that field alone does not reveal a gap.
BarQualityMetadata SessionDailyAccumulator::quality_through(UtcDateTime t) const {
  const UtcDateTime m = minute_of(t);
  BarQualityMetadata quality;
  for (const UtcInterval& segment : resolved_.segments) {
    for (UtcDateTime minute = minute_of(segment.start); minute < segment.end && minute < m;
         minute += std::chrono::nanoseconds{kMinuteNs}) {
      if (!minutes_.contains(minute)) quality.missing_intervals.push_back(minute);
    }
    if (segment.end >= m) break;
  }
  quality.opening_bar_seen = minutes_.contains(minute_of(resolved_.segments.front().start));
  if (auto after = minutes_.lower_bound(m); after != minutes_.begin()) {
    quality.observed_through = std::prev(after)->first + std::chrono::nanoseconds{kMinuteNs};
  }
  quality.expected_through = m;
  const bool complete = quality.opening_bar_seen && quality.missing_intervals.empty();
  if (!complete) {
    quality.state = DataQualityState::DataGap;
  } else if (state_ == DataQualityState::PreviewEligible || state_ == DataQualityState::CanonicalFinal) {
    // A complete result keeps a state reached earlier; other states, including a past DataGap,
    // read as LiveCompleteSoFar.
    quality.state = state_;
  } else {
    quality.state = DataQualityState::LiveCompleteSoFar;
  }
  return quality;
}

SessionDailyBar SessionDailyAccumulator::preview(UtcDateTime at) {
  if (!watermark_) fail("session preview requested before Minute1 bootstrap completed");
  const UtcDateTime m = minute_of(at);
  BarQualityMetadata quality = quality_through(m);
  if (!quality.opening_bar_seen || !quality.missing_intervals.empty()) {
    state_ = DataQualityState::DataGap;
    fail(std::string("session preview is incomplete: opening_bar_seen=") +
         (quality.opening_bar_seen ? "true" : "false") +
         ", missing_intervals=" + std::to_string(quality.missing_intervals.size()));
  }
  // Within the opening minute nothing is missing yet, but there is no earlier minute to fold, so
  // this throws and state_ stays as it was.
  Bar bar = fold_minutes(m);
  state_ = DataQualityState::PreviewEligible;
  quality.is_estimate = true;
  quality.state = DataQualityState::PreviewEligible;
  return SessionDailyBar{std::move(quality), resolved_.session, bar, SourceBarKind::PreClosePreviewBar};
}

SessionDailyBar SessionDailyAccumulator::finalize_from_reconciled(const Bar& bar, UtcDateTime at) {
  if (!is_valid_ohlcv(bar)) fail("session accumulator received an invalid OHLCV bar");
  if (bar.t != resolved_.canonical_daily_timestamp) {
    fail("canonical daily timestamp mismatch: expected " + format_utc_display(resolved_.canonical_daily_timestamp) +
         ", got " + format_utc_display(bar.t));
  }
  if (canonical_) {
    // The stored result is returned as it is, with the observed_through of the first call.
    if (canonical_->bar == bar) return *canonical_;
    fail("canonical session was already finalized with different data");
  }
  // These values are set, not measured: the reconciled bar counts as complete whatever minutes
  // were collected, and no bootstrap is required.
  BarQualityMetadata quality;
  quality.observed_through = at;
  quality.expected_through = resolved_.completed_at;
  quality.opening_bar_seen = true;
  quality.is_estimate = false;
  quality.state = DataQualityState::CanonicalFinal;
  state_ = DataQualityState::CanonicalFinal;
  canonical_ = SessionDailyBar{std::move(quality), resolved_.session, bar, SourceBarKind::CanonicalSessionBar};
  return *canonical_;
}

}  // namespace zir
