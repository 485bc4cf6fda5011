#pragma once
// The records of replay data: provenance, coverage, trade prints and source
// bars, warm-up and canonical session bars, execution windows and their bars,
// venue observations, and the in-memory inputs of the timeline.
//
// JSON form (record codec, written by the canonical writer of
// canonical_json.h): one compact object per record with every key, in the
// order of the field tables below; an absent optional value is null and an
// empty list []. Reading takes keys in any order, skips unknown keys, fails
// on a repeated key ("duplicate field `k`") or a missing required one
// ("missing field `k`", the first in field order), reads a missing or null
// optional value as absent and a missing defaulted one as its default. The
// positional form (an array of the values in field order, trailing
// non-required ones may be left off) is read too; nothing writes it.
// Times are RFC 3339 in UTC ending in Z (read with any offset).
//
// Equality is field by field; prices compare as floats (NaN never equal,
// 0.0 equal to -0.0).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/instruments/session_types.h"
#include "zir/market/bar.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/replay/replay_enums.h"

namespace zir {

// The place of an event on the replay timeline: compared field by field in
// this order, texts byte by byte (a proper prefix first).
struct ReplayEventSortKey {
  UtcDateTime time{};
  std::uint8_t rank = 0;
  std::uint64_t sequence = 0;
  std::string scope_key;
  std::uint64_t ordinal = 0;
  std::string origin_key;

  friend auto operator<=>(const ReplayEventSortKey&, const ReplayEventSortKey&) = default;
  friend bool operator==(const ReplayEventSortKey&, const ReplayEventSortKey&) = default;
};

// Provenance of one stored datum. Its compact JSON text is its stable key,
// so the label takes part in identities: an absent label and "" differ.
struct ReplayMarketSource {
  ReplayProvider provider = ReplayProvider::Ib;
  ReplaySourceType source_type = ReplaySourceType::HistoricalTrades;
  std::optional<VenueKey> venue;
  std::optional<std::string> label;

  QUENLOR_RECORD(ReplayMarketSource,
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(source_type, "source_type"),
                 QUENLOR_FIELD(venue, "venue").null_when_absent(),
                 QUENLOR_FIELD(label, "label").null_when_absent())
  bool operator==(const ReplayMarketSource&) const = default;
};

// One entry of a manifest's coverage: the half-open span [start_time, end_time).
struct ReplayCoverageSpan {
  std::optional<Ticker> ticker;
  UtcDateTime start_time{};
  UtcDateTime end_time{};
  ReplayCoverageKind kind = ReplayCoverageKind::Covered;

  QUENLOR_RECORD(ReplayCoverageSpan,
                 QUENLOR_FIELD(ticker, "ticker").null_when_absent(),
                 QUENLOR_FIELD(start_time, "start_time"),
                 QUENLOR_FIELD(end_time, "end_time"),
                 QUENLOR_FIELD(kind, "kind"))
  bool operator==(const ReplayCoverageSpan&) const = default;
};

// One trade print.
struct TradeEvent {
  Ticker ticker;
  UtcDateTime event_time{};
  std::optional<std::uint64_t> provider_sequence;
  std::uint64_t source_ordinal = 0;
  double price = 0;
  std::int64_t size = 0;
  std::optional<std::string> exchange;
  std::vector<std::string> conditions;
  ReplayMarketSource source;
  std::vector<std::string> flags;

  QUENLOR_RECORD(TradeEvent,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(event_time, "event_time"),
                 QUENLOR_FIELD(provider_sequence, "provider_sequence").null_when_absent(),
                 QUENLOR_FIELD(source_ordinal, "source_ordinal"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(size, "size"),
                 QUENLOR_FIELD(exchange, "exchange").null_when_absent(),
                 QUENLOR_FIELD(conditions, "conditions").with_default(),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(flags, "flags").with_default())
  bool operator==(const TradeEvent&) const = default;

  // Keys of event_keys.cpp; they never fail.
  std::string identity_key() const;
  ReplayEventSortKey sort_key() const;
};

// One bar as a provider delivered it. `bar.t` (the bar's own time) and
// `start_time` are separate values.
struct SourceBarEvent {
  Ticker ticker;
  UtcDateTime start_time{};
  std::int64_t duration_secs = 0;
  Bar bar;
  bool is_complete = false;
  SourceBarKind source_bar_kind = SourceBarKind::Standard;
  std::optional<std::uint64_t> provider_sequence;
  std::uint64_t source_ordinal = 0;
  ReplayMarketSource source;

  QUENLOR_RECORD(SourceBarEvent,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(start_time, "start_time"),
                 QUENLOR_FIELD(duration_secs, "duration_secs"),
                 QUENLOR_FIELD(bar, "bar"),
                 QUENLOR_FIELD(is_complete, "is_complete"),
                 QUENLOR_FIELD(source_bar_kind, "source_bar_kind"),
                 QUENLOR_FIELD(provider_sequence, "provider_sequence").null_when_absent(),
                 QUENLOR_FIELD(source_ordinal, "source_ordinal"),
                 QUENLOR_FIELD(source, "source"))
  bool operator==(const SourceBarEvent&) const = default;

  std::string identity_key() const;
  ReplayEventSortKey sort_key() const;
};

// One bar of warm-up history.
struct ReplayWarmupBar {
  Ticker ticker;
  Bar bar;

  QUENLOR_RECORD(ReplayWarmupBar, QUENLOR_FIELD(ticker, "ticker"), QUENLOR_FIELD(bar, "bar"))
  bool operator==(const ReplayWarmupBar&) const = default;
};

// One OHLC bar of an execution window; note `low` before `high`.
struct ReplayExecutionBar {
  Ticker ticker;
  UtcDateTime start_time{};
  UtcDateTime end_time{};
  double open = 0;
  double low = 0;
  double high = 0;
  double close = 0;
  std::uint64_t source_ordinal = 0;
  ReplayMarketSource source;

  QUENLOR_RECORD(ReplayExecutionBar,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(start_time, "start_time"),
                 QUENLOR_FIELD(end_time, "end_time"),
                 QUENLOR_FIELD(open, "open"),
                 QUENLOR_FIELD(low, "low"),
                 QUENLOR_FIELD(high, "high"),
                 QUENLOR_FIELD(close, "close"),
                 QUENLOR_FIELD(source_ordinal, "source_ordinal"),
                 QUENLOR_FIELD(source, "source"))
  bool operator==(const ReplayExecutionBar&) const = default;
};

// The execution data of one ticker over [start_time, end_time).
struct ReplayExecutionWindow {
  Ticker ticker;
  UtcDateTime start_time{};
  UtcDateTime end_time{};
  std::vector<std::string> interest_ids;
  std::vector<TradeEvent> trades;
  std::vector<ReplayExecutionBar> bars;
  ReplayCoverageKind coverage = ReplayCoverageKind::Covered;
  ReplayWindowEvidence evidence = ReplayWindowEvidence::ContinuousTape;

  QUENLOR_RECORD(ReplayExecutionWindow,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(start_time, "start_time"),
                 QUENLOR_FIELD(end_time, "end_time"),
                 QUENLOR_FIELD(interest_ids, "interest_ids").with_default(),
                 QUENLOR_FIELD(trades, "trades").with_default(),
                 QUENLOR_FIELD(bars, "bars").with_default(),
                 QUENLOR_FIELD(coverage, "coverage"),
                 QUENLOR_FIELD(evidence, "evidence").with_default())
  bool operator==(const ReplayExecutionWindow&) const = default;
};

// The canonical daily bar of one ticker for one exchange session.
struct ReplayCanonicalSessionBar {
  Ticker ticker;
  SessionKey session;
  Bar bar;
  SourceBarKind source_bar_kind = SourceBarKind::Standard;

  QUENLOR_RECORD(ReplayCanonicalSessionBar,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(session, "session"),
                 QUENLOR_FIELD(bar, "bar"),
                 QUENLOR_FIELD(source_bar_kind, "source_bar_kind").with_default())
  bool operator==(const ReplayCanonicalSessionBar&) const = default;
};

// A quote and its flags seen at a venue at one instant.
struct ReplayVenueObservation {
  Ticker ticker;
  UtcDateTime event_time{};
  std::optional<std::uint64_t> provider_sequence;
  std::uint64_t source_ordinal = 0;
  std::optional<double> bid;
  std::optional<double> ask;
  std::vector<std::string> flags;
  ReplayMarketSource source;

  QUENLOR_RECORD(ReplayVenueObservation,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(event_time, "event_time"),
                 QUENLOR_FIELD(provider_sequence, "provider_sequence").null_when_absent(),
                 QUENLOR_FIELD(source_ordinal, "source_ordinal"),
                 QUENLOR_FIELD(bid, "bid").null_when_absent(),
                 QUENLOR_FIELD(ask, "ask").null_when_absent(),
                 QUENLOR_FIELD(flags, "flags").with_default(),
                 QUENLOR_FIELD(source, "source"))
  bool operator==(const ReplayVenueObservation&) const = default;
};

// In memory only: one scheduled edge of an exchange session.
struct ReplayScheduledSessionEdge {
  std::uint64_t ordinal = 0;
  UtcDateTime at{};
  SessionKey session;
  SessionEdge edge = SessionEdge::PreCloseDecision;

  bool operator==(const ReplayScheduledSessionEdge&) const = default;
};

// In memory only: one synthetic control event of the timeline.
struct ReplayControlEvent {
  std::optional<std::string> label;
  std::uint64_t sequence = 0;
  UtcDateTime at{};
  ReplayControlKind kind = ReplayControlKind::FlushBoundary;

  bool operator==(const ReplayControlEvent&) const = default;
};

// In memory only: one intraday bar fetched to probe or resolve execution.
struct ReplayProbeBar {
  double open = 0;
  double low = 0;
  double high = 0;
  double close = 0;
  UtcDateTime start_time{};
  UtcDateTime end_time{};

  bool operator==(const ReplayProbeBar&) const = default;
};

}  // namespace zir
