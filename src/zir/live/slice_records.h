#pragma once
// The records a live feed hands to the live runner: a TimeSlice (the bars of
// one instant) with its LiveSliceMetadata (what the instant means for the
// trading session, how complete the data behind it is, which corporate
// actions fall due).
//
// JSON forms (record codec; every key always written, absent optionals as
// null; on reading every key may be missing and takes its default, unknown
// keys are skipped, a repeated key or an unknown enumeration text fails):
//
//   DataQualityState    "backfilling", "live_complete_so_far", "preview_eligible",
//                       "canonical_final", "data_gap"
//   BarQualityMetadata  {"observed_through","expected_through","missing_intervals",
//                        "missing_tickers","opening_bar_seen","is_estimate","state"}
//   LiveSliceMetadata   {"edge","auction_phase","session","next_session","realization",
//                        "ack_deadline","source_bar_kind","quality","corporate_actions"}
//
// TimeSlice has no serialized form: slices move between threads through the
// feeds' queues, never shared.

#include <optional>
#include <unordered_map>
#include <vector>

#include "common/codec/record.h"
#include "zir/history/corporate_action.h"
#include "zir/instruments/session_types.h"
#include "zir/market/bar.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// How complete a session's minute data is.
enum class DataQualityState : std::uint8_t { Backfilling, LiveCompleteSoFar, PreviewEligible, CanonicalFinal, DataGap };

constexpr auto enum_table(DataQualityState) {
  return quenlor::codec::enumeration<DataQualityState>(
      "DataQualityState", {{DataQualityState::Backfilling, "Backfilling", "backfilling"},
                           {DataQualityState::LiveCompleteSoFar, "LiveCompleteSoFar", "live_complete_so_far"},
                           {DataQualityState::PreviewEligible, "PreviewEligible", "preview_eligible"},
                           {DataQualityState::CanonicalFinal, "CanonicalFinal", "canonical_final"},
                           {DataQualityState::DataGap, "DataGap", "data_gap"}});
}

struct BarQualityMetadata {
  std::optional<UtcDateTime> observed_through;   // end of the last minute actually observed
  std::optional<UtcDateTime> expected_through;   // the minute up to which data was expected
  std::vector<UtcDateTime> missing_intervals;    // starts of the missing expected minutes, ascending
  std::vector<Ticker> missing_tickers;           // tickers expected in the slice whose bars are missing
  bool opening_bar_seen = false;                 // the session's first minute was observed
  bool is_estimate = false;                      // the bar described is an estimate (a preview)
  DataQualityState state = DataQualityState::Backfilling;

  QUENLOR_RECORD(BarQualityMetadata,
                 QUENLOR_FIELD(observed_through, "observed_through").null_when_absent(),
                 QUENLOR_FIELD(expected_through, "expected_through").null_when_absent(),
                 QUENLOR_FIELD(missing_intervals, "missing_intervals").with_default(),
                 QUENLOR_FIELD(missing_tickers, "missing_tickers").with_default(),
                 QUENLOR_FIELD(opening_bar_seen, "opening_bar_seen").with_default(),
                 QUENLOR_FIELD(is_estimate, "is_estimate").with_default(),
                 QUENLOR_FIELD(state, "state").with_default())
  bool operator==(const BarQualityMetadata&) const = default;
};

struct LiveSliceMetadata {
  std::optional<SessionEdge> edge;                // the session edge the slice stands for
  std::optional<AuctionPhase> auction_phase;      // the auction the slice concerns
  std::optional<SessionKey> session;              // the session the slice belongs to
  std::optional<SessionKey> next_session;         // the exchange session after `session`
  std::optional<AuctionRealization> realization;  // how a same-day close order would be carried out
  std::optional<UtcDateTime> ack_deadline;        // the venue's acknowledgement deadline for orders
  SourceBarKind source_bar_kind = SourceBarKind::Standard;
  std::optional<BarQualityMetadata> quality;
  std::vector<CorporateAction> corporate_actions;  // falling due with this slice

  QUENLOR_RECORD(LiveSliceMetadata,
                 QUENLOR_FIELD(edge, "edge").null_when_absent(),
                 QUENLOR_FIELD(auction_phase, "auction_phase").null_when_absent(),
                 QUENLOR_FIELD(session, "session").null_when_absent(),
                 QUENLOR_FIELD(next_session, "next_session").null_when_absent(),
                 QUENLOR_FIELD(realization, "realization").null_when_absent(),
                 QUENLOR_FIELD(ack_deadline, "ack_deadline").null_when_absent(),
                 QUENLOR_FIELD(source_bar_kind, "source_bar_kind").with_default(),
                 QUENLOR_FIELD(quality, "quality").null_when_absent(),
                 QUENLOR_FIELD(corporate_actions, "corporate_actions").with_default())
  bool operator==(const LiveSliceMetadata&) const = default;

  // The metadata of an ordinary bar slice: no optional value, standard
  // bars, no corporate action.
  bool is_default() const;
};

// The bars of one instant.
struct TimeSlice {
  LiveSliceMetadata metadata;
  std::unordered_map<Ticker, Bar> bars;          // bars that completed at `timestamp`
  std::unordered_map<Ticker, Bar> working_bars;  // forming bars whose period has not closed
  UtcDateTime timestamp{};                       // the bar's or frontier's instant
  // Set only by the live session supervisor on slices it builds itself (no
  // marks, no seam repair, no paper advance); every feed and synchroniser
  // here leaves it false.
  bool synthetic = false;

  bool operator==(const TimeSlice&) const = default;
};

}  // namespace zir
