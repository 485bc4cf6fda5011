#pragma once
// SessionDailyAccumulator: one ticker's daily bar of one exchange session,
// built from one-minute bars, for swing strategies that decide shortly
// before the close on a bar that is still forming and later replace it with
// the provider's final daily bar.
//
// Life: created from the resolved session (instruments'
// ResolvedExchangeSession: its segments, key, open and close; minute data
// is expected through `completed_at`, and the daily bar carries
// `canonical_daily_timestamp`), bootstrapped once from historical minute
// bars up to a watermark (live bars received before that wait in a pending
// list), then fed live minute bars; it answers how complete the minutes
// are (quality_through), what the forming bar looks like (preview,
// forming_bar), and what the canonical bar is (finalize_from_reconciled).
// Every answer carries a BarQualityMetadata.
//
// Quality state: backfilling (created) -> live_complete_so_far or data_gap
// (bootstrap) -> preview_eligible (a complete preview) or data_gap (an
// incomplete one) -> canonical_final (finalized). A new bootstrap starts
// the minutes, identities and canonical bar afresh.
//
// Errors: InterpreterError (Runtime) with exactly these texts:
//   "resolved exchange session has invalid boundaries"
//   "first trading segment must begin at session_open"
//   "session accumulator received an invalid OHLCV bar"
//   "session bootstrap watermark precedes the exchange open"
//   "session accumulator contains no accepted bars"
//   "session preview requested before Minute1 bootstrap completed"
//   "session preview is incomplete: opening_bar_seen={true|false}, missing_intervals={n}"
//   "canonical daily timestamp mismatch: expected {2024-03-15 00:00:00 UTC}, got {...}"
//   "canonical session was already finalized with different data"
// Bars outside the trading segments, duplicates by identity and live bars at
// or before the watermark are ignored without error. Every operation needs
// exclusive access (one owner, no internal locking).

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/codec/record.h"
#include "zir/instruments/session_resolution.h"
#include "zir/live/slice_records.h"
#include "zir/market/bar.h"

namespace zir {

// One live minute bar as received.
struct LiveBarObservation {
  std::optional<std::uint64_t> observation_id;  // identity for de-duplication
  Bar bar;                                      // its time lies inside the minute it describes
  UtcDateTime observed_at{};                    // when it was received (live clock time)
  bool merge = false;  // a partial update merged into its minute (else it replaces the minute)
};

struct SessionDailyBar {
  BarQualityMetadata quality;
  SessionKey session;
  Bar bar;
  SourceBarKind source_bar_kind = SourceBarKind::Standard;

  QUENLOR_RECORD(SessionDailyBar,
                 QUENLOR_FIELD(quality, "quality"),
                 QUENLOR_FIELD(session, "session"),
                 QUENLOR_FIELD(bar, "bar"),
                 QUENLOR_FIELD(source_bar_kind, "source_bar_kind"))
  bool operator==(const SessionDailyBar&) const = default;
};

// "2024-03-15 20:00:00 UTC", with a fraction of 3, 6 or 9 digits when the
// instant has one.
std::string format_utc_display(UtcDateTime time);

// Open, high, low and close finite and above zero, low <= min(open, close),
// high >= max(open, close, low), volume >= 0.
bool is_valid_ohlcv(const Bar& bar) noexcept;

class SessionDailyAccumulator {
 public:
  explicit SessionDailyAccumulator(ResolvedExchangeSession session);

  // Whether the minute of `t` lies in a trading segment.
  bool accepts_timestamp(UtcDateTime t) const noexcept;
  // Stores a minute bar (keyed by its minute, merged into or replacing it).
  void insert_bar(const Bar& bar, bool merge);
  // insert_bar unless the observation's identity was applied already.
  void insert_observation(const LiveBarObservation& observation);
  // Before the bootstrap: kept for it; after: applied when after the
  // watermark and new.
  void ingest_live(const LiveBarObservation& observation);
  // Starts afresh from historical minute bars up to `watermark`, applies the
  // pending live bars after it, and measures quality through `through`.
  BarQualityMetadata complete_bootstrap(const std::vector<Bar>& history, UtcDateTime watermark, UtcDateTime through);
  // The minutes before `bound` folded into one bar stamped with the daily
  // bar's time.
  Bar fold_minutes(UtcDateTime bound) const;
  // fold_minutes through the end of the session's data.
  Bar forming_bar() const;
  // How complete the minutes are up to the minute of `t`; changes nothing.
  BarQualityMetadata quality_through(UtcDateTime t) const;
  // The forming daily bar as an estimate, when the minutes up to `at` are
  // complete.
  SessionDailyBar preview(UtcDateTime at);
  // The canonical daily bar from the provider's reconciled one; again with
  // the same bar returns the first result.
  SessionDailyBar finalize_from_reconciled(const Bar& bar, UtcDateTime at);

  DataQualityState state() const noexcept { return state_; }
  const ResolvedExchangeSession& resolved() const noexcept { return resolved_; }
  const std::map<UtcDateTime, Bar>& minutes() const noexcept { return minutes_; }
  std::optional<UtcDateTime> watermark() const noexcept { return watermark_; }

 private:
  void apply(const LiveBarObservation& observation);

  ResolvedExchangeSession resolved_;
  std::vector<LiveBarObservation> pending_;
  std::optional<SessionDailyBar> canonical_;
  std::unordered_set<std::uint64_t> seen_observation_ids_;
  std::map<UtcDateTime, Bar> minutes_;
  std::optional<UtcDateTime> watermark_;
  DataQualityState state_ = DataQualityState::Backfilling;
};

}  // namespace zir
