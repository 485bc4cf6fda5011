#pragma once
// The vocabulary of the trading-session model, shared by the calendars, the
// session resolvers, the auction scheduler, replay data and the live runtime:
// venues, auction realizations, session keys, the scheduled edges of a
// session, auction phases, the kind of a source bar and UTC intervals
// (trading segments among them). Plain values; nothing here fails except the
// JSON readers.
//
// Enumerations are one byte, declared in code order; that order fixes every
// ordering that uses them. JSON forms (record codec, common/codec/record.h):
//
//   VenueKey            "nyse", "nasdaq", "hkex", "unknown_us"
//   AuctionRealization  "native_moc", "hk_auction", "timed_market_near_close", "disabled"
//   SessionEdge         "pre_close_decision", "auction_submit", "canonical_close", "open_reconcile"
//   AuctionPhase        "opening", "closing"
//   SourceBarKind       "standard", "intraday_observation", "pre_close_preview_bar",
//                       "canonical_session_bar", "control"
//   SessionKey          {"venue":"nyse","trading_date":"2024-03-01"}; also the
//                       array ["nyse","2024-03-01"]
//   UtcInterval         {"start":"2024-03-01T14:30:00Z","end":"2024-03-01T21:00:00Z"}
//   TradingDate         "2024-03-01"; years beyond four digits carry a sign
//
// Log texts are the enumerations' names (Nyse, PreCloseDecision, ...); a
// SessionKey logs as SessionKey { venue: Nyse, trading_date: 2024-03-15 }
// (quenlor::codec::debug_text). Readers throw quenlor::codec::CodecError: an
// unknown text is an unknown-variant error listing the accepted texts, a
// missing key names the key.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// The venue whose session rules apply. unknown_us is the fall-back of every
// ticker that is neither NYSE/ARCA, NASDAQ/ISLAND nor Hong Kong and follows
// US rules.
enum class VenueKey : std::uint8_t { Nyse, Nasdaq, Hkex, UnknownUs };

// How a same-day closing-auction order is carried out for a ticker.
enum class AuctionRealization : std::uint8_t { NativeMoc, HkAuction, TimedMarketNearClose, Disabled };

// A scheduled point of a session at which the live runtime acts.
enum class SessionEdge : std::uint8_t { PreCloseDecision, AuctionSubmit, CanonicalClose, OpenReconcile };

// Which call auction a slice or an order concerns.
enum class AuctionPhase : std::uint8_t { Opening, Closing };

// What the bars of a slice are: ordinary bars of the subscribed period (the
// default), an intraday observation of a daily bar, a pre-close preview, the
// canonical daily bar of a session, or a control slice.
enum class SourceBarKind : std::uint8_t { Standard, IntradayObservation, PreClosePreviewBar, CanonicalSessionBar, Control };

constexpr auto enum_table(VenueKey) {
  return quenlor::codec::enumeration<VenueKey>("VenueKey", {{VenueKey::Nyse, "Nyse", "nyse"},
                                                            {VenueKey::Nasdaq, "Nasdaq", "nasdaq"},
                                                            {VenueKey::Hkex, "Hkex", "hkex"},
                                                            {VenueKey::UnknownUs, "UnknownUs", "unknown_us"}});
}

constexpr auto enum_table(AuctionRealization) {
  return quenlor::codec::enumeration<AuctionRealization>(
      "AuctionRealization",
      {{AuctionRealization::NativeMoc, "NativeMoc", "native_moc"},
       {AuctionRealization::HkAuction, "HkAuction", "hk_auction"},
       {AuctionRealization::TimedMarketNearClose, "TimedMarketNearClose", "timed_market_near_close"},
       {AuctionRealization::Disabled, "Disabled", "disabled"}});
}

constexpr auto enum_table(SessionEdge) {
  return quenlor::codec::enumeration<SessionEdge>(
      "SessionEdge", {{SessionEdge::PreCloseDecision, "PreCloseDecision", "pre_close_decision"},
                      {SessionEdge::AuctionSubmit, "AuctionSubmit", "auction_submit"},
                      {SessionEdge::CanonicalClose, "CanonicalClose", "canonical_close"},
                      {SessionEdge::OpenReconcile, "OpenReconcile", "open_reconcile"}});
}

constexpr auto enum_table(AuctionPhase) {
  return quenlor::codec::enumeration<AuctionPhase>(
      "AuctionPhase", {{AuctionPhase::Opening, "Opening", "opening"}, {AuctionPhase::Closing, "Closing", "closing"}});
}

constexpr auto enum_table(SourceBarKind) {
  return quenlor::codec::enumeration<SourceBarKind>(
      "SourceBarKind", {{SourceBarKind::Standard, "Standard", "standard"},
                        {SourceBarKind::IntradayObservation, "IntradayObservation", "intraday_observation"},
                        {SourceBarKind::PreClosePreviewBar, "PreClosePreviewBar", "pre_close_preview_bar"},
                        {SourceBarKind::CanonicalSessionBar, "CanonicalSessionBar", "canonical_session_bar"},
                        {SourceBarKind::Control, "Control", "control"}});
}

// JSON texts: "nyse", ...; "native_moc", ...; "pre_close_decision", ...
std::string_view to_string(VenueKey venue) noexcept;
std::string_view to_string(AuctionRealization realization) noexcept;
std::string_view to_string(SessionEdge edge) noexcept;
std::string_view to_string(AuctionPhase phase) noexcept;
std::string_view to_string(SourceBarKind kind) noexcept;

// Log texts: "Nyse", "UnknownUs"; "PreCloseDecision", "AuctionSubmit", ...
std::string_view venue_key_name(VenueKey venue) noexcept;
std::string_view session_edge_name(SessionEdge edge) noexcept;

// A calendar date of an exchange session, in the exchange's own calendar.
using TradingDate = std::chrono::year_month_day;

// "2024-03-08"; "+10000-01-01" and "-0001-01-01" beyond four digits or
// before year 0.
std::string to_string(TradingDate date);
inline std::string format_trading_date(TradingDate date) { return to_string(date); }

// One exchange session. Ordered by trading date, then venue code; hashed
// over the venue code, then the date.
struct SessionKey {
  VenueKey venue = VenueKey::Nyse;
  TradingDate trading_date{};

  QUENLOR_RECORD(SessionKey, QUENLOR_FIELD(venue, "venue"), QUENLOR_FIELD(trading_date, "trading_date"))
  bool operator==(const SessionKey&) const = default;
  friend std::strong_ordering operator<=>(const SessionKey& a, const SessionKey& b) noexcept {
    if (a.trading_date != b.trading_date) return a.trading_date <=> b.trading_date;
    return a.venue <=> b.venue;
  }
  std::size_t hash() const noexcept;
};

// A session and a ticker, the key of per-session per-ticker maps; hashed
// over the session first, then the ticker.
struct SessionTickerKey {
  SessionKey session;
  Ticker ticker;

  bool operator==(const SessionTickerKey&) const = default;
  std::size_t hash() const noexcept;
};

// A span of UTC time: start inclusive, end exclusive. Trading segments (the
// continuous trading periods of a session) are intervals.
struct UtcInterval {
  UtcDateTime start{};
  UtcDateTime end{};

  QUENLOR_RECORD(UtcInterval, QUENLOR_FIELD(start, "start"), QUENLOR_FIELD(end, "end"))
  bool operator==(const UtcInterval&) const = default;

  // start <= t < end.
  bool contains(UtcDateTime t) const noexcept { return start <= t && t < end; }
};

using TradingSegment = UtcInterval;

}  // namespace zir

template <>
struct std::hash<zir::SessionKey> {
  std::size_t operator()(const zir::SessionKey& key) const noexcept { return key.hash(); }
};

template <>
struct std::hash<zir::SessionTickerKey> {
  std::size_t operator()(const zir::SessionTickerKey& key) const noexcept { return key.hash(); }
};

namespace quenlor::codec {

// A date as "YYYY-MM-DD" (a sign and more digits for other years); anything
// else (another layout, an impossible day) fails with "invalid value: string
// \"...\", expected a date (YYYY-MM-DD)".
template <>
struct ValueCodec<zir::TradingDate> {
  template <class W>
  static void write(W& w, zir::TradingDate date) { w.string(zir::to_string(date)); }
  static void read(Content& c, zir::TradingDate& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, zir::TradingDate date) { d.raw(zir::to_string(date)); }
};

}  // namespace quenlor::codec
